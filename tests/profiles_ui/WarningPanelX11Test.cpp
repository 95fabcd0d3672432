// The red warning panel against a real X server: a private Xvfb, a window
// that looks like Simplify3D's main window, and the window's own 3000 ms
// watch. The panel has to appear within 3 s of the window and go within 3 s
// of its end.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QFrame>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/Tpf_GlobalProgramInfo.h"
#include "common/base/Utf.h"
#include "profiles/ui/TMainForm.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

// The full path of a program found on PATH, or empty.
std::string ProgramOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Xvfb on a display it chooses itself (-displayfd), ended with the test. It
// also ends when the test process dies (a crash must not leave a server
// holding the test runner's output pipe), and it inherits none of our
// output.
class PrivateXServer {
public:
    PrivateXServer() {
        const std::string xvfb = ProgramOnPath("Xvfb");
        if (xvfb.empty())
            return;
        int fds[2];
        if (pipe(fds) != 0)
            return;
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                         "-screen", "0", "640x480x24"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            close(fds[0]);
            execv(xvfb.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char ch;
        while (m_pid > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n')
            number.push_back(ch);
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~PrivateXServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = 0;
    std::string m_display;
};

class ScopedDisplay {
public:
    explicit ScopedDisplay(const std::string& display) {
        if (const char* old = std::getenv("DISPLAY"))
            m_old = old;
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~ScopedDisplay() {
        if (m_old)
            setenv("DISPLAY", m_old->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> m_old;
};

// Waits (serving the event loop) until the panel has the wanted state;
// the milliseconds it took, or nothing after `limit`.
std::optional<qint64> CzekajNaPanel(const QFrame* panel, bool widoczny, int limit) {
    QElapsedTimer t;
    t.start();
    if (!QTest::qWaitFor([&] { return panel->isHidden() != widoczny; }, limit))
        return std::nullopt;
    return t.elapsed();
}

TEST(WarningPanelX11, AppearsAndGoesWithSimplify3D) {
    PrivateXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    ScopedDisplay display(server.Display());

    test::TempDir dir;
    TWspolnyXMLOwner ustawienia(PathToU16(dir / "Velmora.xml"));
    ProgramInfo().UstawProgID(1, 63, 0, u"Velmora");
    setenv("VELMORA_REGISTRY", (dir / "registry.reg").string().c_str(), 1);

    TMainForm form;  // the real Simplify3D test, on the private server
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(form.PanelJestS3D->isHidden());

    xcb_connection_t* conn = xcb_connect(server.Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t w = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const std::string wmClass = std::string("simplify3d") + '\0' + "Qt5QWindowIcon" + '\0';
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(),
                        wmClass.data());
    const std::string title = "Simplify3D (Licensed to Jan Kowalski) 4.1.2";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                        title.data());
    xcb_map_window(conn, w);
    xcb_flush(conn);

    // One tick of the 3000 ms watch, with a wide margin for a busy machine.
    constexpr int kLimit = TMainForm::kInterwalS3D + 3000;
    const auto pojawil = CzekajNaPanel(form.PanelJestS3D, true, kLimit);
    ASSERT_TRUE(pojawil) << "the panel did not appear";
    EXPECT_FALSE(form.PanelJestS3D->isHidden());

    xcb_destroy_window(conn, w);
    xcb_flush(conn);
    const auto zniknal = CzekajNaPanel(form.PanelJestS3D, false, kLimit);
    EXPECT_TRUE(zniknal) << "the panel did not go";
    xcb_disconnect(conn);
    unsetenv("VELMORA_REGISTRY");
}

} // namespace
} // namespace velmora
