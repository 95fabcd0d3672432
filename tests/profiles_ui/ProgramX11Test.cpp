// The program Velmora as a whole, on a private X server: it starts, shows its
// main window, ends when the window is closed, and then writes its settings
// file beside itself.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "XServer.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop) {
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    std::string text;
    if (r) {
        text.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        std::free(r);
    }
    return text;
}

// The mapped top-level window titled exactly `title`, or none. Qt also names
// its unmapped client-leader window after the program, and it may replace a
// native window while setting up, so only a window on screen counts.
xcb_window_t FindWindow(xcb_connection_t* c, xcb_window_t root, const std::string& title) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    xcb_window_t found = XCB_WINDOW_NONE;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
            if (Property(c, children[i], XCB_ATOM_WM_NAME) != title) continue;
            auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE) found = children[i];
            std::free(attrs);
        }
        std::free(tree);
    }
    return found;
}

void SendClose(xcb_connection_t* c, xcb_window_t window) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = Atom(c, "WM_PROTOCOLS");
    ev.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
}

// Starts a copy of the program, waits for its main window, then ends it with
// the close box (`signal` 0) or the signal, and checks that it ended well and
// wrote its settings.
void RunAndEnd(test::PrivateXServer& server, int signal) {
    // A copy of the program: its settings file goes beside it.
    test::TempDir dir;
    const fs::path program = dir / "Velmora";
    fs::copy_file(VELMORA_PROGRAM_FILE, program);
    const fs::path settings = dir / "Velmora.xml";

    const std::string display = "DISPLAY=" + server.Display();
    const std::string registry = "VELMORA_REGISTRY=" + (dir / "registry.reg").string();
    std::vector<std::string> env = {display, registry, "QT_QPA_PLATFORM=xcb"};
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("VELMORA_REGISTRY=", 0) != 0 && v.rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};

    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);

    xcb_connection_t* c = xcb_connect(server.Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t window = XCB_WINDOW_NONE;
    for (int i = 0; i < 300 && window == XCB_WINDOW_NONE; ++i) {
        window = FindWindow(c, root, "Velmora");
        if (window == XCB_WINDOW_NONE) std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(window, XCB_WINDOW_NONE) << "the main window did not appear";
    EXPECT_FALSE(fs::exists(settings));

    // A person closes a window they can see, and clicks the close box again
    // when a click made while the program was still setting up was lost. The
    // session's end comes as a signal.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && ended == 0; ++i) {
        if (i % 20 == 0) {
            window = FindWindow(c, root, "Velmora");
            if (signal != 0)
                kill(pid, signal);
            else if (window != XCB_WINDOW_NONE)
                SendClose(c, window);
        }
        std::this_thread::sleep_for(50ms);
        ended = waitpid(pid, &status, WNOHANG);
    }
    xcb_disconnect(c);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the program did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_TRUE(fs::exists(settings));
    const std::string bytes = test::ReadFileBytes(settings);
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    EXPECT_NE(text.find(u"<MainForm>"), std::u16string::npos);
    EXPECT_NE(text.find(u"<FormPos>"), std::u16string::npos);
}

// The ways a person or the session ends the program: each closes it as its
// close box does, so the settings file is written.
TEST(VelmoraProgram, StartsAndWritesItsSettingsWhenClosedOrTheSessionEnds) {
    test::PrivateXServer server;
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not available";

    const std::vector<std::pair<const char*, int>> ends = {
        {"the close box", 0},
        {"SIGTERM at logout", SIGTERM},
        {"SIGHUP", SIGHUP},
    };
    for (const auto& [what, signal] : ends) {
        SCOPED_TRACE(what);
        RunAndEnd(server, signal);
    }
}

} // namespace
} // namespace velmora
