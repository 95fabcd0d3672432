/*
 * Reads sets of .fff files into profiles, merges them into a profile list, writes profiles out as
 * .fff files and sorts a list by name. An import has two stages: the constructor parses the files
 * into m_profile and notes the failures, and Wykonaj later moves the parsed profiles into the
 * list, so TakieSameNazwy has to be asked before it. An export fixes its target paths in the
 * constructor, and Istniejace and Zapisz work on those. The exporter holds plain pointers, so the
 * list that owns the profiles must outlive it.
 */
#include "profiles/TWymianaFff.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/Error.h"
#include "platform/AtomicFile.h"
#include "platform/Collation.h"
#include "platform/FileSystem.h"
#include "profiles/TPlikFff.h"

namespace velmora {

namespace {

// No profile comes near this; a larger file is not read into memory.
constexpr std::uint64_t kMaksRozmiar = 64 * 1024 * 1024;

// Unreadable files (missing, locked, a folder, a FIFO or a device, which
// would block or never end) are listed with the damaged ones.
std::unique_ptr<TS3DProfil> CzytajPlik(const std::u16string& plik) {
    platform::FileContents zawartosc = platform::ReadRegularFile(plik, kMaksRozmiar);
    // Any status but Read gives null, so the constructor tests one value for unreadable and
    // unparsable files alike.
    if (zawartosc.status != platform::FileContents::Read) return nullptr;
    return TPlikFff::Czytaj(zawartosc.bytes);
}

// Takes what follows the last separator and cuts it at its last dot: "dir/PLA.v2.fff" gives
// "PLA.v2".
std::u16string NazwaBezRozszerzenia(const std::u16string& plik) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < plik.size(); ++i)
        if (platform::IsPathSeparator(plik[i])) start = i + 1;
    std::u16string nazwa = plik.substr(start);
    const std::size_t kropka = nazwa.rfind(u'.');
    // A dot in first place is no extension: ".fff" stays ".fff" instead of becoming an empty name.
    if (kropka != std::u16string::npos && kropka > 0) nazwa.resize(kropka);
    return nazwa;
}

} // namespace

TImportFff::TImportFff(const std::vector<std::u16string>& pliki) {
    for (const auto& plik : pliki) {
        auto profil = CzytajPlik(plik);
        if (!profil) {
            m_bledne.push_back(plik);
            continue;
        }
        if (profil->Nazwa().empty()) profil->SetNazwa(NazwaBezRozszerzenia(plik));
        m_profile.push_back(std::move(profil));
    }
}

// nazwy starts with the list's names and grows with each file's, so a clash inside the import
// shows as well. With A in the list and files named B, A, B, A the result is A, B: zgloszone holds
// back the second A.
std::vector<std::u16string> TImportFff::TakieSameNazwy(const TS3DProfile& lista) const {
    std::unordered_set<std::u16string> nazwy;
    for (int i = 0; i < lista.Count(); ++i) nazwy.insert(lista[i]->Nazwa());
    std::vector<std::u16string> out;
    std::unordered_set<std::u16string> zgloszone;
    for (const auto& profil : m_profile) {
        std::u16string nazwa = profil->Nazwa();
        if (!nazwy.insert(nazwa).second && zgloszone.insert(nazwa).second) out.push_back(std::move(nazwa));
    }
    return out;
}

TImportFff::Wynik TImportFff::Wykonaj(TS3DProfile& lista, TTakieSameNazwy tryb) {
    std::unordered_map<std::u16string, int> pierwszy; // name -> its first index
    // try_emplace keeps the entry already there, so a name listed twice maps to its lower index.
    for (int i = 0; i < lista.Count(); ++i) pierwszy.try_emplace(lista[i]->Nazwa(), i);
    Wynik wynik;
    for (auto& profil : m_profile) {
        std::u16string nazwa = profil->Nazwa();
        const auto it = pierwszy.find(nazwa);
        if (it == pierwszy.end()) {
            lista.Add(std::move(profil));
            // Recorded so that a later file of the same name meets this profile as a clash.
            pierwszy.emplace(std::move(nazwa), lista.Count() - 1);
            ++wynik.dodane;
        } else if (tryb == TTakieSameNazwy::Pomin) {
            ++wynik.pominiete;
        } else if (tryb == TTakieSameNazwy::Zachowaj) {
            lista.Add(std::move(profil));
            ++wynik.dodane;
        } else {
            // The replacement goes in at the end and is moved to the freed index, so the other
            // indices in pierwszy hold again. With 5 profiles and index 2: Delete leaves 4, Add
            // puts the new one at 4, Move brings it to 2.
            lista.Delete(it->second);
            lista.Add(std::move(profil));
            lista.Move(lista.Count() - 1, it->second);
            ++wynik.zastapione;
        }
    }
    // Added profiles leave null pointers behind, which TakieSameNazwy and a second call would
    // dereference.
    m_profile.clear();
    return wynik;
}

TEksportFff::TEksportFff(const std::vector<TS3DProfil*>& profile, std::u16string_view folder) : m_profile(profile) {
    std::u16string baza(folder);
    // An empty folder gets no separator, which would turn a relative path into one from the root.
    if (!baza.empty() && !platform::IsPathSeparator(baza.back())) baza += platform::kPathSeparator;
    std::vector<std::u16string> nazwy;
    nazwy.reserve(profile.size());
    for (const TS3DProfil* p : profile) nazwy.push_back(p->Nazwa());
    for (auto& plik : TPlikFff::NazwyPlikow(nazwy)) m_pliki.push_back(baza + plik);
}

std::vector<std::u16string> TEksportFff::Istniejace() const {
    std::vector<std::u16string> out;
    for (const auto& plik : m_pliki)
        if (platform::FileExists(plik) || platform::FolderExists(plik)) out.push_back(plik);
    return out;
}

int TEksportFff::Zapisz(bool nadpisz) {
    int zapisane = 0;
    // m_profile and m_pliki run in parallel: the constructor makes one path per profile, in the
    // same order.
    for (std::size_t i = 0; i < m_profile.size(); ++i) {
        if (!nadpisz && (platform::FileExists(m_pliki[i]) || platform::FolderExists(m_pliki[i]))) continue;
        platform::AtomicFile::Replace(m_pliki[i], TPlikFff::Tekst(*m_profile[i]));
        ++zapisane;
    }
    return zapisane;
}

// Sorts pointers with copies of the names first, then brings the list into that order through Move
// alone, so the profiles are neither copied nor recreated.
void SortujWedlugNazwy(TS3DProfile& lista) {
    struct Pozycja {
        std::u16string nazwa;
        TS3DProfil* profil;
    };
    std::vector<Pozycja> porzadek;
    for (int i = 0; i < lista.Count(); ++i) porzadek.push_back({lista[i]->Nazwa(), lista[i]});
    std::stable_sort(porzadek.begin(), porzadek.end(),
                     [](const Pozycja& a, const Pozycja& b) { return platform::CollateNames(a.nazwa, b.nazwa) < 0; });
    // Each profile moved to its place; the ones before it are placed already.
    for (int k = 0; k < lista.Count(); ++k) {
        // The search can start at k because the places before it are final, and it ends because
        // each profile is in porzadek. For C, A, B: k=0 finds A at 1 and moves it, giving A, C, B;
        // k=1 finds B at 2, giving A, B, C.
        int at = k;
        while (lista[at] != porzadek[static_cast<std::size_t>(k)].profil) ++at;
        if (at != k) lista.Move(at, k);
    }
}

} // namespace velmora
