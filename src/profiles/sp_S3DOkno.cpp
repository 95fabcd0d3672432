#include "profiles/sp_S3DOkno.h"

namespace velmora {

namespace {

// Upper-cases a-z only: other letters stay as they are.
std::u16string Upper(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

bool StartsWith(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

constexpr std::u16string_view kKlasa = u"QT5QWINDOWICON";
constexpr std::u16string_view kTytul = u"SIMPLIFY3D";

} // namespace

bool SzukajOknaS3D(const platform::WindowEntry& okno, bool* wynik) {
#ifdef _WIN32
    if (Upper(okno.className) != kKlasa) return true;
#else
    const std::u16string klasa = Upper(okno.className);
    const std::u16string instancja = Upper(okno.instanceName);
    const bool pasuje =
        klasa == kKlasa || instancja == kKlasa || StartsWith(klasa, kTytul) || StartsWith(instancja, kTytul);
    if (!pasuje) return true;
#endif
    if (Upper(std::u16string_view(okno.title).substr(0, 10)) != kTytul) return true;
    *wynik = true;
    return false;
}

bool S3DWsrodProcesow(const std::vector<std::u16string>& nazwy) {
    for (const auto& nazwa : nazwy)
        if (StartsWith(Upper(nazwa), kTytul)) return true;
    return false;
}

bool S3DPracuje() {
    bool wynik = false;
    auto okna = platform::OpenWindowList();
    if (okna) {
        okna->Enumerate([&](const platform::WindowEntry& okno) { return SzukajOknaS3D(okno, &wynik); });
        return wynik;
    }
#ifndef _WIN32
    return S3DWsrodProcesow(platform::RunningExecutableNames());
#else
    return false;
#endif
}

} // namespace velmora
