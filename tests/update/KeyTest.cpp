// A build that trusts an update key (VELMORA_UPDATE_PUBLIC_KEY): the client
// holds that key from the start and, with nothing set at run time, installs a
// release signed with its private half and refuses one changed afterwards.
// The release in tests/data/update/release is signed while building, with
// the private key made for the test run.

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/Utf.h"
#include "platform/net/Signature.h"
#include "support/TestSupport.h"
#include "update/TZuUpdate.h"

#ifdef _WIN32
#include "LoopbackServers.h"
#else
#include "UpdateServers.h"
#endif

namespace velmora {
namespace {

namespace fs = std::filesystem;

const std::u16string kID = u"01-063-00-Velmora";

std::string ReleaseFile(const std::string& name) {
    return test::ReadFileBytes(test::DataFile("update/release/" + name));
}
std::string Manifest() { return ReleaseFile("01-063-00-Velmora.upd"); }
std::string Program() { return ReleaseFile("01-063-00-Velmora/Velmora"); }
std::string Signature() { return test::ReadFileBytes(VELMORA_TEST_RELEASE_SIGNATURE); }

// The base64 text of a PEM key, whatever its line ends and wrapping.
std::string KeyBase64(const std::string& pem) {
    std::string out;
    std::size_t at = 0;
    while (at < pem.size()) {
        std::size_t end = pem.find('\n', at);
        if (end == std::string::npos) end = pem.size();
        const std::string line = pem.substr(at, end - at);
        if (line.find("-----") == std::string::npos) {
            for (char c : line) {
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') out += c;
            }
        }
        at = end + 1;
    }
    return out;
}

// The files (path below the server root -> bytes) on a loopback HTTP server.
#ifdef _WIN32
class ReleaseServer {
public:
    explicit ReleaseServer(const std::map<std::string, std::string>& files) : m_http(Replies(files)) {}
    std::u16string Host() const { return u"127.0.0.1:" + AsciiToU16(std::to_string(m_http.Port())); }

private:
    static std::map<std::string, test::HttpReply> Replies(const std::map<std::string, std::string>& files) {
        std::map<std::string, test::HttpReply> replies;
        for (const auto& [path, bytes] : files) replies["/" + path].body = bytes;
        return replies;
    }
    test::HttpTestServer m_http;
};
#else
class ReleaseServer {
public:
    explicit ReleaseServer(const std::map<std::string, std::string>& files) {
        for (const auto& [path, bytes] : files) {
            const fs::path p = m_servers.Root() / path;
            fs::create_directories(p.parent_path());
            test::WriteFileBytes(p, bytes);
        }
    }
    std::u16string Host() const { return m_servers.HttpHost(); }

private:
    test::UpdateServers m_servers;
};
#endif

TEST(UpdateKey, TheClientHoldsTheConfiguredKeyInOneForm) {
    const TZuUpdate u;
    const std::string& pem = u.KluczPubliczny();
    const std::string configured = test::ReadFileBytes(VELMORA_TEST_UPDATE_PUBLIC_KEY_FILE);
    EXPECT_EQ(KeyBase64(pem), KeyBase64(configured));
    EXPECT_EQ(KeyBase64(pem).size(), 124u);
    // LF line ends and a final one, whatever the file had.
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
    EXPECT_TRUE(pem.ends_with("\n-----END PUBLIC KEY-----\n")) << pem;
    EXPECT_EQ(pem.find('\r'), std::string::npos);

    EXPECT_TRUE(platform::VerifyEcdsaP256Sha256(pem, Manifest(), Signature()));
    std::string changed = Manifest();
    changed[changed.find("1.5.0.0")] = '9';
    EXPECT_FALSE(platform::VerifyEcdsaP256Sha256(pem, changed, Signature()));
}

// An installed Velmora 1.4 and a client configured only for the loopback
// servers: the key is the build's.
class UpdateKeyClient : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        const char* old = std::getenv("TMPDIR");
        oldTmp = old ? old : "";
        fs::create_directories(dir.Path() / "tmp");
        ::setenv("TMPDIR", (dir.Path() / "tmp").c_str(), 1);
#endif
        install = dir.Path() / "Program";
        fs::create_directories(install);
        test::WriteFileBytes(install / "Velmora", "Velmora 1.4.0.12\n");
        u.SetFtpPort(1); // nothing listens: the files come over HTTP
        u.SetTimeOut(3000);
        u.SetSciezkaProgramu(PathToU16(install / "Velmora"));
        u.SetProgramID(kID);
        u.SetParametryProgramu({});
        u.Pliki().Add({u"Velmora", u"1.4.0.12", PathToU16(install / "Velmora")});
    }

    void TearDown() override {
        const std::u16string exe = FinalizatorExe(), cmd = FinalizatorCMD();
        u.AnulujAktualizacje();
        for (const auto& p : u.UpdPliki()) {
            if (!p->PlikTmp.empty()) fs::remove(PathFromU16(p->PlikTmp));
        }
        if (!exe.empty()) fs::remove(PathFromU16(exe));
        if (!cmd.empty()) fs::remove(PathFromU16(cmd));
#ifndef _WIN32
        if (oldTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmp.c_str(), 1);
#endif
    }

    // The release as the publishing tool lays it out for this platform.
    std::unique_ptr<ReleaseServer> Serve(const std::string& manifest) {
        const std::string base = "update/" + Utf16ToUtf8(u.FolderPlatformy()) + Utf16ToUtf8(kID);
        auto server = std::make_unique<ReleaseServer>(std::map<std::string, std::string>{
            {base + ".upd", manifest},
            {base + ".upd.sig", Signature()},
            {base + "/Velmora", Program()},
        });
        u.SetAdresWWW(server->Host());
        return server;
    }

    test::TempDir dir;
    std::string oldTmp;
    fs::path install;
    TZuUpdate u;
};

TEST_F(UpdateKeyClient, InstallsAReleaseSignedWithTheBuildsKey) {
    const auto server = Serve(Manifest());
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK) << Utf16ToUtf8(u.OstatniBlad());
    ASSERT_EQ(u.UpdPliki().size(), 1u);
    EXPECT_EQ(u.UpdPliki()[0]->NowaWersja, u"1.5.0.0");
    ASSERT_TRUE(u.Aktualizuj()) << Utf16ToUtf8(u.OstatniBlad());
    EXPECT_EQ(test::ReadFileBytes(PathFromU16(u.UpdPliki()[0]->PlikTmp)), Program());
    EXPECT_TRUE(FinalizatorGotowy());
}

TEST_F(UpdateKeyClient, RefusesTheReleaseChangedAfterSigning) {
    std::string changed = Manifest();
    changed[changed.find("1.5.0.0")] = '9';
    const auto server = Serve(changed);
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBladPol);
    EXPECT_NE(u.OstatniBlad(), u"");
    EXPECT_FALSE(u.Aktualizuj());
    EXPECT_FALSE(FinalizatorGotowy());
}

} // namespace
} // namespace velmora
