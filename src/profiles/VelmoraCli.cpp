/*
 * Runs one velmora-cli command: VelmoraCli picks a handler by the first argument, and the
 * handler's return value is the exit code. The commands list, backup and save read the registry
 * into a TS3DProfile and print it or write it to a file; load goes the other way, under the
 * registry's write lock. Wrong arguments are answered through Usage, while errors from the layers
 * below travel as exceptions, which VelmoraCli turns into a message and code 1. The store, the
 * clock and the Simplify3D check come in through CliKontekst.
 */
#include "profiles/VelmoraCli.h"

#include "base/Error.h"
#include "base/Utf.h"
#include "platform/FileSystem.h"
#include "profiles/TS3DProfile.h"
#include "profiles/VelmoraCliFff.h"
#include "profiles/VelmoraCliRejestr.h"

namespace velmora {

namespace {

using cli::kUszkodzone;
using cli::Profili;

// Ends in a line break because kUsageFff is printed straight after it, with its lines indented to
// match.
constexpr const char* kUsage =
    "usage: velmora-cli where\n"
    "       velmora-cli list [--skip-damaged]\n"
    "       velmora-cli backup [FILE] [--skip-damaged]\n"
    "       velmora-cli save FILE.s3p [--skip-damaged]\n"
    "       velmora-cli load FILE.s3p [--append] [--force] [--skip-damaged]\n";

// Returns the exit code for wrong usage, so a handler can report and leave in one statement.
int Usage(std::ostream& err, const std::string& problem) {
    err << "velmora-cli: " << problem << "\n" << kUsage << kUsageFff;
    return 2;
}

// The arguments after the command: options, and at most `plikow` file names.
struct Argumenty {
    std::vector<std::string> pliki;
    bool append = false, force = false, skipDamaged = false;
    // Empty means the arguments were accepted; callers must look here before they use the other
    // fields.
    std::string blad;
};

// Starts at 1, since args[0] is the command, and stops at the first argument it cannot place.
// Options and file names may come in any order. Only an upper limit on files is checked here, so a
// command that needs one must test pliki itself. With plikow 0, as for list, any file name is an
// error; with opcjeLoad false, so are --append and --force.
Argumenty Rozbierz(const std::vector<std::string>& args, std::size_t plikow, bool opcjeLoad) {
    Argumenty a;
    for (std::size_t i = 1; i < args.size() && a.blad.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--skip-damaged")
            a.skipDamaged = true;
        else if (opcjeLoad && arg == "--append")
            a.append = true;
        else if (opcjeLoad && arg == "--force")
            a.force = true;
        else if (a.pliki.size() < plikow && !arg.empty() && arg[0] != '-')
            a.pliki.push_back(arg);
        else
            a.blad = "unexpected argument '" + arg + "'";
    }
    return a;
}

// A folder, FIFO or device is refused before anything opens it: reading
// one would fail obscurely or wait forever.
void SprawdzZwyklyPlik(const std::u16string& plik) {
    // Only NotAFile is refused here. A missing or unreadable file passes and is left to the
    // reading step in Load, which has its own message for it.
    const platform::FileContents zawartosc = platform::ReadRegularFile(plik);
    if (zawartosc.status == platform::FileContents::NotAFile)
        throw Error(plik + u": not a profile file but " + zawartosc.what);
}

int List(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    const Argumenty a = Rozbierz(args, 0, false);
    if (!a.blad.empty()) return Usage(err, a.blad);
    TS3DProfile profile;
    const bool caly = cli::WczytajRejestr(profile, a.skipDamaged, err, ctx);
    for (int i = 0; i < profile.Count(); ++i) out << i << '\t' << Utf16ToUtf8(profile[i]->Nazwa()) << '\n';
    // The readable profiles are printed before the damage is reported through the exit code, so a
    // script must check the code to know whether the list is complete.
    return caly ? 0 : kUszkodzone;
}

int Backup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    const Argumenty a = Rozbierz(args, 1, false);
    if (!a.blad.empty()) return Usage(err, a.blad);
    // Without a file name the dated name is made from the program's folder and the context's
    // clock.
    std::u16string plik = a.pliki.empty() ? NazwaPlikuKopii(ctx.folderProgramu, ctx.teraz()) : Utf8ToUtf16(a.pliki[0]);
    TS3DProfile profile;
    // Leaves before the file is written, so a backup that would lack damaged profiles is made only
    // with --skip-damaged.
    if (!cli::WczytajRejestr(profile, a.skipDamaged, err, ctx)) return kUszkodzone;
    profile.ZapiszDoPliku(plik);
    out << "backup written to " << Utf16ToUtf8(plik) << '\n';
    return 0;
}

int Save(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    const Argumenty a = Rozbierz(args, 1, false);
    if (!a.blad.empty()) return Usage(err, a.blad);
    // Rozbierz accepts a command without files, so the missing name is caught here, before the
    // registry is read.
    if (a.pliki.empty()) return Usage(err, "save needs a profile file");
    TS3DProfile profile;
    if (!cli::WczytajRejestr(profile, a.skipDamaged, err, ctx)) return kUszkodzone;
    profile.ZapiszDoPliku(Utf8ToUtf16(a.pliki[0]));
    out << Profili(profile.Count()) << " saved to " << a.pliki[0] << '\n';
    return 0;
}

int Load(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    const Argumenty a = Rozbierz(args, 1, true);
    if (!a.blad.empty()) return Usage(err, a.blad);
    if (a.pliki.empty()) return Usage(err, "load needs a profile file");
    const std::string& file = a.pliki[0];
    // Asked before the file is opened or the lock is taken: a refusal costs nothing and changes
    // nothing.
    if (!cli::MoznaPisac(a.force, err, ctx)) return 3;

    // Everything is read before anything is written. A profile file is taken
    // only whole: loading what could be read would turn the profiles behind
    // a damaged place into empty ones, and a replacing load would cut
    // Simplify3D's list.
    const std::u16string plik = Utf8ToUtf16(file);
    SprawdzZwyklyPlik(plik);
    // One writer at a time from reading the registry to writing it back:
    // two loads at once must not drop each other's profiles.
    const auto blokada = ctx.registry->LockForWriting();
    TS3DProfile profile;
    // Without --append the list starts empty and the stored profiles are not read, so damaged ones
    // cannot stop a replacing load. With it, the stored profiles come first and the file's are
    // added to them.
    if (a.append && !cli::WczytajRejestr(profile, a.skipDamaged, err, ctx)) return kUszkodzone;
    // Lets the summary tell the file's profiles from the stored ones: with 3 stored and 2 added by
    // the file, it reports 5 - 3 = 2 loaded and 5 in the registry. It is 0 for a replacing load.
    const int przed = profile.Count();
    const TBadaniePliku badanie = profile.CzytajCalyPlik(plik);
    // Only Caly goes on to the write. The other results throw, which leaves the registry untouched
    // and ends the command with code 1.
    switch (badanie.Wynik) {
    case TBadaniePliku::Caly:
        break;
    case TBadaniePliku::Brak:
        throw Error(plik + u": the file cannot be read as a profile file");
    case TBadaniePliku::Obcy:
        throw Error(plik + u": not a profile file (no \"Velmora\" element)");
    case TBadaniePliku::Uszkodzony: {
        std::u16string opis = plik + u": the profile file is incomplete (cut short or damaged)";
        // Damage need not be tied to single entries; then the general message stands alone. For
        // entries 2 and 5 the text ends in "(from 0): 2 5".
        if (!badanie.Uszkodzone.empty()) {
            opis += u"; damaged entries (from 0):";
            for (int i : badanie.Uszkodzone) opis += u" " + AsciiToU16(std::to_string(i));
        }
        throw Error(opis);
    }
    }

    std::u16string kopia;
    // Still under the lock taken above. ZapiszRejestr fills kopia with the path of the raw copy,
    // which the summary names.
    if (!cli::ZapiszRejestr(profile, err, ctx, kopia)) return 1;
    out << Profili(profile.Count() - przed) << " loaded from " << file << ", " << Profili(profile.Count())
        << " in the registry (the values before are in " << Utf16ToUtf8(kopia) << ")\n";
    return 0;
}

// Answers from ctx.wybor alone and does not touch the registry, so it works even when the stored
// profiles are damaged.
int Where(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    if (args.size() > 1) return Usage(err, "unexpected argument '" + args[1] + "'");
    const std::string file = Utf16ToUtf8(ctx.wybor.file);
    switch (ctx.wybor.kind) {
    case platform::UserRegistryChoice::VariableFile:
        out << "registry file (VELMORA_REGISTRY): " << file << '\n';
        break;
    case platform::UserRegistryChoice::S3DSettings:
        out << "Simplify3D settings file: " << file << '\n';
        break;
    case platform::UserRegistryChoice::RegistryFile:
        out << "registry file: " << file << '\n';
        break;
    case platform::UserRegistryChoice::WindowsRegistry:
        out << "Windows registry: HKEY_CURRENT_USER\\Software\\Simplify3D\\S3D-Software\\FFFWindow\n";
        break;
    }
    return 0;
}

} // namespace

// A command that ran to its end returns its handler's code unchanged. Exceptions derived from
// std::exception become code 1 here, so the handlers need no catch of their own.
int VelmoraCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliKontekst& ctx) {
    if (args.empty()) return Usage(err, "no command");
    const std::string& cmd = args[0];
    try {
        if (cmd == "where") return Where(args, out, err, ctx);
        if (cmd == "list") return List(args, out, err, ctx);
        if (cmd == "backup") return Backup(args, out, err, ctx);
        if (cmd == "save") return Save(args, out, err, ctx);
        if (cmd == "load") return Load(args, out, err, ctx);
        if (cmd == "import-fff") return CliImportFff(args, out, err, ctx);
        if (cmd == "export-fff") return CliEksportFff(args, out, err, ctx);
        if (cmd == "sort") return CliSortuj(args, out, err, ctx);
        // Help that was asked for goes to `out` with code 0; the same text after a mistake goes to
        // `err` with code 2.
        if (cmd == "-h" || cmd == "--help" || cmd == "help") {
            out << kUsage << kUsageFff;
            return 0;
        }
    } catch (const Error& e) {
        err << "velmora-cli: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        err << "velmora-cli: " << e.what() << '\n';
        return 1;
    }
    // Reached only when no name matched, since each branch above returns.
    return Usage(err, "unknown command or wrong arguments: " + cmd);
}

} // namespace velmora
