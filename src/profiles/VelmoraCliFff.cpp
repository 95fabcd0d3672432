/*
 * Carries out import-fff, export-fff and sort on top of TImportFff, TEksportFff and
 * SortujWedlugNazwy. Each command parses its own arguments, reads the registry's list into a
 * TS3DProfile that lives for the one call, and prints a summary. Those that change the registry
 * first ask MoznaPisac, then hold the write lock from reading the list until they return. Name
 * clashes and existing files are looked for before anything is written, so a command refused for
 * them leaves things as they were.
 */
#include "profiles/VelmoraCliFff.h"

#include <optional>

#include "base/Error.h"
#include "base/Utf.h"
#include "profiles/TS3DProfile.h"
#include "profiles/TWymianaFff.h"
#include "profiles/VelmoraCliRejestr.h"

namespace velmora {

namespace {

using cli::kUszkodzone;
using cli::Profili;

// Prints the usage of these three commands only and returns the code for wrong usage.
int Zle(std::ostream& err, const std::string& problem) {
    err << "velmora-cli: " << problem << "\nusage:\n" << kUsageFff;
    return 2;
}

} // namespace

int CliImportFff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    std::vector<std::u16string> pliki;
    // Stays empty until the user chooses; "no choice" must differ from each mode, because a clash
    // without a choice stops the import.
    std::optional<TTakieSameNazwy> tryb;
    bool force = false, skipDamaged = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::optional<TTakieSameNazwy> t;
        if (a == "--replace")
            t = TTakieSameNazwy::Zastap;
        else if (a == "--keep")
            t = TTakieSameNazwy::Zachowaj;
        else if (a == "--skip")
            t = TTakieSameNazwy::Pomin;
        else if (a == "--force")
            force = true;
        else if (a == "--skip-damaged")
            skipDamaged = true;
        else if (!a.empty() && a[0] != '-')
            pliki.push_back(Utf8ToUtf16(a));
        else
            return Zle(err, "unexpected argument '" + a + "'");
        // Repeating one option is fine, contradicting it is not: "--keep --keep" passes, "--keep
        // --skip" ends with code 2.
        if (t && tryb && *t != *tryb) return Zle(err, "--replace, --keep and --skip exclude each other");
        if (t) tryb = t;
    }
    if (pliki.empty()) return Zle(err, "import-fff needs .fff files");
    if (!cli::MoznaPisac(force, err, ctx)) return 3;

    // One writer at a time from reading the list to writing it back, as
    // "load" does: a command at work beside this one must not lose what it
    // wrote.
    const auto blokada = ctx.registry->LockForWriting();
    TS3DProfile lista;
    // The list has to be complete before the import is compared with it, or clashing names would
    // go unnoticed.
    if (!cli::WczytajRejestr(lista, skipDamaged, err, ctx)) return kUszkodzone;
    // Reads all the files now; the list is not touched until Wykonaj.
    TImportFff import(pliki);
    for (const auto& plik : import.Bledne())
        err << "velmora-cli: " << Utf16ToUtf8(plik) << ": not a readable profile; left out\n";
    const auto takieSame = import.TakieSameNazwy(lista);
    // Clashes between two files of this import count too, so this can stop an import into an empty
    // list.
    if (!takieSame.empty() && !tryb) {
        err << "velmora-cli: profiles of these names are in the list already:\n";
        for (const auto& n : takieSame) err << "  " << Utf16ToUtf8(n) << '\n';
        err << "velmora-cli: nothing written; choose --replace, --keep or --skip\n";
        return 1;
    }
    // Without a chosen mode this line is reached only when no name clashes, so the fallback never
    // decides anything; Wykonaj just needs some value.
    const TImportFff::Wynik wynik = import.Wykonaj(lista, tryb.value_or(TTakieSameNazwy::Zachowaj));
    std::u16string kopia;
    // When each profile was skipped or no file was readable, the registry is neither copied nor
    // written. kopia then stays empty and the summary leaves out the part about the copy.
    if (wynik.dodane + wynik.zastapione > 0 && !cli::ZapiszRejestr(lista, err, ctx, kopia)) return 1;
    out << Profili(wynik.dodane) << " added, " << wynik.zastapione << " replaced, " << wynik.pominiete << " skipped; "
        << Profili(lista.Count()) << " in the registry";
    if (!kopia.empty()) out << " (the values before are in " << Utf16ToUtf8(kopia) << ")";
    out << '\n';
    // Code 1 here does not mean that nothing was written: the readable files are already in the
    // registry.
    return import.Bledne().empty() ? 0 : 1;
}

// The first argument that is no option is the folder and the later ones are profile names, so the
// folder must come before the names. A folder alone exports the whole list, just as --all does.
int CliEksportFff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    std::string folder;
    std::vector<std::u16string> nazwy;
    bool wszystkie = false, nadpisz = false, skipDamaged = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--all")
            wszystkie = true;
        else if (a == "--skip-damaged")
            skipDamaged = true;
        else if (a == "--overwrite")
            nadpisz = true;
        else if (!a.empty() && a[0] == '-')
            return Zle(err, "unexpected argument '" + a + "'");
        else if (folder.empty())
            folder = a;
        else
            nazwy.push_back(Utf8ToUtf16(a));
    }
    if (folder.empty()) return Zle(err, "export-fff needs a folder");
    if (wszystkie && !nazwy.empty()) return Zle(err, "--all and profile names exclude each other");

    TS3DProfile lista;
    // With names given, damaged profiles do not stop the export even without --skip-damaged: only
    // the named ones matter, and one that could not be read is then reported as not found.
    if (!cli::WczytajRejestr(lista, skipDamaged || !nazwy.empty(), err, ctx)) return kUszkodzone;
    // Points into lista, which must stay alive and unchanged until the export is done.
    std::vector<TS3DProfil*> wybrane;
    if (nazwy.empty()) {
        for (int i = 0; i < lista.Count(); ++i) wybrane.push_back(lista[i]);
    } else {
        bool brak = false;
        // Names need not be unique in the list, so the inner loop runs on after a match and takes
        // each profile of that name. Missing names are collected as well, so the user sees them
        // all in one run.
        for (const auto& n : nazwy) {
            bool jest = false;
            for (int i = 0; i < lista.Count(); ++i)
                if (lista[i]->Nazwa() == n) {
                    wybrane.push_back(lista[i]);
                    jest = true;
                }
            if (!jest) {
                err << "velmora-cli: no profile named '" << Utf16ToUtf8(n) << "'\n";
                brak = true;
            }
        }
        if (brak) return 1;
    }
    TEksportFff eksport(wybrane, Utf8ToUtf16(folder));
    // Looked up for the whole set before the first write, so one existing file holds back the
    // entire export and not just its own profile.
    const auto istniejace = eksport.Istniejace();
    if (!istniejace.empty() && !nadpisz) {
        err << "velmora-cli: these files exist already:\n";
        for (const auto& p : istniejace) err << "  " << Utf16ToUtf8(p) << '\n';
        err << "velmora-cli: nothing written (--overwrite replaces them)\n";
        return 1;
    }
    const int zapisane = eksport.Zapisz(true);
    out << Profili(zapisane) << " exported to " << folder << '\n';
    return 0;
}

int CliSortuj(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    bool force = false, skipDamaged = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--force")
            force = true;
        else if (args[i] == "--skip-damaged")
            skipDamaged = true;
        else
            return Zle(err, "unexpected argument '" + args[i] + "'");
    }
    if (!cli::MoznaPisac(force, err, ctx)) return 3;
    // Held until the function returns, so no other writer that takes this lock can change the list
    // between the read and the write, which would undo its change.
    const auto blokada = ctx.registry->LockForWriting();
    TS3DProfile lista;
    if (!cli::WczytajRejestr(lista, skipDamaged, err, ctx)) return kUszkodzone;
    SortujWedlugNazwy(lista);
    std::u16string kopia;
    // Writes even when the order was right already, so a successful sort always has a copy to name
    // in its summary.
    if (!cli::ZapiszRejestr(lista, err, ctx, kopia)) return 1;
    out << Profili(lista.Count()) << " sorted by name (the values before are in " << Utf16ToUtf8(kopia) << ")\n";
    return 0;
}

} // namespace velmora
