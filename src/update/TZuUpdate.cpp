/*
 * Finds, downloads and prepares updates of the program's files, and leaves replacing them to the
 * finaliser that starts at exit. SprawdzAktualizacje fetches the manifest, verifies it when a key
 * is present and fills m_UpdPliki; Aktualizuj takes that list only if it came from a verified
 * manifest, downloads the files and lets PrzygotujCMD write the commands and arm the start. A
 * check therefore has to come before an update on the same object. A rollback uses PrzygotujCMD
 * too, with commands recorded by an earlier update. Interrupts reach running transfers through
 * m_Przerwano and m_Przerwanie, and m_OstatniBlad holds error texts for the user.
 */
#include "update/TZuUpdate.h"

#include <algorithm>
#include <cstdint>

#include "base/Error.h"
#include "base/Utf.h"
#include "common/TPF_WersjaPliku.h"
#include "common/Tpf_GlobalProgramInfo.h"
#include "platform/FileSystem.h"
#include "platform/RawDataResource.h"
#include "platform/Target.h"
#include "platform/net/Signature.h"
#include "update/DownloadSink.h"
#include "update/FinaliserHandOff.h"
#include "velmora/BuildConfig.h"
#include "velmora/UpdateKey.h"
#include "xml/TzuXML.h"
#include "xml/TzuXMLText.h"

namespace velmora {
namespace {

// Texts for the user (the update dialog shows OstatniBlad).
constexpr std::u16string_view kBrakKlucza =
    u"Ta wersja programu nie ma klucza do sprawdzania podpisów aktualizacji, więc nie może ich instalować.";
constexpr std::u16string_view kBrakPodpisu = u"Lista plików aktualizacji nie ma podpisu.";
constexpr std::u16string_view kZlyPodpis = u"Podpis listy plików aktualizacji jest nieprawidłowy.";
constexpr std::u16string_view kNiepodpisanyWybor =
    u"Pliki aktualizacji nie pochodzą z podpisanej listy; sprawdź aktualizacje ponownie.";
constexpr std::u16string_view kZlySkrot = u"Pobrany plik jest uszkodzony lub podmieniony: ";
constexpr std::u16string_view kPustyPlik = u"Serwer przesłał pusty plik: ";
constexpr std::u16string_view kZaDuzaLista = u"Lista plików aktualizacji lub jej podpis jest za duża.";
constexpr std::u16string_view kZlyRozmiar = u"Lista plików aktualizacji podaje nieprawidłowy rozmiar pliku: ";
constexpr std::u16string_view kBrakRozpSize = u"Lista plików aktualizacji nie podaje rozmiaru po rozpakowaniu pliku: ";
constexpr std::u16string_view kZaDuzyPlik = u"Pobrany plik jest większy, niż podaje lista plików aktualizacji: ";

// Longest answers held in memory; a longer one is an error before anything
// reads it. The probe's body is only counted, never kept.
constexpr std::size_t kMaxSonda = 64 * 1024;
constexpr std::size_t kMaxManifest = 1024 * 1024;
constexpr std::size_t kMaxPodpis = 64 * 1024;
constexpr std::size_t kMaxListaZmian = 1024 * 1024;

// An answer collected in memory up to `limit` bytes; past it the transfer is
// stopped. With `out` null the bytes are only counted.
class BuforOgraniczony final : public platform::TransferSink {
public:
    BuforOgraniczony(std::string* out, std::size_t limit) : m_out(out), m_limit(limit) {
        if (m_out) m_out->clear();
    }
    bool Write(std::string_view bytes) override {
        // Written as a subtraction because m_size never passes m_limit, so nothing can wrap round.
        // With a limit of 65536 and 65000 bytes counted, 536 more are taken, while a block of 537
        // is refused whole.
        if (bytes.size() > m_limit - m_size) {
            m_przekroczony = true;
            return false;
        }
        m_size += bytes.size();
        if (m_out) m_out->append(bytes);
        return true;
    }
    bool Przekroczony() const { return m_przekroczony; }

private:
    std::string* m_out;
    std::size_t m_limit;
    std::size_t m_size = 0;
    bool m_przekroczony = false;
};

// GET into memory, bounded by `limit`; `zaDuzo` tells whether the answer was
// refused for its length.
bool PobierzDoPamieci(platform::HttpClient& http, const std::u16string& url, std::string& out, std::size_t limit,
                      platform::TransferProgress* postep, bool* zaDuzo = nullptr) {
    BuforOgraniczony bufor(&out, limit);
    const bool ok = http.GetTo(url, bufor, postep).Ok();
    if (zaDuzo) *zaDuzo = bufor.Przekroczony();
    // A cut-off answer is dropped whole, so no caller parses half a manifest or checks half a
    // signature.
    if (!ok) out.clear();
    return ok;
}

// The server folder of this system's binaries below "/update/": Windows
// binaries lie in the top folder.
std::u16string DomyslnyFolderPlatformy() {
    if (platform::kTargetName == u"windows") return {};
    return std::u16string(platform::kTargetName) + u"/";
}

// Paths of the program's folder compare as the file system compares them.
std::u16string KluczSciezki(std::u16string_view path) {
    return platform::kPathsIgnoreCase ? UpperName(path) : std::u16string(path);
}

std::u16string ZmienRozszerzenie(std::u16string_view path, std::u16string_view ext) {
    // The start of the file name is found first, so that a dot in a folder's name is not taken for
    // an extension: "/app.v2/prog" with ".ver" becomes "/app.v2/prog.ver", and "/app/prog.exe"
    // becomes "/app/prog.ver".
    std::size_t name = 0;
    for (std::size_t i = path.size(); i > 0; --i) {
        if (platform::IsPathSeparator(path[i - 1])) {
            name = i;
            break;
        }
    }
    const std::size_t dot = path.rfind(u'.');
    std::u16string out(path);
    if (dot != std::u16string_view::npos && dot >= name) out.resize(dot);
    return out + std::u16string(ext);
}

std::u16string Trim(std::u16string_view text) {
    // Cuts control characters such as tabs and line breaks as well as blanks, since they all lie
    // at or below the blank.
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] <= u' ') ++b;
    while (e > b && text[e - 1] <= u' ') --e;
    return std::u16string(text.substr(b, e - b));
}

// Decimal integer with leading blanks and a sign, in the 32-bit range.
bool ParseInt(std::u16string_view text, std::int32_t& value) {
    // For empty or all-blank text the search gives npos, and substr raises for a start beyond the
    // end; the minimum turns that into an empty text, which is left to TextToInt32.
    const std::size_t blanks = std::min(text.find_first_not_of(u' '), text.size());
    return TextToInt32(text.substr(blanks), value);
}

std::u16string IntText(std::int64_t v) { return AsciiToU16(std::to_string(v)); }

// A Windows device name, which names a device in every folder whatever its
// extension ("NUL.txt", "com1 .log").
bool NazwaUrzadzenia(std::u16string_view piece) {
    // Only the part before the first dot counts, so "nul.tar.gz" is compared as "NUL".
    std::u16string base = UpperName(piece.substr(0, std::min(piece.find(u'.'), piece.size())));
    while (!base.empty() && base.back() == u' ') base.pop_back();
    static constexpr std::u16string_view kNazwy[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (std::u16string_view n : kNazwy) {
        if (base == n) return true;
    }
    if (base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT"))) {
        const char16_t d = base[3];
        // Windows also takes the superscript digits 1, 2 and 3.
        return (d >= u'0' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
    }
    return false;
}

// A relative path that stays inside the folder it is joined to, on either
// system: no "..", no absolute, drive or UNC form, no device name, no
// alternate data stream ("name:stream"), no piece that Windows would cut
// (trailing dots or blanks) and no character Windows refuses in a name.
bool BezpiecznaSciezkaWzgledna(std::u16string_view path) {
    if (path.empty()) return false;
    if (path[0] == u'/' || path[0] == u'\\') return false;
    // Split at both separators on every system, so "a/b\..\c" is seen as a, b, .. and c and fails
    // at the third piece.
    for (const std::u16string& part : PodzielTekst(std::u16string(path), u'/')) {
        for (const std::u16string& piece : PodzielTekst(part, u'\\')) {
            // Comes from a doubled or trailing separator, which adds no level to the path.
            if (piece.empty()) continue;
            // This test also refuses "." and "..", as both end in a dot.
            if (piece.back() == u'.' || piece.back() == u' ') return false;
            for (char16_t c : piece) {
                if (c < 0x20 || std::u16string_view(u":*?\"<>|").find(c) != std::u16string_view::npos) return false;
            }
            if (NazwaUrzadzenia(piece)) return false;
        }
    }
    return true;
}

// The HTTP client sends a backslash of a location as "/".
std::u16string UrlHttp(std::u16string_view url) {
    std::u16string out(url);
    std::replace(out.begin(), out.end(), u'\\', u'/');
    return out;
}

} // namespace

// --- text helpers ---

std::vector<std::u16string> PodzielTekst(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string> out;
    // Empty text has no parts at all, whereas a separator at the end yields an empty last part:
    // "1.2." splits into "1", "2" and "".
    if (text.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::u16string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::u16string OczyscHost(std::u16string_view text) {
    std::u16string out(text);
    // Cuts the scheme and one closing slash, so "host:8080/x/" becomes "host:8080/x". Port and
    // path stay, because URI needs them; PobierzPliki cuts them off for FTP.
    const std::size_t at = out.find(u"://");
    if (at != std::u16string::npos) out.erase(0, at + 3);
    if (!out.empty() && out.back() == u'/') out.pop_back();
    return out;
}

std::u16string NormalizujWersje(std::u16string_view text) {
    std::int32_t slots[4] = {0, 0, 0, 0};
    const std::vector<std::u16string> parts = PodzielTekst(text, u'.');
    const int n = static_cast<int>(parts.size());
    for (int k = 0; k < n; ++k) {
        const int slot = 4 - n + k;
        if (slot < 0) continue;
        std::int32_t v = 0;
        if (!ParseInt(parts[static_cast<std::size_t>(k)], v)) v = 0;
        slots[slot] = v;
    }
    return IntText(slots[0]) + u"." + IntText(slots[1]) + u"." + IntText(slots[2]) + u"." + IntText(slots[3]);
}

bool JestNowsza(std::u16string_view A, std::u16string_view B) {
    std::vector<std::u16string> a = PodzielTekst(NormalizujWersje(A), u'.');
    std::vector<std::u16string> b = PodzielTekst(NormalizujWersje(B), u'.');
    // Longer versions keep all their parts, right-aligned; a missing part on
    // the left is 0 and a part that is no number counts as 0, as above.
    const std::vector<std::u16string> pa = PodzielTekst(A, u'.');
    const std::vector<std::u16string> pb = PodzielTekst(B, u'.');
    if (pa.size() > 4 || pb.size() > 4) {
        const std::size_t n = std::max(pa.size(), pb.size());
        auto wyrownaj = [n](const std::vector<std::u16string>& parts) {
            std::vector<std::u16string> out(n - parts.size(), u"0");
            for (const std::u16string& p : parts) {
                std::int32_t v = 0;
                if (!ParseInt(p, v)) v = 0;
                out.push_back(IntText(v));
            }
            return out;
        };
        a = wyrownaj(pa);
        b = wyrownaj(pb);
    }
    if (a.size() != b.size() || a.empty()) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::int32_t va = -1, vb = -1;
        if (!ParseInt(a[i], va)) va = -1;
        if (!ParseInt(b[i], vb)) vb = -1;
        // A negative part on either side settles the question for A, provided that the parts to
        // its left were equal.
        if (va < 0 || vb < 0) return true;
        if (vb < va) return true;
        if (vb > va) return false;
    }
    return false;
}

// --- progress of a transfer ---

// During a check: no events; an interrupt request closes the connection.
class PostepSprawdzania final : public platform::TransferProgress {
public:
    explicit PostepSprawdzania(const std::atomic<bool>& przerwano) : m_przerwano(przerwano) {}
    bool OnBegin(std::uint64_t) override { return !m_przerwano; }
    bool OnProgress(std::uint64_t, std::uint64_t) override { return !m_przerwano; }

private:
    // Held by reference, so a request made while the transfer runs is seen at the next call. The
    // flag has to outlive this object.
    const std::atomic<bool>& m_przerwano;
};

// The probe: only its redirects matter.
class PostepSondy final : public platform::TransferProgress {
public:
    PostepSondy(THTTP_RedTmp& tracker, const std::atomic<bool>& przerwano)
        : m_tracker(tracker), m_przerwano(przerwano) {}
    void OnRedirect(std::u16string_view dest) override { m_tracker.OnRedirect(dest); }
    bool OnBegin(std::uint64_t) override { return !m_przerwano; }
    bool OnProgress(std::uint64_t, std::uint64_t) override { return !m_przerwano; }

private:
    THTTP_RedTmp& m_tracker;
    const std::atomic<bool>& m_przerwano;
};

// Turns the transfer's calls into OnGetFile events for the file described in m_DownloadFileInfo.
// PobierzPliki uses one instance for all files and fills in the name and number before each
// transfer.
class TZuUpdate::PostepPobierania final : public platform::TransferProgress {
public:
    explicit PostepPobierania(TZuUpdate& u) : m_u(u) {}
    bool OnBegin(std::uint64_t total) override {
        // A size that PobierzPliki already got from the FTP server stays; only a zero is replaced
        // by the total the transfer reports. A total of 5 GB is held at 4294967295 here and at
        // 2147483647 in Max, so the casts cannot turn it into a small or negative number.
        if (m_u.m_AktPlik_Size == 0)
            m_u.m_AktPlik_Size = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
        m_u.m_DownloadFileInfo.Max = static_cast<std::int32_t>(std::min<std::uint32_t>(m_u.m_AktPlik_Size, INT32_MAX));
        m_u.ZglosPlik(fpBegin);
        return true;
    }
    bool OnProgress(std::uint64_t received, std::uint64_t) override {
        m_u.m_DownloadFileInfo.Pos = static_cast<std::int32_t>(std::min<std::uint64_t>(received, INT32_MAX));
        m_u.ZglosPlik(fpDownloading);
        // The position is reported first, so the listener hears of the last bytes even when the
        // interrupt ends the transfer here.
        return !m_u.m_Przerwano;
    }
    void OnEnd() override { m_u.ZglosPlik(fpEnd); }

private:
    TZuUpdate& m_u;
};

// --- TZuUpdate ---

TZuUpdate::TZuUpdate()
    : m_AdresWWW(VELMORA_MAKER_WEB),
      m_KluczPubliczny(kUpdatePublicKeyPem),
      m_SciezkaProgramu(platform::ExecutablePath()),
      m_FolderPlatformy(DomyslnyFolderPlatformy()) {
    // Provisional, until UstalRealnyHost has followed the site's redirects.
    m_RealHost = OczyscHost(m_AdresWWW);
    // A copy taken now: parameters set by UstawParametryProgramu after this point do not reach
    // this client.
    m_ParametryProgramu = ParametryProgramu();
}

TZuUpdate::~TZuUpdate() = default;

void TZuUpdate::SetProgramID(std::u16string_view value) {
    // In automatic mode the argument is ignored and the program's own ID is read again.
    if (m_ProgramID_Auto) {
        m_ProgramID = ProgramInfo().ProgID();
    } else {
        m_ProgramID.assign(value);
    }
}

void TZuUpdate::SetProgramID_Auto(bool value) {
    // Switching the mode off keeps the ID last taken.
    m_ProgramID_Auto = value;
    if (value) m_ProgramID = ProgramInfo().ProgID();
}

// Ends in a slash with or without a platform folder, as DomyslnyFolderPlatformy supplies its own;
// callers append the program ID directly.
std::u16string TZuUpdate::URI() const { return u"http://" + m_RealHost + u"/update/" + m_FolderPlatformy; }

std::u16string TZuUpdate::NazwaPlikuVer() const {
    // Without an extension there is no version file: reading takes the empty name as a missing
    // file, and PrzygotujCMD writes none.
    if (m_PlikiVerExt.empty()) return {};
    return ZmienRozszerzenie(m_SciezkaProgramu, m_PlikiVerExt);
}

std::u16string TZuUpdate::NazwaPlikuAktBack() const {
    // The empty name makes AktualizacjaBack_Mozna answer no and PrzygotujCMD refuse a rollback.
    if (m_PlikiAktBackExt.empty()) return {};
    return ZmienRozszerzenie(m_SciezkaProgramu, m_PlikiAktBackExt);
}

std::u16string TZuUpdate::FolderProgramu() const {
    std::size_t cut = 0;
    for (std::size_t i = m_SciezkaProgramu.size(); i > 0; --i) {
        if (platform::IsPathSeparator(m_SciezkaProgramu[i - 1])) {
            cut = i;
            break;
        }
    }
    // The closing separator is kept, so a relative path can be appended as it is: "/opt/app/prog"
    // gives "/opt/app/". A path without separators gives an empty folder.
    return m_SciezkaProgramu.substr(0, cut);
}

std::int64_t TZuUpdate::PodajWielkoscDoPobrania() const {
    // Summed in 64 bits, as two files of 1.5 GB already pass the 32-bit range of a single size.
    std::int64_t sum = 0;
    for (const auto& p : m_UpdPliki) sum += p->DwnlSize;
    return sum;
}

void TZuUpdate::ZacznijOperacje() {
    // Both signals are reset, so an interrupt meant for an earlier operation does not end this
    // one. The flag is polled between steps, and m_Przerwanie is handed to the clients themselves.
    m_Przerwano = false;
    m_Przerwanie.Reset();
}

platform::TransferSettings TZuUpdate::Ustawienia() const {
    platform::TransferSettings settings;
    settings.connectTimeoutMs = m_TimeOut;
    settings.readTimeoutMs = m_TimeOut;
    settings.followRedirects = true;
    // Points to a member, so a client made with these settings must not outlive this object.
    settings.cancel = &m_Przerwanie;
    return settings;
}

void TZuUpdate::ZglosPlik(TDownloadingFilePos pos) {
    if (OnGetFile) OnGetFile(*this, m_DownloadFileInfo, pos);
}

void TZuUpdate::UstalRealnyHost() {
    // Requests the bare web address and takes the host of its last redirect, so that a site that
    // moved takes the manifest and file requests along. A check and a download each ask anew.
    // Without a redirect the tracker stays empty and the cleaned address is used.
    std::u16string kandydat = OczyscHost(m_AdresWWW);
    THTTP_RedTmp tracker;
    PostepSondy postep(tracker, m_Przerwano);
    std::unique_ptr<platform::HttpClient> http = platform::CreateHttpClient(Ustawienia());
    // Any error leaves the web address as host; the body is not needed.
    BuforOgraniczony licznik(nullptr, kMaxSonda);
    http->GetTo(u"http://" + kandydat, licznik, &postep);
    if (!tracker.LastHost_Empty()) kandydat = tracker.LastHost_Get();
    SetRealHost(kandydat);
}

TSprawdzResult TZuUpdate::SprawdzAktualizacje(bool PobierzListyZmian) {
    ZacznijOperacje();
    m_OstatniBlad.clear();
    // Lowered before anything can fail and raised only at the very end, so that an early return
    // leaves Aktualizuj nothing it would accept.
    m_WyborPodpisany = false;
    m_PlikVer.Clear();
    m_UpdPliki.clear();
    if (m_PlikiInfo.Empty() || m_ProgramID.empty()) return srBrak;

    // Has to precede BudujListeDoPobrania and JestUkryta, which compare the manifest with these
    // records.
    m_PlikVer.CzytajZPliku(NazwaPlikuVer());

    UstalRealnyHost();
    std::unique_ptr<platform::HttpClient> http = platform::CreateHttpClient(Ustawienia());
    PostepSprawdzania postep(m_Przerwano);
    // Without a key the check still runs and can report updates, but m_WyborPodpisany stays false
    // and Aktualizuj refuses to install them.
    const bool sprawdzajPodpis = !m_KluczPubliczny.empty();
    std::string bufor;
    std::string podpis;
    bool ukryta = false;

    std::u16string X = m_ProgramID;
    // Each redirect to another program's manifest uses up one round. At most five manifests are
    // fetched, so manifests that point at each other in a circle end with an empty list and
    // srBrak.
    for (int proba = 0; proba < 5; ++proba) {
        if (m_Przerwano) break;
        const std::u16string adres = URI() + X + u".upd";
        bool zaDuzo = false;
        if (!PobierzDoPamieci(*http, UrlHttp(adres), bufor, kMaxManifest, &postep, &zaDuzo)) {
            m_UpdPliki.clear();
            // Asked before the error text is set, because an interrupt also makes the transfer
            // fail and is not to be shown as an error.
            if (m_Przerwano) return srPrzerwano;
            if (zaDuzo) m_OstatniBlad = kZaDuzaLista;
            return srBladPol;
        }
        if (sprawdzajPodpis) {
            if (!PobierzDoPamieci(*http, UrlHttp(adres + u".sig"), podpis, kMaxPodpis, &postep, &zaDuzo)) {
                if (m_Przerwano) return srPrzerwano;
                m_OstatniBlad = zaDuzo ? kZaDuzaLista : kBrakPodpisu;
                return srBladPol;
            }
            // Checks the raw bytes before they are parsed, so with a key even the redirect below
            // is followed only from a manifest whose signature matched. Each manifest along a
            // chain of redirects needs its own signature.
            if (!platform::VerifyEcdsaP256Sha256(m_KluczPubliczny, bufor, podpis)) {
                m_OstatniBlad = kZlyPodpis;
                return srBladPol;
            }
        }
        TDaneUpdate manifest;
        manifest.CzytajZBajtow(bufor);
        if (!manifest.ExtraData.RedirectProgramID.empty()) {
            X = manifest.ExtraData.RedirectProgramID;
            continue;
        }
        // Compared with this program's ID and not with X, so a manifest reached through a redirect
        // still has to name this program. Any other name leaves the list empty and gives srBrak.
        if (SameName(manifest.Info.ProgramID, m_ProgramID)) {
            // A signed manifest is taken whole or not at all: sizes that are
            // no byte counts, or a pack without its inflated size, refuse it.
            if (sprawdzajPodpis) {
                for (int i = 0; i < manifest.Pliki.Count(); ++i) {
                    const TPlikUpdate& U = manifest.Pliki[i];
                    if (!U.RozmiaryPoprawne || (U.Pack && U.RozpSize < 0)) {
                        m_OstatniBlad = std::u16string(U.RozmiaryPoprawne ? kBrakRozpSize : kZlyRozmiar) + U.Adres;
                        return srBladPol;
                    }
                }
            }
            BudujListeDoPobrania(manifest);
            if (!m_UpdPliki.empty()) {
                ukryta = JestUkryta(manifest);
                // X is the ID under which the accepted manifest was found, which a redirect may
                // have changed.
                if (PobierzListyZmian) PobierzListyZmianPlikow(manifest, *http, URI() + X);
            }
        }
        break;
    }

    // Tested before the list, because an interrupt during the change logs leaves a filled list
    // behind; returning here keeps it from being marked as signed.
    if (m_Przerwano) return srPrzerwano;
    if (m_UpdPliki.empty()) return srBrak;
    m_WyborPodpisany = sprawdzajPodpis;
    return ukryta ? srUkryta : srOK;
}

void TZuUpdate::BudujListeDoPobrania(TDaneUpdate& manifest) {
    m_UpdPliki.clear();
    const std::u16string folder = FolderProgramu();
    // Runs from the last entry to the first, so m_UpdPliki, and with it the order of downloads and
    // copy commands, is the reverse of the manifest's.
    for (int i = manifest.Pliki.Count() - 1; i >= 0; --i) {
        TPlikUpdate& U = manifest.Pliki[i];
        U.PlikID = UpperName(U.PlikID);
        // An entry whose sizes are no byte counts is not a file to fetch.
        if (!U.RozmiaryPoprawne) continue;
        bool znaleziony = false;

        // Copies what the download needs, because the manifest is a local of SprawdzAktualizacje
        // and no longer exists when Aktualizuj runs.
        auto dodaj = [&](std::u16string_view plikID, std::u16string_view stara, std::u16string_view sciezka) {
            auto p = std::make_unique<TUpdPlik>();
            p->PlikID.assign(plikID);
            p->StaraWersja.assign(stara);
            p->NowaWersja = U.Wersja;
            p->Sciezka.assign(sciezka);
            p->Pack = U.Pack;
            p->DwnlSize = U.DwnlSize;
            p->Adres = U.Pack ? U.Adres + u".pack" : U.Adres;
            p->SHA256 = U.SHA256;
            p->RozpSize = U.RozpSize;
            m_UpdPliki.push_back(std::move(p));
        };

        // Rule A: files the program registered.
        for (int k = 0; k < m_PlikiInfo.Count(); ++k) {
            const TPlikInfo& P = m_PlikiInfo[k];
            if (UpperName(P.PlikID) != U.PlikID) continue;
            // Set even when the registered file is up to date, so that rules B and C do not take
            // it up again.
            znaleziony = true;
            const std::u16string S = WersjaZainstalowana(P, m_PlikVer);
            if (JestNowsza(U.Wersja, S)) {
                dodaj(P.PlikID, S, P.Sciezka);
                // Leaves only after a hit: if an ID is registered more than once, the first
                // outdated registration is the one updated.
                break;
            }
        }
        if (znaleziony) continue;

        // Files placed by the manifest's PlikPath must stay inside the
        // program's folder, whatever the manifest says.
        const bool sciezkaDobra = BezpiecznaSciezkaWzgledna(U.PlikPath);
        // Built for any path, but passed to dodaj only where sciezkaDobra holds.
        const std::u16string lokalna = folder + platform::NativeSeparators(U.PlikPath);

        // Rule B: files earlier updates installed.
        for (int k = 0; k < m_PlikVer.Count(); ++k) {
            const TPlikVerInfo& V = m_PlikVer[k];
            if (UpperName(V.PlikID) != U.PlikID) continue;
            znaleziony = true;
            // With m_PobierzBraki a file gone from the disk is fetched even when its recorded
            // version equals the manifest's.
            bool pobierz = m_PobierzBraki && !platform::FileExists(lokalna);
            if (!pobierz) pobierz = JestNowsza(U.Wersja, V.Wersja);
            if (pobierz && sciezkaDobra) dodaj(U.PlikID, V.Wersja, lokalna);
        }

        // Rule C: files known nowhere.
        if (!znaleziony && m_PobierzBraki && sciezkaDobra) dodaj(U.PlikID, u"", lokalna);
    }
}

bool TZuUpdate::JestUkryta(const TDaneUpdate& manifest) {
    // The release counts as hidden only if no file of the manifest is newer than its hidden
    // version or, for files not in the hidden data, its recorded one. With 2.0 hidden, a manifest
    // with 2.0 stays hidden and one with 2.1 is offered.
    m_UkryjUpdData = Trim(m_UkryjUpdData);
    if (m_UkryjUpdData.empty()) return false;
    TPlikVer H;
    H.CzytajZString(m_UkryjUpdData);
    for (int i = 0; i < manifest.Pliki.Count(); ++i) {
        const TPlikUpdate& U = manifest.Pliki[i];
        const TPlikVerInfo* found = H.Znajdz(U.PlikID);
        if (!found) found = m_PlikVer.Znajdz(U.PlikID);
        // A file with no version to compare is news to the user, so the release is shown.
        if (!found) return false;
        if (JestNowsza(U.Wersja, found->Wersja)) return false;
    }
    return true;
}

void TZuUpdate::PobierzListyZmianPlikow(TDaneUpdate& manifest, platform::HttpClient& client, std::u16string_view base) {
    PostepSprawdzania postep(m_Przerwano);
    for (auto& p : m_UpdPliki) {
        p->ListaZmian.clear();
        const TPlikUpdate* U = manifest.Pliki.Znajdz(p->PlikID);
        if (!U || U->ChangeLog.empty()) continue;
        if (m_Przerwano) return;
        std::string bufor;
        // The result is not looked at: a failed download leaves bufor empty, CzytajListeZmian then
        // adds nothing, and the update is still offered without its change list.
        PobierzDoPamieci(client, UrlHttp(std::u16string(base) + u"\\" + U->ChangeLog), bufor, kMaxListaZmian, &postep);
        CzytajListeZmian(*p, bufor);
    }
}

void TZuUpdate::CzytajListeZmian(TUpdPlik& entry, std::string_view buffer) {
    if (buffer.empty()) return;
    std::u16string text;
    switch (const Bom bom = DetectBom(buffer)) {
    case Bom::Utf8:
        text = Utf8ToUtf16(buffer.substr(BomSize(bom)));
        break;
    case Bom::Utf16Le:
        text = Utf16LeToU16(buffer.substr(BomSize(bom)));
        break;
    case Bom::Utf16Be:
        text = Utf16BeToU16(buffer.substr(BomSize(bom)));
        break;
    case Bom::None:
        // Without a byte-order mark the bytes are read as Windows-1250, so a log saved as UTF-8
        // needs its mark.
        text = Cp1250ToUtf16(buffer);
        break;
    }

    std::vector<std::u16string> lines;
    std::size_t start = 0;
    // Runs one step past the end, so that a last line without a line break is stored too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
            // At the end of the text a line is added only if something follows the last break:
            // "a\r\nb" gives "a" and "b", and "a\n" gives just "a".
            if (i < text.size() || start < text.size()) lines.push_back(text.substr(start, i - start));
            if (i < text.size() && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            start = i + 1;
        }
    }
    // A text without this title in its first line, such as an error page sent by the server, adds
    // nothing.
    if (lines.empty() || !SameName(lines[0], u"ZuUpdate - ChangeLog")) return;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::u16string& line = lines[i];
        if (line.empty()) continue;
        if (line[0] >= u'0' && line[0] <= u'9' && std::count(line.begin(), line.end(), u'.') == 5) {
            const std::vector<std::u16string> parts = PodzielTekst(line, u'-');
            if (parts.size() == 2 && !JestNowsza(parts[1], entry.StaraWersja)) break;
        }
        entry.ListaZmian.push_back(line);
    }
}

bool TZuUpdate::SkrotZgodny(const TUpdPlik& plik, std::string_view skrot) {
    std::string oczekiwany = Utf16ToUtf8(Trim(plik.SHA256));
    std::transform(oczekiwany.begin(), oczekiwany.end(), oczekiwany.begin(),
                   [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; });
    // An absent digest counts as a mismatch, whether the manifest gives none or the system could
    // not compute one; without these tests two empty texts would compare as equal. The comparison
    // is exact, hence the trimming and lower-casing of the manifest's text.
    if (oczekiwany.empty() || skrot.empty() || skrot != oczekiwany) {
        m_OstatniBlad = std::u16string(kZlySkrot) + plik.Adres;
        return false;
    }
    return true;
}

bool TZuUpdate::PobierzPliki() {
    const platform::TransferSettings settings = Ustawienia();
    std::unique_ptr<platform::FtpClient> ftp = platform::CreateFtpClient(settings);
    std::unique_ptr<platform::HttpClient> http = platform::CreateHttpClient(settings);
    m_AktPlik_Size = 0;
    UstalRealnyHost();
    PostepPobierania postep(*this);

    // The FTP server listens on the host of RealHost (without port or path).
    std::u16string hostFtp = HostFtp();
    // Cuts the path first, then the port: "host:8080/x" becomes "host:8080" and then "host".
    hostFtp = hostFtp.substr(0, hostFtp.find(u'/'));
    hostFtp = hostFtp.substr(0, hostFtp.find(u':'));

    const std::size_t n = m_UpdPliki.size();
    // Kept outside the loop over the sources, so the next source goes on with the file that
    // failed, and files already fetched are not downloaded again.
    std::size_t j = 0;
    // Tries up to three sources in turn: FTP in passive mode, FTP in active mode, then HTTP. A
    // failed connection moves straight on to the next.
    for (int m = 0; m < 3 && j < n; ++m) {
        if (m < 2) {
            platform::FtpEndpoint endpoint;
            endpoint.host = hostFtp;
            endpoint.port = m_FtpPort;
            endpoint.user = u"update";
            endpoint.passive = (m == 0);
            if (!ftp->Connect(endpoint).Ok()) continue;
        }
        bool blad = false;
        for (; j < n; ++j) {
            TUpdPlik& plik = *m_UpdPliki[j];
            m_DownloadFileInfo = TDownloadingFileInfo{};
            // The name shown to the user starts after the last backslash or colon, so
            // "dir\file.exe" is reported as "file.exe".
            const std::size_t cut = plik.Adres.find_last_of(u"\\:");
            m_DownloadFileInfo.Nazwa = cut == std::u16string::npos ? plik.Adres : plik.Adres.substr(cut + 1);
            m_DownloadFileInfo.Nr = static_cast<std::int32_t>(j + 1);
            m_DownloadFileInfo.NrMax = static_cast<std::int32_t>(n);

            // The file goes to its temporary file as it arrives; whatever
            // does not end as a complete, matching file is removed again.
            DownloadSink zapis(plik.Pack);
            // A DwnlSize of 0, which is also what a missing element reads as, allows no byte at
            // all. The bound on the content applies only to packs, since a plain file is already
            // bounded by the bytes received.
            zapis.UstawLimity(static_cast<std::uint64_t>(std::max<std::int32_t>(plik.DwnlSize, 0)),
                              plik.Pack && plik.RozpSize >= 0 ? static_cast<std::uint64_t>(plik.RozpSize) : UINT64_MAX);
            platform::TransferResult r;
            if (m < 2) {
                const std::u16string sciezka = m_FolderPlatformy + m_ProgramID + u"/" + plik.Adres;
                std::uint64_t size = 0;
                // Asked first so that progress has a total from the start. A server that cannot
                // tell the size counts as a failed source for this file.
                r = ftp->Size(sciezka, size);
                if (r.Ok()) {
                    m_AktPlik_Size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
                    r = ftp->RetrieveTo(sciezka, zapis, &postep);
                }
            } else {
                // Drops any size left over from FTP, so that OnBegin takes the total from the HTTP
                // answer.
                m_AktPlik_Size = 0;
                r = http->GetTo(UrlHttp(URI() + m_ProgramID + u"/" + plik.Adres), zapis, &postep);
            }
            // More than the signed manifest declares: not installed, and no
            // other source is tried for it.
            if (zapis.Przekroczony()) {
                ZglosPlik(fpEndError);
                m_OstatniBlad = std::u16string(kZaDuzyPlik) + plik.Adres;
                ftp->Disconnect();
                return false;
            }
            // A damaged pack or an unwritable temporary file raises.
            if (!zapis.Failure().empty()) {
                if (!r.Ok()) ZglosPlik(fpEndError);
                ftp->Disconnect();
                throw Error(zapis.Failure());
            }
            if (!r.Ok()) {
                ZglosPlik(fpEndError);
                // Unlike the two cases above, this is a failure of the source: the inner loop ends
                // with j unchanged and the next round fetches the same file again.
                blad = true;
            }
            // An interrupt that arrives during the last bytes still counts; the file is then not
            // kept even though it is complete.
            if (!blad && zapis.Received() > 0 && !m_Przerwano) {
                const std::string skrot = zapis.Finish();
                // A file that does not match its signed digest is not
                // installed, and no other source is tried for it.
                if (!SkrotZgodny(plik, skrot)) {
                    ZglosPlik(fpEndError);
                    ftp->Disconnect();
                    return false;
                }
                // Comes only after the digest matched. Without this call the sink's destructor
                // removes the temporary file at the end of the round, and the copy command would
                // have no source.
                plik.PlikTmp = zapis.Keep(plik.Sciezka);
                continue;
            }
            // Reached after a transfer that succeeded but brought no bytes, or after an interrupt;
            // only the empty file leaves an error text.
            if (!blad) {
                ZglosPlik(fpEndError);
                if (!m_Przerwano) m_OstatniBlad = std::u16string(kPustyPlik) + plik.Adres;
                ftp->Disconnect();
                return false;
            }
            break;
        }
        // Tested before the interrupt, so a request that comes after the last file was kept does
        // not turn a complete download into a failure.
        if (j == n) break;
        if (m_Przerwano) {
            ftp->Disconnect();
            return false;
        }
        ftp->Disconnect();
    }
    ftp->Disconnect();
    return j == n;
}

bool TZuUpdate::Aktualizuj() {
    ZacznijOperacje();
    m_OstatniBlad.clear();
    if (m_UpdPliki.empty()) return false;
    // Refused before any transfer starts, since without a key no manifest can have been verified.
    if (m_KluczPubliczny.empty()) {
        m_OstatniBlad = kBrakKlucza;
        return false;
    }
    if (!m_WyborPodpisany) {
        m_OstatniBlad = kNiepodpisanyWybor;
        return false;
    }
    if (!PobierzPliki()) return false;

    for (const auto& p : m_UpdPliki) {
        // Records only files that the program registers without a version or not at all; for the
        // others WersjaZainstalowana uses the registered version anyway. This changes the list in
        // memory and has to precede PrzygotujCMD, which writes it to the temporary version file.
        if (m_PlikiInfo.Znajdz(p->PlikID).Wersja.empty()) m_PlikVer.SetWersja(p->PlikID, p->NowaWersja);
    }
    PrzygotujCMD(false);
    return true;
}

void TZuUpdate::AnulujAktualizacje() { RozbrojFinalizator(); }

bool TZuUpdate::AktualizacjaBack_Mozna() const {
    const std::u16string name = NazwaPlikuAktBack();
    return !name.empty() && platform::FileExists(name);
}

bool TZuUpdate::AktualizacjaBack_Wykonaj() {
    // Done first, so that the versions noted are those the rollback is about to undo; the next
    // check then treats them as hidden instead of offering them again at once.
    ZapamietajWersjeUkryte();
    return PrzygotujCMD(true);
}

void TZuUpdate::ZapamietajWersjeUkryte() {
    m_UkryjUpdData.clear();
    // Read again from the file, because the list in memory may already hold versions that
    // Aktualizuj has only prepared, or nothing when no check has run.
    m_PlikVer.CzytajZPliku(NazwaPlikuVer());
    TPlikVer H;
    for (int i = 0; i < m_PlikiInfo.Count(); ++i) {
        const TPlikInfo& P = m_PlikiInfo[i];
        H.Add(P.PlikID, WersjaZainstalowana(P, m_PlikVer));
    }
    // JestUkryta reads this text back with CzytajZString.
    m_UkryjUpdData = H.ZapiszDoString();
}

bool TZuUpdate::PrzygotujCMD(bool PrzywracanieOLD) {
    // The command file and the finaliser's executable.
    std::u16string cmd;
    if (PrzywracanieOLD) {
        // A rollback has its commands already: the record written by an earlier update serves as
        // the command file.
        cmd = NazwaPlikuAktBack();
        if (cmd.empty() || !platform::FileExists(cmd)) return false;
    }
    const std::optional<std::string_view> updrax = platform::FindRawDataResource(u"UPDRAX");
    // Looked up before any file is written, so that a missing resource leaves nothing in the temp
    // folder.
    if (!updrax) return false;
    const std::u16string exe = ZapiszDoTempN(u".exe", *updrax, true);
    if (!PrzywracanieOLD) {
        // Reserved now, written below: nobody else can put a file or link
        // under this name in between.
        cmd = ZapiszDoTempN(u".xml", {}, false);
    }

    // With backups, the rollback record undoes them: each file is deleted
    // and its backup copied back.
    const bool kopie = m_KopiaZrob && !m_KopiaStr.empty() && !PrzywracanieOLD;
    // L holds the commands for the coming start. R is the rollback record built alongside it and
    // exists only when backups are made.
    TUpdrax_Data L;
    std::unique_ptr<TUpdrax_Data> R;
    if (kopie) {
        R = std::make_unique<TUpdrax_Data>();
        R->SetAktualizacja(false);
    }
    const std::u16string D = FolderProgramu();
    const std::u16string kluczD = KluczSciezki(D);

    auto Kopia = [&](const std::u16string& p) {
        if (!kopie) return;
        // With the suffix ".old", the file "/opt/app/a.dll" is first copied to
        // "/opt/app/a.dll.old"; the record then says to delete "a.dll" and copy "a.dll.old" back
        // over it.
        L.Add(std::make_unique<TItem_CopyFile>(p, p + m_KopiaStr, true));
        // The record holds paths relative to the program's folder, which DodajKatalogDoSciezek
        // puts in front again when it is read. A file outside that folder gets its backup but no
        // entry in the record.
        if (!D.empty() && KluczSciezki(p).starts_with(kluczD)) {
            const std::u16string r = p.substr(D.size());
            R->Add(std::make_unique<TItem_DelFile>(r));
            R->Add(std::make_unique<TItem_CopyFile>(r + m_KopiaStr, r, true));
        }
    };

    if (PrzywracanieOLD) {
        L.CzytajZPliku(cmd);
        L.DodajKatalogDoSciezek(KluczSciezki(D));
        // A rollback never deletes a file whose backup is missing (a record
        // left by a cancelled preparation describes backups never made).
        for (int i = 0; i + 1 < L.Count();) {
            // Looks for the pair that Kopia writes, a delete followed by the copy of the backup to
            // the same path. Anything else, and any pair whose backup exists, is stepped over one
            // command at a time.
            auto* del = dynamic_cast<TItem_DelFile*>(&L[i]);
            auto* copy = dynamic_cast<TItem_CopyFile*>(&L[i + 1]);
            if (del && copy && KluczSciezki(copy->Dest) == KluczSciezki(del->Plik) &&
                !platform::FileExists(copy->Src)) {
                // The later command goes first, as removing i would shift it. The index then
                // stays, because the next command has moved into its place.
                L.Delete(i + 1);
                L.Delete(i);
                continue;
            }
            ++i;
        }
    } else {
        for (const auto& p : m_UpdPliki) {
            // Has to stand before the copy command; the other way round, the backup would hold the
            // new file.
            Kopia(p->Sciezka);
            L.Add(std::make_unique<TItem_CopyFile>(p->PlikTmp, p->Sciezka, true));
        }
        const std::u16string ver = NazwaPlikuVer();
        if (!ver.empty()) {
            const std::u16string tmp = PlikTemp(u"Temp");
            if (tmp.empty()) throw Error(u"Nie można utworzyć pliku tymczasowego w " + FolderTemp());
            // The new records go to a temporary file and are copied into place by the finaliser
            // like the other files, so the version file changes only when the update is really
            // carried out.
            m_PlikVer.ZapiszDoPliku(tmp);
            // The version file gets a backup too, so a rollback brings the old version records
            // back with the old files.
            Kopia(ver);
            L.Add(std::make_unique<TItem_CopyFile>(tmp, ver, true));
        }
    }

    // The finaliser deletes the command file, then restarts the program.
    L.Add(std::make_unique<TItem_DelFile>(cmd));

    std::u16string sExe = m_SciezkaProgramu;
    std::u16string sParams;
    if (m_CMDDodajParams) {
        for (const std::u16string& p : m_ParametryProgramu) {
            if (!sParams.empty()) sParams += u' ';
            sParams += p;
        }
        sParams = Trim(sParams);
    }
    // Comes before the restart command is built from sExe and sParams; a change made to them
    // afterwards would have no effect.
    if (OnSetCMDExeParam) OnSetCMDExeParam(*this, sExe, sParams, PrzywracanieOLD);
    L.Add(std::make_unique<TItem_ShellExecute>(u"open", sExe, sParams, 5));

    // The program may add its own commands or cancel the preparation.
    bool anuluj = false;
    if (OnBuildCMD) OnBuildCMD(*this, L, anuluj, PrzywracanieOLD);
    if (anuluj) {
        UsunPlik(exe);
        // In a rollback cmd is the stored record itself, which has to remain for a later attempt.
        if (!PrzywracanieOLD) UsunPlik(cmd); // the empty reservation
        return false;
    }

    // In a rollback this overwrites the stored record with the completed list, which ends by
    // having the record deleted, so the same rollback is not offered again once it has run.
    L.ZapiszDoPliku(cmd);
    // Written only once the preparation can no longer be cancelled. An update without backups
    // leaves an older record untouched.
    if (R) R->ZapiszDoPliku(NazwaPlikuAktBack());

    // The paths change only with a finished preparation, so a cancelled
    // second one leaves an armed first one intact.
    UzbrojFinalizator(exe, cmd);
    return true;
}

} // namespace velmora
