#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/Transfer.h"
#include "update/FinaliserHandOff.h"
#include "update/TDaneUpdate.h"
#include "update/TPlikVer.h"
#include "update/Updrax_Data.h"

// The update client: asks the update server whether a newer release exists,
// selects the files to fetch and their change logs, downloads them into the
// temp folder (each through a DownloadSink), and prepares the command list
// that the finaliser Updrax carries out when the program exits (also for
// rolling the last update back; the hand-off is FinaliserHandOff).
//
// Downloaded code is never installed unchecked: every manifest must carry a
// valid detached signature (manifest name + ".sig", ECDSA P-256 over the
// manifest's bytes) made with the key whose public half is KluczPubliczny,
// and every downloaded file must match the SHA-256 its manifest entry names.
// Without a public key the client can check but refuses to install.

namespace velmora {

// Splits at every `separator`; empty pieces are kept ("1..2" gives "1", "",
// "2"); an empty text gives no pieces.
std::vector<std::u16string> PodzielTekst(std::u16string_view text, char16_t separator);
// Drops everything up to and including "://", then one trailing "/".
std::u16string OczyscHost(std::u16string_view text);
// Four dotted numbers, right-aligned ("2.1" gives "0.0.2.1"); a part that is
// no decimal integer counts as 0. Of a text with more than four parts only
// the last four count.
std::u16string NormalizujWersje(std::u16string_view text);
// Is version A newer than version B. Versions of more than four parts are
// compared on all their parts, right-aligned like four-part ones.
bool JestNowsza(std::u16string_view A, std::u16string_view B);

// Remembers the last redirect of an HTTP request (the last one wins).
class THTTP_RedTmp : public platform::TransferProgress {
public:
    void OnRedirect(std::u16string_view dest) override { m_LastHost.assign(dest); }
    bool LastHost_Empty() const { return m_LastHost.empty(); }
    // The last redirect's target cleaned by OczyscHost.
    std::u16string LastHost_Get() const { return OczyscHost(m_LastHost); }

private:
    std::u16string m_LastHost;
};

enum TSprawdzResult { srOK = 0, srUkryta = 1, srBladPol = 2, srBrak = 3, srPrzerwano = 4 };
enum TDownloadingFilePos { fpBegin = 0, fpDownloading = 1, fpEnd = 2, fpEndError = 3 };

struct TDownloadingFileInfo {
    std::u16string Nazwa;
    std::int32_t Nr = 0;
    std::int32_t NrMax = 0;
    std::int32_t Pos = 0;
    std::int32_t Max = 0;
};

// One file selected for download.
class TUpdPlik {
public:
    std::u16string Sciezka; // local destination
    std::u16string Adres;   // on the server, with ".pack" for packed files
    std::u16string PlikTmp; // the downloaded (inflated) file
    bool Pack = false;
    std::int32_t DwnlSize = 0;
    std::u16string StaraWersja;
    std::u16string NowaWersja;
    std::u16string PlikID;
    std::vector<std::u16string> ListaZmian;
    std::u16string SHA256;      // expected digest of the installed bytes
    std::int64_t RozpSize = -1; // a pack's inflated size; -1: not given
};

using TUpdPliki = std::vector<std::unique_ptr<TUpdPlik>>;

class TZuUpdate;
using TOnGetFile =
    std::function<void(TZuUpdate& Sender, const TDownloadingFileInfo& PlikInfo, TDownloadingFilePos Pos)>;
using TOnSetCMDExeParam =
    std::function<void(TZuUpdate& Sender, std::u16string& sExe, std::u16string& sParams, bool PrzywracanieOLD)>;
using TOnBuildCMD =
    std::function<void(TZuUpdate& Sender, TUpdrax_Data& dataUPD, bool& AnulujAktualizacje, bool PrzywracanieOLD)>;

class TZuUpdate {
public:
    TZuUpdate();
    ~TZuUpdate();
    TZuUpdate(const TZuUpdate&) = delete;
    TZuUpdate& operator=(const TZuUpdate&) = delete;

    // --- properties ---
    TPlikiInfo& Pliki() { return m_PlikiInfo; }
    const TUpdPliki& UpdPliki() const { return m_UpdPliki; }
    TPlikVer& PlikVer() { return m_PlikVer; }

    const std::u16string& ProgramID() const { return m_ProgramID; }
    // Ignored while ProgramID_Auto is on: the program identity is taken.
    void SetProgramID(std::u16string_view value);
    bool ProgramID_Auto() const { return m_ProgramID_Auto; }
    void SetProgramID_Auto(bool value);

    int TimeOut() const { return m_TimeOut; }
    void SetTimeOut(int ms) { m_TimeOut = ms; }
    bool KopiaZrob() const { return m_KopiaZrob; }
    void SetKopiaZrob(bool v) { m_KopiaZrob = v; }
    const std::u16string& KopiaStr() const { return m_KopiaStr; }
    void SetKopiaStr(std::u16string_view v) { m_KopiaStr.assign(v); }
    bool PobierzBraki() const { return m_PobierzBraki; }
    void SetPobierzBraki(bool v) { m_PobierzBraki = v; }
    bool CMDDodajParams() const { return m_CMDDodajParams; }
    void SetCMDDodajParams(bool v) { m_CMDDodajParams = v; }
    const std::u16string& PlikiVerExt() const { return m_PlikiVerExt; }
    void SetPlikiVerExt(std::u16string_view v) { m_PlikiVerExt.assign(v); }
    const std::u16string& PlikiAktBackExt() const { return m_PlikiAktBackExt; }
    void SetPlikiAktBackExt(std::u16string_view v) { m_PlikiAktBackExt.assign(v); }
    const std::u16string& UkryjUpdData() const { return m_UkryjUpdData; }
    void SetUkryjUpdData(std::u16string_view v) { m_UkryjUpdData.assign(v); }
    const std::u16string& RealHost() const { return m_RealHost; }
    void SetRealHost(std::u16string_view v) { m_RealHost = OczyscHost(v); }

    // The maker's web address (host name, no scheme): the fixed entry point
    // whose redirects lead to the update server. Default: the build setting.
    const std::u16string& AdresWWW() const { return m_AdresWWW; }
    void SetAdresWWW(std::u16string_view v) { m_AdresWWW.assign(v); }
    // Port of the FTP server on RealHost's host (21).
    unsigned FtpPort() const { return m_FtpPort; }
    void SetFtpPort(unsigned port) { m_FtpPort = port; }
    // PEM public key that signs the manifests. Default: the build setting
    // (may be empty: then nothing is installed).
    const std::string& KluczPubliczny() const { return m_KluczPubliczny; }
    void SetKluczPubliczny(std::string_view pem) { m_KluczPubliczny.assign(pem); }
    // Full path of the running program (default: the executable's).
    const std::u16string& SciezkaProgramu() const { return m_SciezkaProgramu; }
    void SetSciezkaProgramu(std::u16string_view v) { m_SciezkaProgramu.assign(v); }
    // The parameters passed on at restart (default: UstawParametryProgramu's).
    const std::vector<std::u16string>& ParametryProgramu() const { return m_ParametryProgramu; }
    void SetParametryProgramu(std::vector<std::u16string> v) { m_ParametryProgramu = std::move(v); }
    // The server folder of this platform's binaries below "/update/", with a
    // trailing "/": empty on Windows, e.g. "linux-x86_64/" elsewhere.
    const std::u16string& FolderPlatformy() const { return m_FolderPlatformy; }
    void SetFolderPlatformy(std::u16string_view v) { m_FolderPlatformy.assign(v); }
    // Why the last check or download failed, in words for the user; empty
    // when there is nothing to say.
    const std::u16string& OstatniBlad() const { return m_OstatniBlad; }

    TOnGetFile OnGetFile;
    TOnSetCMDExeParam OnSetCMDExeParam;
    TOnBuildCMD OnBuildCMD;

    // --- operations ---
    TSprawdzResult SprawdzAktualizacje(bool PobierzListyZmian);
    bool Aktualizuj();
    // Safe from another thread. Whatever the running operation waits for
    // (a connection, an answer, the next data) ends at once; the operation
    // also looks at the flag before each request and after each file.
    void Przerwij() {
        m_Przerwano = true;
        m_Przerwanie.Cancel();
    }
    bool Przerwano() const { return m_Przerwano; }
    // One user at a time: whoever runs operations on the client (the update
    // dialog for its whole run, the periodic check for a check and the
    // download after it) holds it for that time, so that no two operations
    // ever overlap. The operations do not take it themselves, which lets a
    // holder run several in a row. Zajmij never waits: false while held.
    bool Zajmij() {
        bool wolny = false;
        return m_Zajety.compare_exchange_strong(wolny, true, std::memory_order_acquire);
    }
    void Zwolnij() { m_Zajety.store(false, std::memory_order_release); }
    bool Zajety() const { return m_Zajety.load(std::memory_order_acquire); }
    void AnulujAktualizacje();
    // The sum of DwnlSize over UpdPliki.
    std::int64_t PodajWielkoscDoPobrania() const;
    bool AktualizacjaBack_Mozna() const;
    bool AktualizacjaBack_Wykonaj();
    std::u16string HostFtp() const { return m_RealHost; }
    std::u16string URI() const;
    std::u16string NazwaPlikuVer() const;
    std::u16string NazwaPlikuAktBack() const;

    // --- steps, public for the dialog and the tests ---
    void UstalRealnyHost();
    void BudujListeDoPobrania(TDaneUpdate& manifest);
    bool JestUkryta(const TDaneUpdate& manifest);
    void ZapamietajWersjeUkryte();
    bool PrzygotujCMD(bool PrzywracanieOLD);
    // Fills entry.ListaZmian from a change-log file's bytes.
    static void CzytajListeZmian(TUpdPlik& entry, std::string_view buffer);

private:
    class PostepPobierania;
    void PobierzListyZmianPlikow(TDaneUpdate& manifest, platform::HttpClient& client, std::u16string_view base);
    // Starts an operation: no interrupt request pending.
    void ZacznijOperacje();
    platform::TransferSettings Ustawienia() const;
    bool PobierzPliki();
    // Does a downloaded file's digest match its signed manifest entry.
    bool SkrotZgodny(const TUpdPlik& plik, std::string_view skrot);
    void ZglosPlik(TDownloadingFilePos pos);
    std::u16string FolderProgramu() const;

    TPlikiInfo m_PlikiInfo;
    TUpdPliki m_UpdPliki;
    TPlikVer m_PlikVer;
    std::u16string m_ProgramID;
    bool m_ProgramID_Auto = false;
    TDownloadingFileInfo m_DownloadFileInfo;
    std::atomic<bool> m_Przerwano{false};
    std::atomic<bool> m_Zajety{false};
    // Ends the waits of every transfer of the running operation.
    mutable platform::TransferCancel m_Przerwanie;
    int m_TimeOut = 5000;
    bool m_KopiaZrob = true;
    std::u16string m_KopiaStr = u".OLD";
    bool m_PobierzBraki = true;
    bool m_CMDDodajParams = true;
    std::uint32_t m_AktPlik_Size = 0;
    std::u16string m_PlikiVerExt = u".puv";
    std::u16string m_PlikiAktBackExt = u".puu";
    std::u16string m_UkryjUpdData;
    std::u16string m_RealHost;

    std::u16string m_AdresWWW;
    unsigned m_FtpPort = 21;
    std::string m_KluczPubliczny;
    std::u16string m_SciezkaProgramu;
    std::vector<std::u16string> m_ParametryProgramu;
    std::u16string m_FolderPlatformy;
    std::u16string m_OstatniBlad;
    // The selection came from manifests whose signatures were verified.
    bool m_WyborPodpisany = false;
};

// Holds a client (TZuUpdate::Zajmij) until it is released or goes; it may
// move to another thread, so one holder can hand the client to the next.
class TZajecieUpdate {
public:
    TZajecieUpdate() = default;
    // Takes the client when it is free; tell by the bool.
    explicit TZajecieUpdate(TZuUpdate& u) : m_u(u.Zajmij() ? &u : nullptr) {}
    TZajecieUpdate(TZajecieUpdate&& o) noexcept : m_u(std::exchange(o.m_u, nullptr)) {}
    TZajecieUpdate& operator=(TZajecieUpdate&& o) noexcept {
        if (this != &o) {
            Zwolnij();
            m_u = std::exchange(o.m_u, nullptr);
        }
        return *this;
    }
    TZajecieUpdate(const TZajecieUpdate&) = delete;
    TZajecieUpdate& operator=(const TZajecieUpdate&) = delete;
    ~TZajecieUpdate() { Zwolnij(); }

    explicit operator bool() const { return m_u != nullptr; }
    void Zwolnij() {
        if (m_u) std::exchange(m_u, nullptr)->Zwolnij();
    }

private:
    TZuUpdate* m_u = nullptr;
};

} // namespace velmora
