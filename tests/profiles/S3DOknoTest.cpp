// Simplify3D detection: the per-window test, and the whole question asked of
// a real X server (a private Xvfb) and of the process list.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/Utf.h"
#include "profiles/sp_S3DOkno.h"
#include "support/TestSupport.h"

// Checks how a running Simplify3D is detected, in three steps: the window criteria on hand-made
// entries, the name prefix on hand-made process lists, and S3DPracuje as a whole. The whole
// question is first asked against a private Xvfb shared by the suite, where each test creates
// windows over its own connection and the code under test finds the server through DISPLAY. It is
// then asked with DISPLAY unset, where a renamed copy of sleep plays the program. Windows must
// have reached the server before the question is asked, so the fixture's helpers end with a round
// trip.
extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The return value is the opposite of the match: a hit sets the flag and returns false, a miss
// returns true and leaves the flag alone. Each row therefore expects the two to differ.
TEST(SzukajOknaS3D, Criteria) {
    struct Case {
        const char16_t* klasa;
        const char16_t* instancja;
        const char16_t* tytul;
        bool s3d;
    };
    // The title must begin with all ten letters, so "Simplify3" and "My Simplify3D" both miss. The
    // Qt class has to match in full, as the row with a trailing X shows. Outside Windows the class
    // or the instance may also begin with Simplify3D, while on Windows that class is refused.
    const std::vector<Case> cases = {
        {u"QT5QWINDOWICON", u"", u"Simplify3D", true},
        {u"Qt5QWindowIcon", u"", u"Simplify3D (Licensed to Jan) 4.1.2", true},
        {u"qt5qwindowicon", u"", u"SIMPLIFY3D", true},
        {u"Qt5QWindowIcon", u"", u"Simplify3", false},
        {u"Qt5QWindowIcon", u"", u"My Simplify3D", false},
        {u"Qt5QWindowIcon", u"", u"", false},
        {u"Gedit", u"gedit", u"Simplify3D", false},
        {u"Qt5QWindowIconX", u"", u"Simplify3D", false},
        // Non-ASCII letters are not upper-cased.
        {u"Qt5QWindowIcon", u"", u"Simplify3\u1E0B", false},
#ifndef _WIN32
        {u"Simplify3D", u"simplify3d", u"Simplify3D", true},
        {u"Other", u"Simplify3D-4.1", u"simplify3d - part.stl", true},
        {u"Other", u"Qt5QWindowIcon", u"Simplify3D", true},
        {u"Simplify3", u"", u"Simplify3D", false},
#else
        {u"Simplify3D", u"", u"Simplify3D", false},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(std::u16string(c.klasa) + u" / " + c.tytul));
        platform::WindowEntry okno{c.klasa, c.instancja, c.tytul, false};
        bool wynik = false;
        EXPECT_EQ(SzukajOknaS3D(okno, &wynik), !c.s3d);
        EXPECT_EQ(wynik, c.s3d);
    }
    // A match never clears an earlier result.
    bool wynik = true;
    EXPECT_TRUE(SzukajOknaS3D({u"x", u"", u"y", true}, &wynik));
    EXPECT_TRUE(wynik);
}

// One matching entry is enough, and it has to match at its start, ignoring case:
// "simplify3d-4.1.2.AppImage" counts and "xSimplify3D" does not. An empty list means not running.
TEST(S3DWsrodProcesow, ExecutableNamePrefix) {
    EXPECT_TRUE(S3DWsrodProcesow({u"bash", u"Simplify3D"}));
    EXPECT_TRUE(S3DWsrodProcesow({u"simplify3d-4.1.2.AppImage"}));
    EXPECT_FALSE(S3DWsrodProcesow({u"bash", u"Simplify3", u"xSimplify3D"}));
    EXPECT_FALSE(S3DWsrodProcesow({}));
}

// ---------------------------------------------------------------------------
// A private X server

class ScopedEnv {
public:
    // The old value is copied into a string because the pointer from getenv may stop being valid
    // once the environment changes. A null value removes the variable, which is not the same as
    // setting it to empty text.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // An empty m_old means that the variable did not exist before, so it is removed again and not
    // left behind as an empty one.
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The string literals passed
    // here do.
    const char* m_name;
    std::optional<std::string> m_old;
};

bool FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The end is included so that the last piece is tried before the loop stops. With
    // "/usr/bin:/bin" (13 characters) the pieces start at 0 and 9, and then start becomes 14 and
    // the loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// One server serves the whole suite, while each test has its own connection. Any failure to start
// leaves s_display empty, which SetUp turns into a skip, so a machine without Xvfb does not fail
// the suite.
class XvfbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!FindProgram("Xvfb")) return;
        // Xvfb picks a free display itself and reports it on -displayfd once
        // it accepts connections.
        int fds[2];
        if (pipe(fds) != 0) return;
        // The descriptor keeps its number across exec because pipe sets no close-on-exec flag, so
        // the child can be told the number as text.
        std::string fdText = std::to_string(fds[1]);
        // -noreset: the detection under test opens and closes connections
        // of its own, and the server must not reset when the last one goes.
        std::vector<std::string> args = {"Xvfb",     "-displayfd", fdText, "-nolisten", "tcp",
                                         "-noreset", "-screen",    "0",    "320x240x24"};
        std::vector<char*> argv;
        // These pointers lead into the strings of args, so args must not change or go away before
        // the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Neither output may stay tied to ctest's pipe: a server outliving a
        // crashed test would otherwise keep ctest waiting.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // After a failed spawn the pid has no defined value. Zero keeps the read loop and
        // StopServer away from it.
        if (posix_spawnp(&s_pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) s_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        // Our copy of the write end has to go before the read. While it is open, a server that
        // exits without reporting would never produce end of file, and the loop below would wait
        // forever.
        close(fds[1]);
        std::string number;
        char ch;
        while (s_pid && read(fds[0], &ch, 1) == 1 && ch != '\n') number.push_back(ch);
        close(fds[0]);
        // End of file without a digit means that the server gave up. It is still our child and has
        // to be reaped. A report of "99" would give the display ":99".
        if (number.empty()) {
            StopServer();
            return;
        }
        s_display = ":" + number;
    }

    static void TearDownTestSuite() { StopServer(); }

    // Runs after a failed start as well as at the end of the suite. Clearing the pid makes a
    // second call do nothing, so a number that the system has given to another process is never
    // signalled.
    static void StopServer() {
        if (s_pid > 0) {
            kill(s_pid, SIGTERM);
            waitpid(s_pid, nullptr, 0);
        }
        s_pid = 0;
    }

    void SetUp() override {
        if (s_display.empty()) GTEST_SKIP() << "Xvfb is not available";
        // Held as a member so that DISPLAY stays set through the test body and goes back to its
        // old value when the fixture is destroyed.
        m_env.emplace("DISPLAY", s_display.c_str());
        m_conn = xcb_connect(s_display.c_str(), nullptr);
        // xcb_connect reports failure through the connection's error state and not through a null
        // pointer.
        ASSERT_FALSE(xcb_connection_has_error(m_conn));
        // The screen data belongs to the connection: it is not freed here and must not be used
        // after the disconnect.
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
    }

    void TearDown() override {
        if (m_conn) {
            // Leave the root as we found it for the next test.
            xcb_delete_property(m_conn, m_screen->root, Atom("_NET_CLIENT_LIST"));
            // The property is on the root, which outlives this client, so the delete must really
            // reach the server. The round trip sends the buffered request and waits until it has
            // been handled.
            Sync();
            xcb_disconnect(m_conn); // destroys our windows
        }
    }

    xcb_atom_t Atom(const char* name) {
        auto* r = xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    }

    // Round trip, so that the server has handled everything we sent.
    void Sync() { std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

    // A top-level window; title as WM_NAME (Latin-1) or _NET_WM_NAME (UTF-8).
    xcb_window_t Window(const std::string& instance, const std::string& cls, const std::string& title, bool mapped,
                        bool netName = false) {
        xcb_window_t w = xcb_generate_id(m_conn);
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w, m_screen->root, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
        // WM_CLASS holds two strings, instance and then class, each with its own terminator.
        // "xterm" and "XTerm" give 12 bytes, and both zeros count in the length.
        std::string wmClass = instance + '\0' + cls + '\0';
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(),
                            wmClass.data());
        if (netName)
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8,
                                title.size(), title.data());
        else
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                                title.data());
        if (mapped) xcb_map_window(m_conn, w);
        // The detection looks over another connection, so the window must exist on the server
        // before this returns. Otherwise the result would depend on timing.
        Sync();
        return w;
    }

    // With format 32 the length counts window ids and not bytes. Replace mode means that a second
    // call discards the earlier list.
    void SetClientList(const std::vector<xcb_window_t>& windows) {
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_screen->root, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW,
                            32, windows.size(), windows.data());
        Sync();
    }

    static inline pid_t s_pid = 0;
    static inline std::string s_display;
    std::optional<ScopedEnv> m_env;
    xcb_connection_t* m_conn = nullptr;
    xcb_screen_t* m_screen = nullptr;
};

TEST_F(XvfbTest, Simplify3DMainWindowIsFound) {
    Window("xterm", "XTerm", "Simplify3D", true);
    EXPECT_FALSE(S3DPracuje());
    Window("simplify3d", "Qt5QWindowIcon", "Simplify3D (Licensed to Jan Kowalski) 4.1.2 - part.stl", true);
    EXPECT_TRUE(S3DPracuje());
}

TEST_F(XvfbTest, TitleMustBeginWithTheTenLetters) {
    Window("s3d", "Qt5QWindowIcon", "Simplify3", true);
    Window("s3d", "Qt5QWindowIcon", "About Simplify3D", true);
    EXPECT_FALSE(S3DPracuje());
    // The ten letters are followed by a byte that is not valid UTF-8 by itself. A damaged rest of
    // the title must not hide a match at its start.
    Window("s3d", "Qt5QWindowIcon", "SIMPLIFY3D\xE9", true, true);
    EXPECT_TRUE(S3DPracuje());
}

// The window is created but never mapped, so being visible is no condition for a match.
TEST_F(XvfbTest, HiddenWindowCounts) {
    Window("Simplify3D", "Simplify3D", "Simplify3D", false);
    EXPECT_TRUE(S3DPracuje());
}

TEST_F(XvfbTest, WindowManagerListIsUsedWhenPresent) {
    // With a window manager the root's children are its frames; its client
    // list names the real windows.
    xcb_window_t other = Window("xterm", "XTerm", "shell", true);
    xcb_window_t s3d = Window("Simplify3D", "Simplify3D", "Simplify3D", true);
    // The Simplify3D window exists but is left out of the list, and it must not be found. This
    // shows that the list replaces the walk over the root's children and does not add to it.
    SetClientList({other});
    EXPECT_FALSE(S3DPracuje());
    SetClientList({other, s3d});
    EXPECT_TRUE(S3DPracuje());
}

// ---------------------------------------------------------------------------
// Without a display: the process list

TEST(S3DPracujeBezEkranu, RunningExecutableCounts) {
    const fs::path sleepBin = fs::exists("/bin/sleep") ? fs::path("/bin/sleep") : fs::path("/usr/bin/sleep");
    if (!fs::exists(sleepBin)) GTEST_SKIP() << "no sleep program to run";
    ScopedEnv noDisplay("DISPLAY", nullptr);
    // The baseline: a real Simplify3D running on this machine would already fail here, before the
    // copy is started.
    EXPECT_FALSE(S3DPracuje());

    test::TempDir dir;
    const fs::path exe = dir / "Simplify3D-test";
    // The process needs an executable file whose own name begins with Simplify3D.
    fs::copy_file(sleepBin, exe);
    std::string path = exe.string();
    char arg1[] = "30";
    char* argv[] = {path.data(), arg1, nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // The process shows up in /proc as soon as it has run exec.
    bool found = false;
    // Up to 200 waits of 10 ms, about two seconds, cover the time between spawn and exec. The
    // child sleeps for 30 seconds, so it cannot end by itself during the wait.
    for (int i = 0; i < 200 && !found; ++i) {
        found = S3DPracuje();
        if (!found) usleep(10000);
    }
    kill(pid, SIGKILL);
    // Reaping removes the entry from the process table, so the last check sees a list without it.
    // Both calls come before the expectations, so a failed one leaves no child behind.
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(found);
    EXPECT_FALSE(S3DPracuje());
}

} // namespace
} // namespace velmora
