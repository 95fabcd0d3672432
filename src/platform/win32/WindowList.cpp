#include "platform/WindowList.h"

#include <windows.h>

#include <exception>

#include "platform/win32/WinText.h"

namespace velmora::platform {

namespace {

// Class names and titles are read into buffers of 261 characters: longer
// texts are cut at 260.
constexpr int kTextBuffer = 261;

struct EnumState {
    const std::function<bool(const WindowEntry&)>* visit;
    std::exception_ptr error;
};

BOOL CALLBACK VisitWindow(HWND hwnd, LPARAM param) {
    auto* state = reinterpret_cast<EnumState*>(param);
    WindowEntry entry;
    wchar_t buffer[kTextBuffer];
    int n = GetClassNameW(hwnd, buffer, kTextBuffer);
    if (n > 0) entry.className = win32::FromWide(buffer, static_cast<std::size_t>(n));
    n = GetWindowTextW(hwnd, buffer, kTextBuffer);
    if (n > 0) entry.title = win32::FromWide(buffer, static_cast<std::size_t>(n));
    entry.visible = IsWindowVisible(hwnd) != FALSE;
    // An exception must not unwind through the system's frames: keep it and
    // rethrow once EnumWindows has returned.
    try {
        return (*state->visit)(entry) ? TRUE : FALSE;
    } catch (...) {
        state->error = std::current_exception();
        return FALSE;
    }
}

class Win32WindowList final : public IWindowList {
public:
    void Enumerate(const std::function<bool(const WindowEntry&)>& visit) override {
        EnumState state{&visit, nullptr};
        EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&state));
        if (state.error) std::rethrow_exception(state.error);
    }
};

} // namespace

std::unique_ptr<IWindowList> OpenWindowList() { return std::make_unique<Win32WindowList>(); }

} // namespace velmora::platform
