#pragma once

// Many ".fff" files at once: importing a set of them into the profile list
// and exporting profiles, each to its own file in one folder.

#include <string>
#include <vector>

#include "profiles/TS3DProfile.h"

namespace velmora {

// What an import does with a profile whose name is already in the list.
enum class TTakieSameNazwy {
    Zastap,   // the listed profile is replaced, in its place
    Zachowaj, // both stay; the new one is appended
    Pomin,    // the file is left out
};

class TImportFff {
public:
    // Reads every file before anything changes, in the order given. A file
    // that cannot be read or holds no readable profile goes to Bledne(). A
    // profile without a name takes its file's name (without the extension).
    explicit TImportFff(const std::vector<std::u16string>& pliki);

    // The files that are not a readable profile, in the order given.
    const std::vector<std::u16string>& Bledne() const noexcept { return m_bledne; }
    int Wczytane() const noexcept { return static_cast<int>(m_profile.size()); }

    // The names of read profiles that are already in `lista` or come earlier
    // in this import, each once, in the order of the files.
    std::vector<std::u16string> TakieSameNazwy(const TS3DProfile& lista) const;

    struct Wynik {
        int dodane = 0;
        int zastapione = 0;
        int pominiete = 0;
    };
    // Puts the read profiles into `lista` in the order of the files. A name
    // already in the list (also from an earlier file of this import) is
    // handled by `tryb`; replacing takes the first profile of that name.
    // The profiles are handed over: a second call adds nothing.
    Wynik Wykonaj(TS3DProfile& lista, TTakieSameNazwy tryb);

private:
    std::vector<std::unique_ptr<TS3DProfil>> m_profile;
    std::vector<std::u16string> m_bledne;
};

class TEksportFff {
public:
    // The files for `profile` in `folder`, named by TPlikFff::NazwyPlikow.
    TEksportFff(const std::vector<TS3DProfil*>& profile, std::u16string_view folder);

    // Full paths, one per profile, in order.
    const std::vector<std::u16string>& Pliki() const noexcept { return m_pliki; }
    // Those of them that exist already.
    std::vector<std::u16string> Istniejace() const;

    // Writes every file in one step each (AtomicFile). An existing file is
    // replaced only with `nadpisz`, else it is left as it is. Returns the
    // number of files written. A file that cannot be written raises
    // velmora::Error naming it; the files before it stay written.
    int Zapisz(bool nadpisz);

private:
    std::vector<TS3DProfil*> m_profile;
    std::vector<std::u16string> m_pliki;
};

// Sorts the list by name in the user's language (platform::CollateNames);
// profiles of the same name keep their order.
void SortujWedlugNazwy(TS3DProfile& lista);

} // namespace velmora
