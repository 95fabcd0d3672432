#pragma once

// The top-level windows of the desktop, as far as the Simplify3D detection
// needs them: class name, title and whether the window is shown.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::platform {

struct WindowEntry {
    // Windows: the window class name (GetClassNameW), cut to 260 characters.
    // X11: the class part of WM_CLASS (its second string).
    std::u16string className;
    // X11: the instance part of WM_CLASS (its first string). Empty on Windows,
    // which has no such second name.
    std::u16string instanceName;
    // The window title (Windows: GetWindowTextW, cut to 260 characters; X11:
    // _NET_WM_NAME, else WM_NAME). Empty when it cannot be read.
    std::u16string title;
    // Windows: IsWindowVisible; X11: the window is mapped. Hidden windows are
    // listed too; this only tells them apart.
    bool visible = false;
};

class IWindowList {
public:
    virtual ~IWindowList() = default;

    // Calls `visit` for every top-level window in the platform's order
    // (Windows: EnumWindows; X11: the window manager's _NET_CLIENT_LIST when
    // the root carries it, else the root window's children in stacking
    // order) until `visit` returns false. A window whose class or title
    // cannot be read is passed with those fields empty. Never throws.
    virtual void Enumerate(const std::function<bool(const WindowEntry&)>& visit) = 0;
};

// The window list of this desktop, or null when there is none to ask (no X
// display can be opened). On Windows it is never null.
std::unique_ptr<IWindowList> OpenWindowList();

#ifndef _WIN32
// File names of the executables of the running processes (Linux: /proc),
// for the question "is Simplify3D running" where no display is available.
std::vector<std::u16string> RunningExecutableNames();
#endif

} // namespace velmora::platform
