/*
 * Gives the commands one guarded path to the store: ask whether writing is allowed, read the list
 * while naming the entries that could not be read, then copy the raw values and write. Each step
 * puts its reason on the given stream and returns false to stop the command, so a caller only has
 * to pass the failure on. The three steps do not call one another; the caller keeps their order
 * and carries the list between them.
 */
#include "profiles/VelmoraCliRejestr.h"

#include "base/Error.h"
#include "base/Utf.h"
#include "profiles/TS3DProfile.h"

namespace velmora::cli {

namespace {

// The question the main window asks before it writes over a running
// Simplify3D's profiles.
constexpr const char16_t* kOstrzezenieS3D =
    u"W tle pracuje S3D! Nadpisze on profile podczas zamykania. Czy mimo to chcesz kontynuowa\u0107?";

} // namespace

std::string Profili(int n) { return std::to_string(n) + (n == 1 ? " profile" : " profiles"); }

bool MoznaPisac(bool force, std::ostream& err, const CliKontekst& ctx) {
    // An empty s3dPracuje callback counts as not running, and with force the callback is not
    // called at all.
    if (force || !ctx.s3dPracuje || !ctx.s3dPracuje()) return true;
    err << Utf16ToUtf8(kOstrzezenieS3D)
        << "\nvelmora-cli: Simplify3D is running; nothing written (--force writes anyway)\n";
    return false;
}

bool WczytajRejestr(TS3DProfile& lista, bool skipDamaged, std::ostream& err, const CliKontekst& ctx) {
    lista.ImportujZRejestru(*ctx.registry);
    const auto& uszkodzone = lista.Uszkodzone();
    if (uszkodzone.empty()) return true;
    err << "velmora-cli: " << Profili(static_cast<int>(uszkodzone.size()))
        << " in the registry cannot be read (damaged) and " << (uszkodzone.size() == 1 ? "is" : "are")
        << " left out:\n";
    for (const auto& u : uszkodzone)
        err << "  position " << u.Pozycja << '\t' << (u.Nazwa.empty() ? std::string("(no name)") : Utf16ToUtf8(u.Nazwa))
            << '\n';
    if (skipDamaged) return true;
    err << "velmora-cli: stopped; --skip-damaged goes on without them\n";
    return false;
}

bool ZapiszRejestr(TS3DProfile& lista, std::ostream& err, const CliKontekst& ctx, std::u16string& kopia) {
    kopia = NazwaKopiiRejestru(ctx.folderProgramu, ctx.teraz(), RozszerzenieKopii(*ctx.registry));
    try {
        // Must come before the export: an Error here returns while the registry still holds its
        // old values. Other exception types pass on to the caller.
        ZrobKopieRejestru(*ctx.registry, kopia);
    } catch (const Error& e) {
        err << "velmora-cli: the registry's values cannot be backed up, so nothing was written: " << e.what() << '\n';
        return false;
    }
    TBladEksportu blad = TBladEksportu::Brak;
    if (lista.EksportujDoRejestru(*ctx.registry, &blad)) return true;
    err << "velmora-cli: the registry key cannot be written"
        << (blad == TBladEksportu::WartoscNazw           ? " (the profiles were written, their names were not)"
            : blad == TBladEksportu::WartoscNazwCofniete ? " (the names were refused; the profiles were put back)"
                                                         : "")
        << "; the values before are in " << Utf16ToUtf8(kopia) << '\n';
    return false;
}

} // namespace velmora::cli
