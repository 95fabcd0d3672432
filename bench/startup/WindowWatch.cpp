/*
 * Turns the map events of an X root window into the moment a given process showed its window. The
 * constructor subscribes to those events and interns the atoms; WaitForWindow then reads the event
 * queue and passes each candidate to Check, which asks the server who owns it. Events and replies
 * share one connection, so a map event that arrives outside WaitForWindow stays queued until the
 * next wait, or until Drain discards it.
 */
#include "WindowWatch.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace velmora::bench {

namespace {

// xcb hands out replies, events and errors as malloc memory that the caller must free, so delete
// would be wrong here.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

} // namespace

WindowWatch::WindowWatch(const std::string& display) {
    int screenNo = 0;
    m_conn = xcb_connect(display.c_str(), &screenNo);
    if (xcb_connection_has_error(m_conn)) {
        // A constructor that throws gets no destructor call, so the connection is closed by hand;
        // xcb_connect returns an object to release even when it fails.
        xcb_disconnect(m_conn);
        throw std::runtime_error("cannot connect to the X display " + display);
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
    // The screen number comes from the display string: ":0.1" gives 1, hence one step.
    for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
    m_root = it.data->root;
    // Without a window manager a top-level window is a child of the root
    // window, whose substructure events name each one the moment it maps.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    Reply<xcb_generic_error_t> error(
        xcb_request_check(m_conn, xcb_change_window_attributes_checked(m_conn, m_root, XCB_CW_EVENT_MASK, &mask)));
    if (error) {
        xcb_disconnect(m_conn);
        throw std::runtime_error("cannot watch the root window of " + display);
    }
    m_atomPid = Atom(m_conn, "_NET_WM_PID");
    m_atomName = Atom(m_conn, "_NET_WM_NAME");
    m_atomUtf8 = Atom(m_conn, "UTF8_STRING");
}

WindowWatch::~WindowWatch() { xcb_disconnect(m_conn); }

void WindowWatch::Drain() {
    while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(m_conn)}) {}
}

// Sends all three requests before reading a reply, so the check costs one round trip instead of
// three.
std::optional<WindowWatch::Shown> WindowWatch::Check(unsigned window, pid_t pid, Clock::time_point at) {
    auto pidCookie = xcb_get_property(m_conn, 0, window, m_atomPid, XCB_ATOM_CARDINAL, 0, 1);
    auto nameCookie = xcb_get_property(m_conn, 0, window, m_atomName, m_atomUtf8, 0, 1024);
    auto attrCookie = xcb_get_window_attributes(m_conn, window);
    Reply<xcb_get_property_reply_t> pidReply(xcb_get_property_reply(m_conn, pidCookie, nullptr));
    Reply<xcb_get_property_reply_t> nameReply(xcb_get_property_reply(m_conn, nameCookie, nullptr));
    Reply<xcb_get_window_attributes_reply_t> attr(xcb_get_window_attributes_reply(m_conn, attrCookie, nullptr));
    // One 32-bit CARDINAL is 4 bytes; a window without the property gives length 0.
    if (!pidReply || xcb_get_property_value_length(pidReply.get()) != 4) return std::nullopt;
    if (*static_cast<const uint32_t*>(xcb_get_property_value(pidReply.get())) != static_cast<uint32_t>(pid))
        return std::nullopt;
    // The window may have been unmapped or destroyed since its event was queued.
    if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    Shown shown{at, {}};
    if (nameReply)
        shown.title.assign(static_cast<const char*>(xcb_get_property_value(nameReply.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(nameReply.get())));
    return shown;
}

std::optional<WindowWatch::Shown> WindowWatch::WaitForWindow(pid_t pid, Clock::time_point deadline,
                                                             const std::function<bool()>& ended) {
    pollfd fd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
    for (;;) {
        // Every queued event first: replies read on the way queue further
        // events, which the socket does not announce again.
        while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(m_conn)}) {
            // Taken before Check, whose round trip would otherwise count as startup time.
            const auto at = Clock::now();
            // The top bit only marks events sent by another client, so it is masked off.
            if ((e->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(e.get());
            if (map->event != m_root || map->override_redirect) continue;
            if (auto shown = Check(map->window, pid, at)) return shown;
        }
        // xcb_poll_for_event returns null for an empty queue and for a broken connection alike.
        if (xcb_connection_has_error(m_conn)) throw std::runtime_error("the X display closed");
        const auto now = Clock::now();
        if (now >= deadline || ended()) return std::nullopt;
        // A short wait, so that a process that ends without a window is
        // noticed soon.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(left + 1, 20)));
    }
}

} // namespace velmora::bench
