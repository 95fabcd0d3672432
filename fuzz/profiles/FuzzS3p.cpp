// A profile file (.s3p) of any bytes, read whole as the user's import reads
// it (CzytajCalyPlik) and plainly (CzytajZPliku). The entries found damaged
// must be exactly those whose text, widened whole, does not load as a whole
// profile; a file found whole with profiles must save and read back whole,
// with the same names.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "base/Utf.h"
#include "profiles/TS3DProfile.h"
#include "xml/TzuXML.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

fs::path Scratch(const char* name) {
    return fs::temp_directory_path() / ("fuzz_s3p_" + std::to_string(getpid()) + "_" + name);
}

struct Pliki {
    fs::path wejscie = Scratch("in.s3p");
    fs::path wyjscie = Scratch("out.s3p");
    Pliki() {
        std::atexit([] {
            std::error_code ec;
            fs::remove(Scratch("in.s3p"), ec);
            fs::remove(Scratch("out.s3p"), ec);
        });
    }
};

bool MaBlokBajtow(const TzuXMLNode& node) {
    for (int i = 0; i < node.Count(); ++i)
        if (node.NodeByIndex(i)->NodeType() == nByteData || MaBlokBajtow(*node.NodeByIndex(i))) return true;
    return false;
}

// The damaged entries as a plain reading finds them: each entry's text
// widened as a whole (a byte-order mark means UTF-16, otherwise a byte is a
// character) and judged by CalyProfil, and no byte block in its tree.
// Nothing when there is no "Velmora" element.
std::optional<std::vector<int>> UszkodzoneWprost(const fs::path& plik) {
    TzuXML doc(false);
    doc.LoadFromFile(PathToU16(plik), false);
    TzuXMLNode* root = doc.NodeByName(u"Velmora", false);
    if (!root) return std::nullopt;
    std::vector<int> wynik;
    for (int i = 0; i < root->Count(); ++i) {
        TzuXMLNode* child = root->NodeByIndex(i);
        const std::string bytes = child->ByteStream().Data();
        std::u16string tekst;
        if (DetectBom(bytes) == Bom::Utf16Le)
            tekst = Utf16LeToU16(std::string_view(bytes).substr(2));
        else
            tekst.assign(bytes.begin(), bytes.end());
        bool ok = false;
        if (child->NodeType() == nByteData && !bytes.empty()) {
            TzuXML profil(false);
            ok = CalyProfil(profil, profil.LoadFromBytes(bytes), tekst) && !MaBlokBajtow(profil.MainNode());
        }
        if (!ok) wynik.push_back(i);
    }
    return wynik;
}

std::vector<std::u16string> Nazwy(const TS3DProfile& lista) {
    std::vector<std::u16string> nazwy;
    for (int i = 0; i < lista.Count(); ++i) nazwy.push_back(lista[i]->Nazwa());
    return nazwy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Pliki pliki;
    std::ofstream(pliki.wejscie, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const std::u16string wejscie = PathToU16(pliki.wejscie);

    TS3DProfile plainly;
    plainly.CzytajZPliku(wejscie);

    TS3DProfile lista;
    const TBadaniePliku badanie = lista.CzytajCalyPlik(wejscie);
    const auto wprost = UszkodzoneWprost(pliki.wejscie);
    if (badanie.Wynik == TBadaniePliku::Obcy && wprost) std::abort();
    if ((badanie.Wynik == TBadaniePliku::Caly || badanie.Wynik == TBadaniePliku::Uszkodzony) && wprost &&
        badanie.Uszkodzone != *wprost)
        std::abort();
    if (badanie.Wynik != TBadaniePliku::Caly) {
        if (lista.Count() != 0) std::abort();
        return 0;
    }
    if (lista.Count() != badanie.Wpisy || plainly.Count() != badanie.Wpisy) std::abort();
    // An empty list is saved as the mark and the info line alone.
    if (lista.Count() == 0) return 0;

    lista.ZapiszDoPliku(PathToU16(pliki.wyjscie));
    TS3DProfile znow;
    if (znow.CzytajCalyPlik(PathToU16(pliki.wyjscie)).Wynik != TBadaniePliku::Caly) std::abort();
    if (Nazwy(znow) != Nazwy(lista)) std::abort();
    return 0;
}
