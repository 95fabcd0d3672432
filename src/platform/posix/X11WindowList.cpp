/*
 * Reads the open windows from an X server over XCB and the names of running programs from /proc.
 * OpenWindowList connects to the display named by DISPLAY, finds the root window of the chosen
 * screen and hands the connection to an X11WindowList, which closes it when destroyed. Enumerate
 * first collects the window ids and then describes one window at a time, so a visitor that stops
 * early saves the remaining round trips. RunningExecutableNames needs no display and shares no
 * state with the window list.
 */
#include "platform/WindowList.h"

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "base/Utf.h"

namespace velmora::platform {

namespace {

// A Latin-1 byte has the number of its Unicode character, so widening is the whole conversion:
// 0xE9 becomes U+00E9. The unsigned loop variable matters, as a signed char would turn that byte
// into 0xFFE9.
std::u16string Latin1ToU16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (unsigned char c : s) out.push_back(c);
    return out;
}

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    // The 1 asks only for an atom that already exists. An unknown name and a failed request both
    // end as XCB_ATOM_NONE, so callers have one value to test.
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

class X11WindowList final : public IWindowList {
public:
    // Takes over the connection; the destructor disconnects it. The atoms are looked up once, at
    // one round trip each, and then serve every enumeration.
    X11WindowList(xcb_connection_t* c, xcb_window_t root) : m_conn(c), m_root(root) {
        m_clientList = Intern(c, "_NET_CLIENT_LIST");
        m_netWmName = Intern(c, "_NET_WM_NAME");
        m_utf8String = Intern(c, "UTF8_STRING");
    }
    ~X11WindowList() override { xcb_disconnect(m_conn); }
    X11WindowList(const X11WindowList&) = delete;
    X11WindowList& operator=(const X11WindowList&) = delete;

    // The ids are a snapshot. A window that closes before its turn is still visited, with empty
    // texts and visible false, because its replies come back null.
    void Enumerate(const std::function<bool(const WindowEntry&)>& visit) override {
        for (xcb_window_t w : TopLevelWindows()) {
            if (!visit(Describe(w))) return;
        }
    }

private:
    // The window manager's list of managed windows when it keeps one (with a
    // reparenting manager the root's children are only its frames), else the
    // root's children from bottom to top.
    std::vector<xcb_window_t> TopLevelWindows() {
        std::vector<xcb_window_t> windows;
        if (m_clientList != XCB_ATOM_NONE) {
            // The length limit counts 32-bit units, so up to 1,048,576 window ids are fetched.
            xcb_get_property_reply_t* r = xcb_get_property_reply(
                m_conn, xcb_get_property(m_conn, 0, m_root, m_clientList, XCB_ATOM_WINDOW, 0, 1u << 20), nullptr);
            if (r && r->type == XCB_ATOM_WINDOW && r->format == 32) {
                auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(r));
                // The value length is in bytes: 12 bytes are three ids.
                int n = xcb_get_property_value_length(r) / 4;
                windows.assign(ids, ids + n);
            }
            // An empty list of the right type counts as found, so a manager without windows gives
            // no entries instead of the root's children.
            bool found = r && r->type == XCB_ATOM_WINDOW;
            std::free(r);
            if (found) return windows;
        }
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr);
        if (tree) {
            xcb_window_t* children = xcb_query_tree_children(tree);
            windows.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return windows;
    }

    WindowEntry Describe(xcb_window_t w) {
        // Ask everything at once; the replies come back in one round trip.
        auto classCookie = xcb_icccm_get_wm_class(m_conn, w);
        // 1024 units of 32 bits are 4096 bytes; a longer title arrives cut off there.
        auto netNameCookie = xcb_get_property(m_conn, 0, w, m_netWmName, m_utf8String, 0, 1024);
        auto nameCookie = xcb_get_property(m_conn, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        auto attrCookie = xcb_get_window_attributes(m_conn, w);

        WindowEntry entry;
        xcb_icccm_get_wm_class_reply_t cls;
        if (xcb_icccm_get_wm_class_reply(m_conn, classCookie, &cls, nullptr)) {
            if (cls.instance_name) entry.instanceName = Latin1ToU16(cls.instance_name);
            if (cls.class_name) entry.className = Latin1ToU16(cls.class_name);
            // The wipe frees the reply that both names point into, so they are copied first.
            xcb_icccm_get_wm_class_reply_wipe(&cls);
        }

        xcb_get_property_reply_t* netName = xcb_get_property_reply(m_conn, netNameCookie, nullptr);
        xcb_get_property_reply_t* name = xcb_get_property_reply(m_conn, nameCookie, nullptr);
        // A missing property has type XCB_ATOM_NONE and format 0. The format test keeps it out
        // even when m_utf8String is itself XCB_ATOM_NONE.
        if (netName && netName->type == m_utf8String && netName->format == 8) {
            entry.title = Utf8ToUtf16(std::string_view(static_cast<const char*>(xcb_get_property_value(netName)),
                                                       xcb_get_property_value_length(netName)));
        } else if (name && name->format == 8 && name->type != XCB_ATOM_NONE) {
            std::string_view text(static_cast<const char*>(xcb_get_property_value(name)),
                                  xcb_get_property_value_length(name));
            // WM_NAME was asked for with any type, so its own type decides how the bytes are read.
            entry.title = name->type == m_utf8String ? Utf8ToUtf16(text) : Latin1ToU16(text);
        }
        std::free(netName);
        std::free(name);

        xcb_get_window_attributes_reply_t* attr = xcb_get_window_attributes_reply(m_conn, attrCookie, nullptr);
        // Viewable means that the window and all its ancestors are mapped; a mapped window inside
        // an unmapped one does not count.
        entry.visible = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attr);
        return entry;
    }

    xcb_connection_t* m_conn;
    xcb_window_t m_root;
    xcb_atom_t m_clientList = XCB_ATOM_NONE;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
};

} // namespace

std::unique_ptr<IWindowList> OpenWindowList() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNo);
    // xcb_connect reports failure through an error state on the connection object, which must
    // still be disconnected to free it.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The screen number comes from the display name: ":0.1" gives 1, so one step is made. If the
    // screens run out first, rem is 0 and the opening fails.
    for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::make_unique<X11WindowList>(c, it.data->root);
}

// Gives one name per process, so a program running twice is listed twice. An error while walking
// /proc ends the list early and keeps the names found so far.
std::vector<std::u16string> RunningExecutableNames() {
    namespace fs = std::filesystem;
    std::vector<std::u16string> names;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // The executable's file name; for processes of other users, whose
        // link cannot be read, the kernel's short name of the process.
        std::error_code linkEc;
        fs::path exe = fs::read_symlink(it->path() / "exe", linkEc);
        if (!linkEc && !exe.empty()) {
            std::string file = exe.filename().string();
            // The kernel adds this suffix to the link once the executable has been removed, as
            // when a program is replaced while it runs: "/usr/bin/app (deleted)" is listed as
            // "app".
            const std::string deleted = " (deleted)";
            if (file.size() > deleted.size() &&
                file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
                file.resize(file.size() - deleted.size());
            names.push_back(Utf8ToUtf16(file));
            continue;
        }
        std::ifstream comm(it->path() / "comm");
        std::string line;
        // The process may have ended since the directory was read; then nothing is added for it.
        if (comm && std::getline(comm, line) && !line.empty()) names.push_back(Utf8ToUtf16(line));
    }
    return names;
}

} // namespace velmora::platform
