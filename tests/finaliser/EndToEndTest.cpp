// A whole update with the real Updrax: the publishing tool builds a signed
// server folder for version 1.0.0.2 of a small program and its data file;
// version 1.0.0.1 is installed in a folder whose name has a blank and
// Polish letters; the program itself checks, downloads, prepares, starts
// Updrax at its exit and closes slowly; Updrax replaces the files, restarts
// the program and removes itself. Then the update is rolled back, and then
// the same update runs with a download missing.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Publish.h"
#include "base/Utf.h"
#include "platform/net/Signature.h"
#include "support/TestSupport.h"
#include "update/TPlikVer.h"
#include "update/TZuUpdate.h"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ReleaseServers.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::u16string U(const fs::path& p) { return PathToU16(p); }

#ifdef _WIN32
const char* const kProgram = "Program.exe";
const char* const kScriptExtension = ".cmd";
#else
const char* const kProgram = "Program";
const char* const kScriptExtension = ".sh";
#endif

using test::KeyPems;
using test::TempFolder;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (keys.privatePem.empty()) GTEST_SKIP() << "no signing key for this run (VELMORA_TEST_KEY_DIR)";
        fs::create_directories(tmp);
        tempFolder = std::make_unique<TempFolder>(tmp);

        install = dir.Path() / PathFromU16(u"Mój program");
        fs::create_directories(install);
        fs::copy_file(VELMORA_E2E_PROGRAM_OLD, install / kProgram);
        test::WriteFileBytes(install / "dane.txt", "dane 1.0.0.1\n");
        TPlikVer v;
        v.SetWersja(u"PROGRAM", u"1.0.0.1");
        v.SetWersja(u"DANE", u"1.0.0.1");
        v.ZapiszDoPliku(U(install / "Program.puv"));

        const fs::path release = dir / "release";
        fs::create_directories(release);
        fs::copy_file(VELMORA_E2E_PROGRAM_NEW, release / kProgram);
        test::WriteFileBytes(release / "dane.txt", "dane 1.0.0.2\n");
        test::WriteFileBytes(dir / "public.pem", keys.publicPem);

        publish::Options o;
        o.release = release;
#ifdef _WIN32
        o.windowsPaths = true;
#endif
        o.out = servers.Root();
        o.programID = u"01-999-00-Program";
        TZuUpdate probe;
        o.platform = probe.FolderPlatformy();
        if (!o.platform.empty() && o.platform.back() == u'/') o.platform.pop_back();
        o.version = u"1.0.0.2";
        o.ids[kProgram] = u"PROGRAM";
        o.ids["dane.txt"] = u"DANE";
        o.packed.insert(kProgram);
        o.privateKeyPem = keys.privatePem;
        publish::Publish(o);
        servers.Serve();
    }

    // Runs the installed program with a task and waits for it to end.
    void RunProgram(const std::string& action) {
        std::ofstream(log.string() + ".task") << action << "\n"
                                              << Utf16ToUtf8(servers.Host()) << "\n"
                                              << servers.FtpPort() << "\n"
                                              << (dir / "public.pem").string() << "\n"
                                              << 3500 << "\n";
#ifdef _WIN32
        const std::wstring program = (install / kProgram).wstring();
        const std::wstring quoted = L"\"" + program + L"\"", logArg = log.wstring();
        const wchar_t* argv[] = {quoted.c_str(), logArg.c_str(), nullptr};
        const intptr_t status = _wspawnv(_P_WAIT, program.c_str(), argv);
        ASSERT_EQ(status, 0) << Log();
#else
        const std::string program = (install / kProgram).string(), logArg = log.string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), logArg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
#endif
    }

    std::string Log() const { return test::ReadFileBytes(log); }

    // Waits until the log has `line` and Updrax has left the temp folder.
    void WaitForFinaliser(const std::string& line) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            bool left = true;
            for (const auto& e : fs::directory_iterator(tmp)) {
                const std::string ext = e.path().extension().string();
                if (ext == ".exe" || ext == kScriptExtension) left = false;
            }
            if (left && fs::exists(log) && Log().find(line) != std::string::npos) return;
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "no " << line << " in:\n" << Log();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string Installed(const std::string& name) const { return test::ReadFileBytes(install / name); }
    std::string Version(const std::string& id) const {
        TPlikVer v;
        v.CzytajZPliku(U(install / "Program.puv"));
        return Utf16ToUtf8(v.GetWersja(Utf8ToUtf16(id)));
    }

    TempDir dir;
    fs::path tmp = dir / "tmp";
    std::unique_ptr<TempFolder> tempFolder;
    fs::path install;
    fs::path log = dir / "program.log";
    test::ReleaseServers servers;
    KeyPems keys = test::TestKeys();
};

TEST_F(EndToEnd, UpdateRollbackAndAMissingDownload) {
    const std::string oldProgram = Installed(kProgram);
    const std::string newProgram = test::ReadFileBytes(VELMORA_E2E_PROGRAM_NEW);
    ASSERT_NE(oldProgram, newProgram);

    // The update.
    RunProgram("update");
    WaitForFinaliser("start 1.0.0.2 dane 1.0.0.2");
    const std::string first = Log();
    // Velmora's copy of Updrax is the Updrax of this build.
    EXPECT_NE(first.find("finaliser " + platform::Sha256Hex(test::ReadFileBytes(VELMORA_UPDRAX_EXE))),
              std::string::npos)
        << first;
    // Nothing was touched while the program was still closing.
    EXPECT_NE(first.find("closed intact"), std::string::npos) << first;
    EXPECT_LT(first.find("closed intact"), first.find("start 1.0.0.2")) << first;
    EXPECT_EQ(Installed(kProgram), newProgram);
    EXPECT_EQ(Installed(std::string(kProgram) + ".OLD"), oldProgram);
    EXPECT_EQ(Installed("dane.txt"), "dane 1.0.0.2\n");
    EXPECT_EQ(Installed("dane.txt.OLD"), "dane 1.0.0.1\n");
    EXPECT_EQ(Version("PROGRAM"), "1.0.0.2");
    EXPECT_EQ(Version("DANE"), "1.0.0.2");
    EXPECT_TRUE(fs::exists(install / "Program.puv.OLD"));
    EXPECT_TRUE(fs::exists(install / "Program.puu"));
    // Nothing is left in the temp folder.
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();

    // The rollback, started by the new version.
    fs::remove(log);
    RunProgram("rollback");
    WaitForFinaliser("start 1.0.0.1 dane 1.0.0.1");
    EXPECT_EQ(Installed(kProgram), oldProgram);
    EXPECT_EQ(Installed("dane.txt"), "dane 1.0.0.1\n");
    EXPECT_EQ(Version("PROGRAM"), "1.0.0.1");
    EXPECT_FALSE(fs::exists(install / (std::string(kProgram) + ".OLD")));
    EXPECT_FALSE(fs::exists(install / "dane.txt.OLD"));
    EXPECT_FALSE(fs::exists(install / "Program.puu"));
    EXPECT_TRUE(fs::is_empty(tmp));

    // The update again, its data file's download lost: nothing changes and
    // the old program starts again.
    fs::remove(log);
    RunProgram("update-drop");
    WaitForFinaliser("start 1.0.0.1 dane 1.0.0.1");
    EXPECT_EQ(Installed(kProgram), oldProgram);
    EXPECT_EQ(Installed("dane.txt"), "dane 1.0.0.1\n");
    EXPECT_EQ(Version("PROGRAM"), "1.0.0.1");
    EXPECT_EQ(Version("DANE"), "1.0.0.1");
    EXPECT_FALSE(fs::exists(install / (std::string(kProgram) + ".OLD")));
    EXPECT_FALSE(fs::exists(install / "dane.txt.OLD"));
    EXPECT_FALSE(fs::exists(install / "Program.puv.OLD"));
}

} // namespace
} // namespace velmora
