#include "update/TZuUpdate.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <mutex>

#include <zlib.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/TPF_WersjaPliku.h"
#include "common/Tpf_GlobalProgramInfo.h"
#include "common/base/Error.h"
#include "common/base/Utf.h"
#include "platform/FileSystem.h"
#include "platform/RawDataResource.h"
#include "platform/Shell.h"
#include "platform/net/Signature.h"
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

#ifdef _WIN32
constexpr std::u16string_view kFolderPlatformy = u"";
#elif defined(__linux__) && defined(__x86_64__)
constexpr std::u16string_view kFolderPlatformy = u"linux-x86_64/";
#elif defined(__linux__) && defined(__aarch64__)
constexpr std::u16string_view kFolderPlatformy = u"linux-aarch64/";
#else
constexpr std::u16string_view kFolderPlatformy = u"other/";
#endif

bool IsSeparator(char16_t c) {
#ifdef _WIN32
    return c == u'\\' || c == u'/';
#else
    return c == u'/';
#endif
}

// Paths of the program's folder compare as the file system compares them.
std::u16string KluczSciezki(std::u16string_view path) {
#ifdef _WIN32
    return UpperName(path);
#else
    return std::u16string(path);
#endif
}

std::u16string ZmienRozszerzenie(std::u16string_view path, std::u16string_view ext) {
    std::size_t name = 0;
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsSeparator(path[i - 1])) {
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
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] <= u' ') ++b;
    while (e > b && text[e - 1] <= u' ') --e;
    return std::u16string(text.substr(b, e - b));
}

// Decimal integer with leading blanks and a sign, in the 32-bit range.
bool ParseInt(std::u16string_view text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        v = v * 10 + (text[i] - u'0');
        if (v > static_cast<std::int64_t>(INT32_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

std::u16string IntText(std::int64_t v) { return AsciiToU16(std::to_string(v)); }

// A relative path that stays inside the folder it is joined to.
bool BezpiecznaSciezkaWzgledna(std::u16string_view path) {
    if (path.empty()) return false;
    if (path[0] == u'/' || path[0] == u'\\') return false;
    if (path.size() >= 2 && path[1] == u':') return false;
    for (const std::u16string& part : PodzielTekst(std::u16string(path), u'/')) {
        for (const std::u16string& piece : PodzielTekst(part, u'\\')) {
            if (piece == u"..") return false;
        }
    }
    return true;
}

std::u16string LokalnaSciezka(std::u16string_view path) {
    std::u16string out(path);
#ifndef _WIN32
    std::replace(out.begin(), out.end(), u'\\', u'/');
#endif
    return out;
}

// The HTTP client sends a backslash of a location as "/".
std::u16string UrlHttp(std::u16string_view url) {
    std::u16string out(url);
    std::replace(out.begin(), out.end(), u'\\', u'/');
    return out;
}

// Creates `path` only when no file or link of that name exists, and writes
// the bytes. False when the name is taken; other failures raise.
bool ZapiszNowyPlik(const std::u16string& path, std::string_view bytes, bool executable) {
#ifdef _WIN32
    const std::filesystem::path p = PathFromU16(path);
    const int fd = _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    (void)executable;
#else
    const std::filesystem::path p = PathFromU16(path);
    const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, executable ? 0700 : 0600);
#endif
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw Error(u"Nie można utworzyć pliku " + path);
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1 << 30);
#ifdef _WIN32
        const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
#else
        const ssize_t n = ::write(fd, bytes.data() + done, chunk);
#endif
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
#ifdef _WIN32
    if (_close(fd) != 0) ok = false;
#else
    if (::close(fd) != 0) ok = false;
#endif
    if (!ok) throw Error(u"Nie można zapisać pliku " + path);
    return true;
}

// "Temp" + n + ext in the temp folder, created exclusively with the bytes.
std::u16string ZapiszTempN(std::u16string_view ext, std::string_view bytes, bool executable) {
    const std::u16string folder = FolderTemp();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::u16string name = NazwaPlikuTemp(folder, ext);
        if (ZapiszNowyPlik(name, bytes, executable)) return name;
    }
    throw Error(u"Nie można utworzyć pliku tymczasowego w " + folder);
}

constexpr std::u16string_view kZlyPack = u"Pobrany plik jest uszkodzony (błąd rozpakowania).";

// One downloaded file on its way to its temporary file: written as it
// arrives, inflated on the way when it is a pack (a zlib stream, RFC 1950),
// and hashed as it is written. So neither the download nor the inflated
// file is ever whole in memory, and no second pass over the file is needed.
// The temporary file is created exclusively at the first byte and removed
// again unless the file is accepted.
class ZapisPobranego final : public platform::TransferSink {
public:
    explicit ZapisPobranego(bool pack) : m_pack(pack) {
        if (m_pack) {
            if (inflateInit(&m_z) != Z_OK) throw Error(std::u16string(u"Nie można rozpakować pliku (zlib)."));
            m_zlib = true;
            m_out.resize(kKawalek);
        }
    }
    ~ZapisPobranego() override {
        if (m_zlib) inflateEnd(&m_z);
        Odrzuc();
    }
    ZapisPobranego(const ZapisPobranego&) = delete;
    ZapisPobranego& operator=(const ZapisPobranego&) = delete;

    bool Write(std::string_view bytes) override {
        if (!m_blad.empty()) return false;
        m_odebrano += bytes.size();
        if (bytes.empty()) return true;
        if (m_fd < 0 && !Otworz()) return false;
        return m_pack ? Rozpakuj(bytes) : Zapisz(bytes);
    }

    // Bytes received from the server (before inflating).
    std::uint64_t Odebrano() const { return m_odebrano; }
    // Why this sink stopped the transfer (a damaged pack, a temporary file
    // not created or not written); empty when it did not.
    const std::u16string& Blad() const { return m_blad; }
    // The first bytes of the content, enough to recognise a program.
    std::string_view Poczatek() const { return m_poczatek; }

    // Ends a complete transfer: a pack must have reached its end, the file
    // must close cleanly (both raise otherwise). Returns the content's
    // SHA-256 in hexadecimal, empty when the system could not compute it.
    std::string Zakoncz() {
        if (!m_blad.empty()) throw Error(m_blad);
        if (m_pack && !m_koniecPacka) throw Error(std::u16string(kZlyPack));
        if (m_fd >= 0 && !Zamknij()) throw Error(u"Nie można zapisać pliku " + m_sciezka);
        const std::optional<platform::Sha256Digest> skrot = m_skrot.Final();
        return skrot ? platform::Sha256DigestHex(*skrot) : std::string();
    }

    // Keeps the finished file and returns its name.
    std::u16string Przyjmij() {
        std::u16string out = std::move(m_sciezka);
        m_sciezka.clear();
        return out;
    }

private:
    static constexpr std::size_t kKawalek = 256 * 1024;

    bool Otworz() {
        m_sciezka = PlikTemp(u"Temp");
        if (m_sciezka.empty()) {
            m_blad = u"Nie można utworzyć pliku tymczasowego w " + FolderTemp();
            return false;
        }
        // PlikTemp has just created the file exclusively; it is reopened
        // without following a link that might have taken its place, and
        // must still be empty. Not truncated on opening: on some file
        // systems (ext4) a file truncated to nothing and rewritten is
        // flushed to disk when it is closed, which made the download wait.
        const std::filesystem::path p = PathFromU16(m_sciezka);
#ifdef _WIN32
        m_fd = _wopen(p.c_str(), _O_WRONLY | _O_BINARY);
        const bool pusty = m_fd >= 0 && _filelengthi64(m_fd) == 0;
#else
        m_fd = ::open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        const bool pusty = m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
#endif
        if (!pusty) {
            m_blad = u"Nie można utworzyć pliku " + m_sciezka;
            return false;
        }
        return true;
    }

    // Hashes and writes a piece of the content.
    bool Zapisz(std::string_view bytes) {
        if (m_poczatek.size() < 4) m_poczatek.append(bytes.substr(0, 4 - m_poczatek.size()));
        m_skrot.Update(bytes);
        while (!bytes.empty()) {
            const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1 << 30);
#ifdef _WIN32
            const int n = _write(m_fd, bytes.data(), static_cast<unsigned>(chunk));
#else
            const ssize_t n = ::write(m_fd, bytes.data(), chunk);
#endif
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                m_blad = u"Nie można zapisać pliku " + m_sciezka;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Inflates a piece of the pack; what follows the stream's end is
    // ignored, as it always was.
    bool Rozpakuj(std::string_view in) {
        while (!in.empty() && !m_koniecPacka) {
            const uInt piece = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX / 2));
            m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
            m_z.avail_in = piece;
            for (;;) {
                m_z.next_out = reinterpret_cast<Bytef*>(m_out.data());
                m_z.avail_out = static_cast<uInt>(m_out.size());
                const int rc = inflate(&m_z, Z_NO_FLUSH);
                const std::size_t produced = m_out.size() - m_z.avail_out;
                if (produced > 0 && !Zapisz(std::string_view(m_out.data(), produced))) return false;
                if (rc == Z_STREAM_END) {
                    m_koniecPacka = true;
                    break;
                }
                if (rc == Z_BUF_ERROR) break; // all input taken, all output given
                if (rc != Z_OK) {
                    m_blad = kZlyPack;
                    return false;
                }
                if (m_z.avail_in == 0 && m_z.avail_out != 0) break;
            }
            in.remove_prefix(piece - m_z.avail_in);
            if (m_z.avail_in != 0 && !m_koniecPacka) {
                m_blad = kZlyPack;
                return false;
            }
        }
        return true;
    }

    bool Zamknij() {
#ifdef _WIN32
        const bool ok = _close(m_fd) == 0;
#else
        const bool ok = ::close(m_fd) == 0;
#endif
        m_fd = -1;
        return ok;
    }

    void Odrzuc() {
        if (m_fd >= 0) Zamknij();
        if (!m_sciezka.empty()) {
            std::error_code ec;
            std::filesystem::remove(PathFromU16(m_sciezka), ec);
            m_sciezka.clear();
        }
    }

    bool m_pack;
    bool m_zlib = false;
    bool m_koniecPacka = false;
    z_stream m_z{};
    std::string m_out;
    platform::Sha256Stream m_skrot;
    std::u16string m_sciezka;
    int m_fd = -1;
    std::uint64_t m_odebrano = 0;
    std::string m_poczatek;
    std::u16string m_blad;
};

// Away from Windows the command list's move keeps a file's permissions:
// give a downloaded file those of the file it replaces, or make programs
// executable.
void UstawPrawa(const std::u16string& tmp, const std::u16string& cel, std::string_view bytes) {
#ifndef _WIN32
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::perms perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const fs::file_status st = fs::status(PathFromU16(cel), ec);
    if (!ec && fs::is_regular_file(st)) {
        perms = st.permissions() & fs::perms::mask;
        perms |= fs::perms::owner_read | fs::perms::owner_write;
    } else if (bytes.substr(0, 4) == std::string_view("\x7f"
                                                      "ELF",
                                                      4) ||
               bytes.substr(0, 2) == "#!") {
        perms |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    }
    fs::permissions(PathFromU16(tmp), perms, fs::perm_options::replace, ec);
#else
    (void)tmp;
    (void)cel;
    (void)bytes;
#endif
}

// --- process-wide state of the finaliser start ---

struct StanFinalizatora {
    std::mutex lock;
    bool gotowy = false;
    std::u16string exe;
    std::u16string cmd;
    std::vector<std::u16string> parametry;
};

// Never destroyed: the start at exit runs from a static destructor, which
// may come after the destruction of other function-local statics.
StanFinalizatora& Stan() {
    static StanFinalizatora* stan = new StanFinalizatora;
    return *stan;
}

// Unit finalisation: starts the finaliser once the program ends.
struct UruchomPrzyWyjsciu {
    ~UruchomPrzyWyjsciu() { UruchomFinalizatorPrzyWyjsciu(); }
} g_uruchomPrzyWyjsciu;

} // namespace

// --- text helpers ---

std::vector<std::u16string> PodzielTekst(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string> out;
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
    const std::vector<std::u16string> a = PodzielTekst(NormalizujWersje(A), u'.');
    const std::vector<std::u16string> b = PodzielTekst(NormalizujWersje(B), u'.');
    if (a.size() != b.size() || a.empty()) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::int32_t va = -1, vb = -1;
        if (!ParseInt(a[i], va)) va = -1;
        if (!ParseInt(b[i], vb)) vb = -1;
        if (va < 0 || vb < 0) return true;
        if (vb < va) return true;
        if (vb > va) return false;
    }
    return false;
}

// --- process-wide state ---

void UstawParametryProgramu(std::vector<std::u16string> parametry) {
    std::lock_guard<std::mutex> g(Stan().lock);
    Stan().parametry = std::move(parametry);
}

bool FinalizatorGotowy() {
    std::lock_guard<std::mutex> g(Stan().lock);
    return Stan().gotowy;
}

std::u16string FinalizatorExe() {
    std::lock_guard<std::mutex> g(Stan().lock);
    return Stan().exe;
}

std::u16string FinalizatorCMD() {
    std::lock_guard<std::mutex> g(Stan().lock);
    return Stan().cmd;
}

void UruchomFinalizatorPrzyWyjsciu() {
    std::u16string exe, cmd;
    {
        std::lock_guard<std::mutex> g(Stan().lock);
        if (!Stan().gotowy) return;
        exe = Stan().exe;
        cmd = Stan().cmd;
        Stan().gotowy = false;
        Stan().exe.clear();
        Stan().cmd.clear();
    }
    platform::ShellExecuteVerb(u"open", exe, u"\"" + cmd + u"\"", u"", platform::kShowHidden);
}

// --- progress of a transfer ---

// During a check: no events; an interrupt request closes the connection.
class PostepSprawdzania final : public platform::TransferProgress {
public:
    explicit PostepSprawdzania(const std::atomic<bool>& przerwano) : m_przerwano(przerwano) {}
    bool OnBegin(std::uint64_t) override { return !m_przerwano; }
    bool OnProgress(std::uint64_t, std::uint64_t) override { return !m_przerwano; }

private:
    const std::atomic<bool>& m_przerwano;
};

class TZuUpdate::PostepPobierania final : public platform::TransferProgress {
public:
    explicit PostepPobierania(TZuUpdate& u) : m_u(u) {}
    bool OnBegin(std::uint64_t total) override {
        if (m_u.m_AktPlik_Size == 0)
            m_u.m_AktPlik_Size = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
        m_u.m_DownloadFileInfo.Max = static_cast<std::int32_t>(std::min<std::uint32_t>(m_u.m_AktPlik_Size, INT32_MAX));
        m_u.ZglosPlik(fpBegin);
        return true;
    }
    bool OnProgress(std::uint64_t received, std::uint64_t) override {
        m_u.m_DownloadFileInfo.Pos = static_cast<std::int32_t>(std::min<std::uint64_t>(received, INT32_MAX));
        m_u.ZglosPlik(fpDownloading);
        return !m_u.m_Przerwano;
    }
    void OnEnd() override { m_u.ZglosPlik(fpEnd); }

private:
    TZuUpdate& m_u;
};

// --- TZuUpdate ---

TZuUpdate::TZuUpdate()
    : m_AdresWWW(VELMORA_MAKER_WEB),
      m_KluczPubliczny(VELMORA_UPDATE_PUBLIC_KEY_PEM),
      m_SciezkaProgramu(platform::ExecutablePath()),
      m_FolderPlatformy(kFolderPlatformy) {
    m_RealHost = OczyscHost(m_AdresWWW);
    std::lock_guard<std::mutex> g(Stan().lock);
    m_ParametryProgramu = Stan().parametry;
}

TZuUpdate::~TZuUpdate() = default;

void TZuUpdate::SetProgramID(std::u16string_view value) {
    if (m_ProgramID_Auto) {
        m_ProgramID = ProgramInfo().ProgID();
    } else {
        m_ProgramID.assign(value);
    }
}

void TZuUpdate::SetProgramID_Auto(bool value) {
    m_ProgramID_Auto = value;
    if (value) m_ProgramID = ProgramInfo().ProgID();
}

std::u16string TZuUpdate::URI() const { return u"http://" + m_RealHost + u"/update/" + m_FolderPlatformy; }

std::u16string TZuUpdate::NazwaPlikuVer() const {
    if (m_PlikiVerExt.empty()) return {};
    return ZmienRozszerzenie(m_SciezkaProgramu, m_PlikiVerExt);
}

std::u16string TZuUpdate::NazwaPlikuAktBack() const {
    if (m_PlikiAktBackExt.empty()) return {};
    return ZmienRozszerzenie(m_SciezkaProgramu, m_PlikiAktBackExt);
}

std::u16string TZuUpdate::FolderProgramu() const {
    std::size_t cut = 0;
    for (std::size_t i = m_SciezkaProgramu.size(); i > 0; --i) {
        if (IsSeparator(m_SciezkaProgramu[i - 1])) {
            cut = i;
            break;
        }
    }
    return m_SciezkaProgramu.substr(0, cut);
}

std::int32_t TZuUpdate::PodajWielkoscDoPobrania() const {
    std::uint32_t sum = 0; // wraps like the 32-bit sum it always was
    for (const auto& p : m_UpdPliki) sum += static_cast<std::uint32_t>(p->DwnlSize);
    return static_cast<std::int32_t>(sum);
}

void TZuUpdate::ZglosPlik(TDownloadingFilePos pos) {
    if (OnGetFile) OnGetFile(*this, m_DownloadFileInfo, pos);
}

void TZuUpdate::UstalRealnyHost() {
    std::u16string kandydat = OczyscHost(m_AdresWWW);
    THTTP_RedTmp tracker;
    std::unique_ptr<platform::HttpClient> http = platform::CreateHttpClient(platform::TransferSettings{});
    std::string body;
    http->Get(u"http://" + kandydat, body, &tracker); // any error leaves the web address as host
    if (!tracker.LastHost_Empty()) kandydat = tracker.LastHost_Get();
    SetRealHost(kandydat);
}

TSprawdzResult TZuUpdate::SprawdzAktualizacje(bool PobierzListyZmian) {
    m_Przerwano = false;
    m_OstatniBlad.clear();
    m_WyborPodpisany = false;
    m_PlikVer.Clear();
    m_UpdPliki.clear();
    if (m_PlikiInfo.Empty() || m_ProgramID.empty()) return srBrak;

    m_PlikVer.CzytajZPliku(NazwaPlikuVer());

    UstalRealnyHost();
    platform::TransferSettings settings;
    settings.connectTimeoutMs = m_TimeOut;
    settings.readTimeoutMs = m_TimeOut;
    settings.followRedirects = true;
    std::unique_ptr<platform::HttpClient> http = platform::CreateHttpClient(settings);
    PostepSprawdzania postep(m_Przerwano);
    const bool sprawdzajPodpis = !m_KluczPubliczny.empty();
    std::string bufor;
    std::string podpis;
    bool ukryta = false;

    std::u16string X = m_ProgramID;
    for (int proba = 0; proba < 5; ++proba) {
        if (m_Przerwano) break;
        bufor.clear();
        const std::u16string adres = URI() + X + u".upd";
        if (!http->Get(UrlHttp(adres), bufor, &postep).Ok()) {
            m_UpdPliki.clear();
            return srBladPol;
        }
        if (sprawdzajPodpis) {
            podpis.clear();
            if (!http->Get(UrlHttp(adres + u".sig"), podpis, &postep).Ok()) {
                m_OstatniBlad = m_Przerwano ? std::u16string() : std::u16string(kBrakPodpisu);
                return srBladPol;
            }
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
        if (SameName(manifest.Info.ProgramID, m_ProgramID)) {
            BudujListeDoPobrania(manifest);
            if (!m_UpdPliki.empty()) {
                ukryta = JestUkryta(manifest);
                if (PobierzListyZmian) PobierzListyZmianPlikow(manifest, *http, URI() + X);
            }
        }
        break;
    }

    if (m_Przerwano) return srPrzerwano;
    if (m_UpdPliki.empty()) return srBrak;
    m_WyborPodpisany = sprawdzajPodpis;
    return ukryta ? srUkryta : srOK;
}

void TZuUpdate::BudujListeDoPobrania(TDaneUpdate& manifest) {
    m_UpdPliki.clear();
    const std::u16string folder = FolderProgramu();
    for (int i = manifest.Pliki.Count() - 1; i >= 0; --i) {
        TPlikUpdate& U = manifest.Pliki[i];
        U.PlikID = UpperName(U.PlikID);
        bool znaleziony = false;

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
            m_UpdPliki.push_back(std::move(p));
        };

        // Rule A: files the program registered.
        for (int k = 0; k < m_PlikiInfo.Count(); ++k) {
            const TPlikInfo& P = m_PlikiInfo[k];
            if (UpperName(P.PlikID) != U.PlikID) continue;
            znaleziony = true;
            const std::u16string S = WersjaZainstalowana(P, m_PlikVer);
            if (JestNowsza(U.Wersja, S)) {
                dodaj(P.PlikID, S, P.Sciezka);
                break;
            }
        }
        if (znaleziony) continue;

        // Files placed by the manifest's PlikPath must stay inside the
        // program's folder, whatever the manifest says.
        const bool sciezkaDobra = BezpiecznaSciezkaWzgledna(U.PlikPath);
        const std::u16string lokalna = folder + LokalnaSciezka(U.PlikPath);

        // Rule B: files earlier updates installed.
        for (int k = 0; k < m_PlikVer.Count(); ++k) {
            const TPlikVerInfo& V = m_PlikVer[k];
            if (UpperName(V.PlikID) != U.PlikID) continue;
            znaleziony = true;
            bool pobierz = m_PobierzBraki && !platform::FileExists(lokalna);
            if (!pobierz) pobierz = JestNowsza(U.Wersja, V.Wersja);
            if (pobierz && sciezkaDobra) dodaj(U.PlikID, V.Wersja, lokalna);
        }

        // Rule C: files known nowhere.
        if (!znaleziony && m_PobierzBraki && sciezkaDobra) dodaj(U.PlikID, u"", lokalna);
    }
}

bool TZuUpdate::JestUkryta(const TDaneUpdate& manifest) {
    m_UkryjUpdData = Trim(m_UkryjUpdData);
    if (m_UkryjUpdData.empty()) return false;
    TPlikVer H;
    H.CzytajZString(m_UkryjUpdData);
    for (int i = 0; i < manifest.Pliki.Count(); ++i) {
        const TPlikUpdate& U = manifest.Pliki[i];
        const TPlikVerInfo* found = H.Znajdz(U.PlikID);
        if (!found) found = m_PlikVer.Znajdz(U.PlikID);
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
        std::string bufor;
        if (!client.Get(UrlHttp(std::u16string(base) + u"\\" + U->ChangeLog), bufor, &postep).Ok()) bufor.clear();
        CzytajListeZmian(*p, bufor);
    }
}

void TZuUpdate::CzytajListeZmian(TUpdPlik& entry, std::string_view buffer) {
    if (buffer.empty()) return;
    std::u16string text;
    if (buffer.size() >= 3 && buffer.substr(0, 3) == "\xEF\xBB\xBF") {
        text = Utf8ToUtf16(buffer.substr(3));
    } else if (buffer.size() >= 2 && (buffer.substr(0, 2) == "\xFF\xFE" || buffer.substr(0, 2) == "\xFE\xFF")) {
        const bool le = buffer[0] == '\xFF';
        text.reserve(buffer.size() / 2);
        for (std::size_t i = 2; i + 1 < buffer.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(buffer[le ? i : i + 1]);
            const auto hi = static_cast<unsigned char>(buffer[le ? i + 1 : i]);
            text.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
    } else {
        text = Cp1250ToUtf16(buffer);
    }

    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
            if (i < text.size() || start < text.size()) lines.push_back(text.substr(start, i - start));
            if (i < text.size() && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            start = i + 1;
        }
    }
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
    if (oczekiwany.empty() || skrot.empty() || skrot != oczekiwany) {
        m_OstatniBlad = std::u16string(kZlySkrot) + plik.Adres;
        return false;
    }
    return true;
}

bool TZuUpdate::PobierzPliki() {
    platform::TransferSettings settings;
    settings.connectTimeoutMs = m_TimeOut;
    settings.readTimeoutMs = m_TimeOut;
    settings.followRedirects = true;
    std::unique_ptr<platform::FtpClient> ftp = platform::CreateFtpClient(settings);
    std::unique_ptr<platform::HttpClient> http = platform::CreateHttpClient(settings);
    m_AktPlik_Size = 0;
    UstalRealnyHost();
    PostepPobierania postep(*this);

    // The FTP server listens on the host of RealHost (without port or path).
    std::u16string hostFtp = HostFtp();
    hostFtp = hostFtp.substr(0, hostFtp.find(u'/'));
    hostFtp = hostFtp.substr(0, hostFtp.find(u':'));

    const std::size_t n = m_UpdPliki.size();
    std::size_t j = 0;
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
            const std::size_t cut = plik.Adres.find_last_of(u"\\:");
            m_DownloadFileInfo.Nazwa = cut == std::u16string::npos ? plik.Adres : plik.Adres.substr(cut + 1);
            m_DownloadFileInfo.Nr = static_cast<std::int32_t>(j + 1);
            m_DownloadFileInfo.NrMax = static_cast<std::int32_t>(n);

            // The file goes to its temporary file as it arrives; whatever
            // does not end as a complete, matching file is removed again.
            ZapisPobranego zapis(plik.Pack);
            platform::TransferResult r;
            if (m < 2) {
                const std::u16string sciezka = m_FolderPlatformy + m_ProgramID + u"/" + plik.Adres;
                std::uint64_t size = 0;
                r = ftp->Size(sciezka, size);
                if (r.Ok()) {
                    m_AktPlik_Size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
                    r = ftp->RetrieveTo(sciezka, zapis, &postep);
                }
            } else {
                m_AktPlik_Size = 0;
                r = http->GetTo(UrlHttp(URI() + m_ProgramID + u"/" + plik.Adres), zapis, &postep);
            }
            // A damaged pack and a temporary file that cannot be written
            // raise, as they did when the whole file was in memory.
            if (!zapis.Blad().empty()) {
                if (!r.Ok()) ZglosPlik(fpEndError);
                ftp->Disconnect();
                throw Error(zapis.Blad());
            }
            if (!r.Ok()) {
                ZglosPlik(fpEndError);
                blad = true;
            }
            if (!blad && zapis.Odebrano() > 0 && !m_Przerwano) {
                const std::string skrot = zapis.Zakoncz();
                // A file that does not match its signed digest is not
                // installed, and no other source is tried for it.
                if (!SkrotZgodny(plik, skrot)) {
                    ftp->Disconnect();
                    return false;
                }
                plik.PlikTmp = zapis.Przyjmij();
                UstawPrawa(plik.PlikTmp, plik.Sciezka, zapis.Poczatek());
                continue;
            }
            if (!blad) {
                if (!m_Przerwano) m_OstatniBlad = std::u16string(kPustyPlik) + plik.Adres;
                ftp->Disconnect();
                return false;
            }
            break;
        }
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
    m_Przerwano = false;
    m_OstatniBlad.clear();
    if (m_UpdPliki.empty()) return false;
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
        if (m_PlikiInfo.Znajdz(p->PlikID).Wersja.empty()) m_PlikVer.SetWersja(p->PlikID, p->NowaWersja);
    }
    PrzygotujCMD(false);
    return true;
}

void TZuUpdate::AnulujAktualizacje() {
    std::lock_guard<std::mutex> g(Stan().lock);
    Stan().gotowy = false;
}

bool TZuUpdate::AktualizacjaBack_Mozna() const {
    const std::u16string name = NazwaPlikuAktBack();
    return !name.empty() && platform::FileExists(name);
}

bool TZuUpdate::AktualizacjaBack_Wykonaj() {
    ZapamietajWersjeUkryte();
    return PrzygotujCMD(true);
}

void TZuUpdate::ZapamietajWersjeUkryte() {
    m_UkryjUpdData.clear();
    m_PlikVer.CzytajZPliku(NazwaPlikuVer());
    TPlikVer H;
    for (int i = 0; i < m_PlikiInfo.Count(); ++i) {
        const TPlikInfo& P = m_PlikiInfo[i];
        H.Add(P.PlikID, WersjaZainstalowana(P, m_PlikVer));
    }
    m_UkryjUpdData = H.ZapiszDoString();
}

bool TZuUpdate::PrzygotujCMD(bool PrzywracanieOLD) {
    // 1-3: the command file and the finaliser's bytes.
    std::u16string cmd;
    if (PrzywracanieOLD) {
        cmd = NazwaPlikuAktBack();
        if (cmd.empty() || !platform::FileExists(cmd)) return false;
    }
    const std::optional<std::string_view> updrax = platform::FindRawDataResource(u"UPDRAX");
    if (!updrax) return false;
    const std::u16string exe = ZapiszTempN(u".exe", *updrax, true);
    if (!PrzywracanieOLD) {
        // Reserved now, written below: nobody else can put a file or link
        // under this name in between.
        cmd = ZapiszTempN(u".xml", {}, false);
    }

    // 4-6.
    const bool kopie = m_KopiaZrob && !m_KopiaStr.empty() && !PrzywracanieOLD;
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
        L.Add(std::make_unique<TItem_CopyFile>(p, p + m_KopiaStr, true));
        if (!D.empty() && KluczSciezki(p).starts_with(kluczD)) {
            const std::u16string r = p.substr(D.size());
            R->Add(std::make_unique<TItem_DelFile>(r));
            R->Add(std::make_unique<TItem_CopyFile>(r + m_KopiaStr, r, true));
        }
    };

    // 7.
    if (PrzywracanieOLD) {
        L.CzytajZPliku(cmd);
#ifdef _WIN32
        L.DodajKatalogDoSciezek(UpperName(D));
#else
        L.DodajKatalogDoSciezek(D);
#endif
        // A rollback never deletes a file whose backup is missing (a record
        // left by a cancelled preparation describes backups never made).
        for (int i = 0; i + 1 < L.Count();) {
            auto* del = dynamic_cast<TItem_DelFile*>(&L[i]);
            auto* copy = dynamic_cast<TItem_CopyFile*>(&L[i + 1]);
            if (del && copy && KluczSciezki(copy->Dest) == KluczSciezki(del->Plik) &&
                !platform::FileExists(copy->Src)) {
                L.Delete(i + 1);
                L.Delete(i);
                continue;
            }
            ++i;
        }
    } else {
        for (const auto& p : m_UpdPliki) {
            Kopia(p->Sciezka);
            L.Add(std::make_unique<TItem_CopyFile>(p->PlikTmp, p->Sciezka, true));
        }
        const std::u16string ver = NazwaPlikuVer();
        if (!ver.empty()) {
            const std::u16string tmp = PlikTemp(u"Temp");
            if (tmp.empty()) throw Error(u"Nie można utworzyć pliku tymczasowego w " + FolderTemp());
            m_PlikVer.ZapiszDoPliku(tmp);
            Kopia(ver);
            L.Add(std::make_unique<TItem_CopyFile>(tmp, ver, true));
        }
    }

    // 8.
    L.Add(std::make_unique<TItem_DelFile>(cmd));

    // 9.
    std::u16string sExe = m_SciezkaProgramu;
    std::u16string sParams;
    if (m_CMDDodajParams) {
        for (const std::u16string& p : m_ParametryProgramu) {
            if (!sParams.empty()) sParams += u' ';
            sParams += p;
        }
        sParams = Trim(sParams);
    }
    if (OnSetCMDExeParam) OnSetCMDExeParam(*this, sExe, sParams, PrzywracanieOLD);
    L.Add(std::make_unique<TItem_ShellExecute>(u"open", sExe, sParams, 5));

    // 10.
    bool anuluj = false;
    if (OnBuildCMD) OnBuildCMD(*this, L, anuluj, PrzywracanieOLD);
    if (anuluj) {
        UsunPlik(exe);
        if (!PrzywracanieOLD) UsunPlik(cmd); // the empty reservation
        return false;
    }

    // 11.
    L.ZapiszDoPliku(cmd);
    if (R) R->ZapiszDoPliku(NazwaPlikuAktBack());

    // 12. The paths change only with a finished preparation, so a cancelled
    // second one leaves an armed first one intact.
    std::lock_guard<std::mutex> g(Stan().lock);
    Stan().exe = exe;
    Stan().cmd = cmd;
    Stan().gotowy = true;
    return true;
}

} // namespace velmora
