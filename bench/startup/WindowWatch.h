#pragma once

// Watches an X display for the top-level windows that processes show. The
// watch listens to the root window before a program starts, so that it
// learns of the program's window as the X server maps it, not by polling.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace velmora::bench {

class WindowWatch {
public:
    using Clock = std::chrono::steady_clock;

    struct Shown {
        Clock::time_point at; // when the map reached this watch
        std::string title;    // _NET_WM_NAME of the window
    };

    // Throws std::runtime_error when the display cannot be watched.
    explicit WindowWatch(const std::string& display);
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    // Forgets the events of earlier processes.
    void Drain();

    // Waits until a top-level window of the process `pid` (its _NET_WM_PID)
    // is mapped and viewable. Nothing when `deadline` passes or `ended`
    // says that the process is gone first.
    std::optional<Shown> WaitForWindow(pid_t pid, Clock::time_point deadline, const std::function<bool()>& ended);

private:
    std::optional<Shown> Check(unsigned window, pid_t pid, Clock::time_point at);

    xcb_connection_t* m_conn = nullptr;
    unsigned m_root = 0;
    unsigned m_atomPid = 0;
    unsigned m_atomName = 0;
    unsigned m_atomUtf8 = 0;
};

} // namespace velmora::bench
