// The update client against servers that stay silent, never stop talking,
// lie about lengths, redirect forever or serve what the signed manifest does
// not describe: every check and download ends in bounded time with its
// defined result, Przerwij ends every wait within 200 ms, and nothing is left
// in the temp folder.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostileServer.h"
#ifndef _WIN32
#include "UpdateServers.h"
#endif
#include "base/Utf.h"
#include "platform/net/Signature.h"
#include "platform/net/Signing.h"
#include "support/TestSupport.h"
#include "update/TZuUpdate.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::Trasa;
using test::Zachowanie;

const std::string kManifest = "/update/01-063-00-Velmora.upd";
const std::string kPlik = "/update/01-063-00-Velmora/Dane.bin";
const std::string kPack = kPlik + ".pack";
const std::string kZmiany = "/update/01-063-00-Velmora/zmiany.txt";
// Waits in connect, before any request.
const std::string kPolaczenie = "(connect)";

std::u16string U(const fs::path& p) { return PathToU16(p); }

std::string Spakuj(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 9);
    out.resize(size);
    return out;
}

// A key pair for the run. The Windows build has no key generator of its own:
// the test stage makes one (scripts/make-test-key) and names its folder;
// without it the keys stay empty and the tests skip.
struct Klucze {
    std::string prywatny;
    std::string publiczny;
};
const Klucze& Klucz() {
    static const Klucze k = [] {
#ifdef _WIN32
        const char* folder = std::getenv("VELMORA_TEST_KEY_DIR");
        if (!folder || !*folder) return Klucze{};
        return Klucze{test::ReadFileBytes(fs::path(folder) / "private.pem"),
                      test::ReadFileBytes(fs::path(folder) / "public.pem")};
#else
        const test::KeyPair pair = test::MakeKeyPair();
        return Klucze{pair.privatePem, pair.publicPem};
#endif
    }();
    return k;
}

// What the server holds for one case: the manifest (signed when it is served
// whole), the file and its change log.
struct Wydanie {
    std::string zawartosc = std::string(20000, 'v'); // the file as installed
    bool pack = false;
    std::string dwnlSize; // empty: the size of what is served
    std::string rozpSize; // empty: the true inflated size (packs)
    Trasa manifest{};     // body filled in unless given
    Trasa plik{};         // body filled in unless given
    Trasa sonda{Zachowanie::Plik, "witaj"};
    Trasa podpis{}; // body filled in unless given
    std::optional<Trasa> zmiany;
    bool zatkany = false; // the host's port takes no connection

    std::map<std::string, Trasa> Trasy() const {
        const std::string serwowany = pack ? Spakuj(zawartosc) : zawartosc;
        const std::string item =
            "<item><PlikID>Dane.bin</PlikID><Wersja>2.0.0.0</Wersja><Adres>Dane.bin</Adres><Pack>" +
            std::string(pack ? "T" : "F") + "</Pack><PlikPath>Dane.bin</PlikPath><DwnlSize>" +
            (dwnlSize.empty() ? std::to_string(serwowany.size()) : dwnlSize) + "</DwnlSize>" +
            (zmiany ? "<ChangeLog>zmiany.txt</ChangeLog>" : "") + "<SHA256>" + platform::Sha256Hex(zawartosc) +
            "</SHA256>" +
            (pack && rozpSize != "absent"
                 ? "<RozpSize>" + (rozpSize.empty() ? std::to_string(zawartosc.size()) : rozpSize) + "</RozpSize>"
                 : "") +
            "</item>";
        const std::string tresc =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DaneUpdate><Info><ProgramID>"
            "01-063-00-Velmora</ProgramID></Info><Pliki><items>" +
            item + "</items></Pliki></DaneUpdate>";
        std::map<std::string, Trasa> t;
        t["/"] = sonda;
        t[kManifest] = manifest;
        if (t[kManifest].body.empty()) t[kManifest].body = tresc;
        t[kManifest + ".sig"] = podpis;
        if (t[kManifest + ".sig"].body.empty())
            t[kManifest + ".sig"].body = platform::SignEcdsaP256Sha256(Klucz().prywatny, tresc).value_or("");
        t[pack ? kPack : kPlik] = plik;
        if (t[pack ? kPack : kPlik].body.empty()) t[pack ? kPack : kPlik].body = serwowany;
        if (zmiany) t[kZmiany] = *zmiany;
        return t;
    }
};

struct Przypadek {
    const char* nazwa;
    Wydanie wydanie;
    TSprawdzResult sprawdzenie; // the check's result when nobody interrupts
    bool pobieranie;            // Aktualizuj follows the check (and must fail)
    std::string czeka;          // the request the client hangs on; empty: none
};

Trasa T(Zachowanie z, std::string body = {}) { return Trasa{z, std::move(body)}; }

std::vector<Przypadek> Przypadki() {
    std::vector<Przypadek> p;
    auto dodaj = [&](const char* nazwa, TSprawdzResult r, bool pobieranie, std::string czeka, auto zmien) {
        Przypadek c{nazwa, Wydanie{}, r, pobieranie, std::move(czeka)};
        zmien(c.wydanie);
        p.push_back(std::move(c));
    };
    dodaj("connection never established", srBladPol, false, kPolaczenie, [](Wydanie& w) { w.zatkany = true; });
    // The probe only delays the check; its silence costs one TimeOut.
    dodaj("probe silent", srOK, false, "/", [](Wydanie& w) { w.sonda = T(Zachowanie::Cisza); });
    dodaj("probe endless", srOK, false, "", [](Wydanie& w) { w.sonda = T(Zachowanie::BezKonca); });
    dodaj("manifest silent", srBladPol, false, kManifest, [](Wydanie& w) { w.manifest = T(Zachowanie::Cisza); });
    dodaj("manifest headers only", srBladPol, false, kManifest,
          [](Wydanie& w) { w.manifest = T(Zachowanie::TylkoNaglowki); });
    dodaj("manifest endless", srBladPol, false, "", [](Wydanie& w) { w.manifest = T(Zachowanie::BezKonca); });
    dodaj("manifest with endless headers", srBladPol, false, "",
          [](Wydanie& w) { w.manifest = T(Zachowanie::NaglowkiBezKonca); });
    dodaj("manifest error with an endless body", srBladPol, false, "",
          [](Wydanie& w) { w.manifest = T(Zachowanie::BladBezKonca); });
    dodaj("manifest redirected forever", srBladPol, false, "",
          [](Wydanie& w) { w.manifest = T(Zachowanie::PrzekierujWKolo); });
    dodaj("manifest with a negative size", srBladPol, false, "", [](Wydanie& w) { w.dwnlSize = "-5"; });
    dodaj("manifest with a size that is no number", srBladPol, false, "", [](Wydanie& w) { w.dwnlSize = "12abc"; });
    dodaj("pack without inflated size", srBladPol, false, "", [](Wydanie& w) {
        w.pack = true;
        w.rozpSize = "absent";
    });
    dodaj("signature silent", srBladPol, false, kManifest + ".sig",
          [](Wydanie& w) { w.podpis = T(Zachowanie::TylkoNaglowki); });
    dodaj("signature endless", srBladPol, false, "", [](Wydanie& w) { w.podpis = T(Zachowanie::BezKonca); });
    dodaj("change log silent", srOK, false, kZmiany, [](Wydanie& w) { w.zmiany = T(Zachowanie::Cisza); });
    dodaj("change log endless", srOK, false, "", [](Wydanie& w) { w.zmiany = T(Zachowanie::BezKonca); });
    dodaj("file silent", srOK, true, kPlik, [](Wydanie& w) { w.plik = T(Zachowanie::Cisza); });
    dodaj("file headers only", srOK, true, kPlik, [](Wydanie& w) { w.plik = T(Zachowanie::TylkoNaglowki); });
    dodaj("file endless", srOK, true, "", [](Wydanie& w) { w.plik = T(Zachowanie::BezKonca); });
    dodaj("file longer than the manifest says", srOK, true, "", [](Wydanie& w) { w.dwnlSize = "1000"; });
    dodaj("file longer than its Content-Length", srOK, true, "",
          [](Wydanie& w) { w.plik = T(Zachowanie::DluzszyNizPodano, w.zawartosc); });
    dodaj("file redirected forever", srOK, true, "", [](Wydanie& w) { w.plik = T(Zachowanie::PrzekierujWKolo); });
    dodaj("pack inflating 100 times its declared size", srOK, true, "", [](Wydanie& w) {
        w.zawartosc = std::string(1000000, 'z');
        w.pack = true;
        w.rozpSize = "10000";
    });
    return p;
}

// Points the temp folder at `dir` for one test; the destructor restores it.
class WlasnyTemp {
public:
    explicit WlasnyTemp(const fs::path& dir) {
        fs::create_directories(dir);
#ifdef _WIN32
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            const wchar_t* old = _wgetenv(name);
            m_stare.emplace_back(name, old ? old : L"");
            _wputenv_s(name, dir.wstring().c_str());
        }
#else
        const char* old = std::getenv("TMPDIR");
        m_stare = old ? old : "";
        ::setenv("TMPDIR", dir.c_str(), 1);
#endif
    }
    ~WlasnyTemp() {
#ifdef _WIN32
        for (const auto& [name, value] : m_stare) _wputenv_s(name.c_str(), value.c_str());
#else
        if (m_stare.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", m_stare.c_str(), 1);
#endif
    }

private:
#ifdef _WIN32
    std::vector<std::pair<std::wstring, std::wstring>> m_stare;
#else
    std::string m_stare;
#endif
};

void PrintTo(const Przypadek& c, std::ostream* os) { *os << c.nazwa; }

class Hostile : public ::testing::TestWithParam<Przypadek> {
protected:
    void SetUp() override {
        if (Klucz().prywatny.empty()) GTEST_SKIP() << "no signing key for this run (VELMORA_TEST_KEY_DIR)";
        fs::create_directories(dir.Path() / "app");
    }

    // A client of the server, for a program whose Dane.bin is at 1.0.0.0.
    void Skonfiguruj(TZuUpdate& u, const test::HostileServer& s, int timeOut) {
        u.SetAdresWWW(GetParam().wydanie.zatkany ? zatkany.Host() : s.Host());
        u.SetFtpPort(1); // nothing listens: FTP is refused at once, HTTP follows
        u.SetTimeOut(timeOut);
        u.SetKluczPubliczny(Klucz().publiczny);
        u.SetSciezkaProgramu(U(dir.Path() / "app" / "Velmora"));
        u.SetFolderPlatformy(u"");
        u.SetProgramID(u"01-063-00-Velmora");
        u.Pliki().Add({u"Dane.bin", u"1.0.0.0", U(dir.Path() / "app" / "Dane.bin")});
    }

    std::vector<std::string> WTemp() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir.Path() / "tmp")) out.push_back(e.path().string());
        return out;
    }

    test::TempDir dir;
    WlasnyTemp temp{dir.Path() / "tmp"};
    test::ZatkanyPort zatkany;
};

TEST_P(Hostile, EndsInBoundedTimeWithItsResultAndLeavesNothing) {
    const Przypadek& c = GetParam();
    test::HostileServer s(c.wydanie.Trasy());
    TZuUpdate u;
    Skonfiguruj(u, s, 1000);

    const auto t0 = steady_clock::now();
    EXPECT_EQ(u.SprawdzAktualizacje(true), c.sprawdzenie);
    if (c.sprawdzenie == srOK) {
        EXPECT_EQ(u.UpdPliki().size(), 1u);
    }
    if (c.wydanie.zmiany) {
        EXPECT_TRUE(u.UpdPliki().at(0)->ListaZmian.empty());
    }
    if (c.pobieranie) {
        EXPECT_FALSE(u.Aktualizuj());
    }
    const auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    // At most one silence limit per hanging request, with room for slow
    // sanitizer builds.
    EXPECT_LT(ms, 6000) << c.nazwa;
    EXPECT_EQ(WTemp(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir.Path() / "app" / "Dane.bin"));
}

// The cases where the client waits on a silent server.
class HostileWait : public Hostile {};

TEST_P(HostileWait, PrzerwijEndsEveryWaitWithin200Ms) {
    const Przypadek& c = GetParam();
    test::HostileServer s(c.wydanie.Trasy());
    TZuUpdate u;
    // The main window's limit: only Przerwij can end these waits this soon.
    Skonfiguruj(u, s, 5000);
    if (c.pobieranie) {
        ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    }

    auto wynik = std::async(std::launch::async, [&] {
        return c.pobieranie ? (u.Aktualizuj() ? -1 : srPrzerwano) : static_cast<int>(u.SprawdzAktualizacje(true));
    });
    if (c.czeka != kPolaczenie) {
        ASSERT_TRUE(s.Zapytano(c.czeka, seconds(10))) << c.nazwa;
    }
    std::this_thread::sleep_for(milliseconds(300)); // the client is waiting now
    const auto t0 = steady_clock::now();
    u.Przerwij();
    ASSERT_EQ(wynik.wait_for(seconds(10)), std::future_status::ready);
    const auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_EQ(wynik.get(), srPrzerwano);
    EXPECT_TRUE(u.Przerwano());
    EXPECT_LT(ms, 200) << c.nazwa;
    std::cout << "[ interrupt ] " << c.nazwa << ": " << ms << " ms\n";
    EXPECT_EQ(WTemp(), std::vector<std::string>{});
}

std::string Nazwa(const ::testing::TestParamInfo<Przypadek>& info) {
    std::string out;
    for (const char* p = info.param.nazwa; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return out;
}

std::vector<Przypadek> Czekajace() {
    std::vector<Przypadek> out;
    for (Przypadek& c : Przypadki()) {
        if (!c.czeka.empty()) out.push_back(std::move(c));
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Servers, Hostile, ::testing::ValuesIn(Przypadki()), Nazwa);
INSTANTIATE_TEST_SUITE_P(Servers, HostileWait, ::testing::ValuesIn(Czekajace()), Nazwa);

// The setup itself installs what an honest server serves, so the failures
// above are the server's doing.
TEST(HostileControl, AnHonestServerIsInstalledFrom) {
    if (Klucz().prywatny.empty()) GTEST_SKIP() << "no signing key for this run (VELMORA_TEST_KEY_DIR)";
    test::TempDir dir;
    WlasnyTemp temp(dir.Path() / "tmp");
    for (const bool pack : {false, true}) {
        Wydanie w;
        w.pack = pack;
        test::HostileServer s(w.Trasy());
        TZuUpdate u;
        u.SetAdresWWW(s.Host());
        u.SetFtpPort(1);
        u.SetTimeOut(1000);
        u.SetKluczPubliczny(Klucz().publiczny);
        u.SetSciezkaProgramu(U(dir.Path() / "Velmora"));
        u.SetFolderPlatformy(u"");
        u.SetProgramID(u"01-063-00-Velmora");
        u.Pliki().Add({u"Dane.bin", u"1.0.0.0", U(dir.Path() / "Dane.bin")});
        ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
        ASSERT_TRUE(u.Aktualizuj()) << Utf16ToUtf8(u.OstatniBlad());
        EXPECT_EQ(test::ReadFileBytes(PathFromU16(u.UpdPliki().at(0)->PlikTmp)), w.zawartosc);
        u.AnulujAktualizacje();
    }
}

} // namespace
} // namespace velmora
