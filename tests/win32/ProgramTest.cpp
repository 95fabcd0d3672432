// The program Velmora.exe as a whole, as a Windows user meets it: it starts
// against Simplify3D's registry key holding real profiles, shows its window
// titled "Velmora", shows the red warning while a window of Simplify3D's
// class exists and hides it when that window is gone, and writes Velmora.xml
// beside itself when it is closed through its close box. The pixels are read
// from the screen, so the test needs a display (under Wine: the X11 driver
// on a private X server, which the Windows test stage starts).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/Utf.h"
#include "profiles/TS3DProfile.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::wstring Wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

// Waits up to `limit` for `done`, handling this thread's window messages in
// the meantime (the test owns the stand-in Simplify3D window).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

// Under Wine the null graphics driver has windows but no pixels.
bool HasDisplay() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
    wchar_t value[64] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const bool isNull =
        RegQueryValueExW(key, L"Graphics", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ && _wcsicmp(value, L"null") == 0;
    RegCloseKey(key);
    return !isNull;
}

// Simplify3D's values as Simplify3D leaves them: every profile's text, and
// every name, as a multi-string.
void WriteSimplify3DKey(const std::vector<std::u16string>& texts, const std::vector<std::u16string>& names) {
    auto multi = [](const std::vector<std::u16string>& items) {
        std::u16string all;
        for (const auto& s : items) {
            all += s;
            all.push_back(u'\0');
        }
        all.push_back(u'\0');
        return all;
    };
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, Wide(kKluczS3D).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    for (const auto& [name, value] : {std::pair{kWartoscProfile, multi(texts)}, std::pair{kWartoscNazwy, multi(names)}})
        ASSERT_EQ(RegSetValueExW(key, Wide(name).c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value.data()),
                                 static_cast<DWORD>(value.size() * sizeof(char16_t))),
                  ERROR_SUCCESS);
    RegCloseKey(key);
}

std::u16string NameOf(const std::u16string& text) {
    const auto at = text.find(u"name=\"");
    if (at == std::u16string::npos) return {};
    const auto begin = at + 6;
    return text.substr(begin, text.find(u'"', begin) - begin);
}

// A hidden top-level window with Simplify3D's class and title.
class Simplify3DWindow {
public:
    Simplify3DWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);
        m_hwnd = CreateWindowExW(0, kClass, L"Simplify3D (Licensed to Velmora)", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~Simplify3DWindow() { Close(); }
    Simplify3DWindow(const Simplify3DWindow&) = delete;
    Simplify3DWindow& operator=(const Simplify3DWindow&) = delete;
    HWND Handle() const { return m_hwnd; }
    void Close() {
        if (m_hwnd) {
            DestroyWindow(m_hwnd);
            UnregisterClassW(kClass, GetModuleHandleW(nullptr));
            m_hwnd = nullptr;
        }
    }

private:
    static constexpr const wchar_t* kClass = L"QT5QWINDOWICON";
    HWND m_hwnd = nullptr;
};

struct ProcessWindows {
    DWORD pid;
    std::vector<std::pair<HWND, std::wstring>> visible; // with their titles
};

ProcessWindows VisibleWindowsOf(DWORD pid) {
    ProcessWindows found{pid, {}};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto& f = *reinterpret_cast<ProcessWindows*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == f.pid && IsWindowVisible(w)) {
                wchar_t title[256] = {};
                GetWindowTextW(w, title, 255);
                f.visible.emplace_back(w, title);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Pure red pixels of the window as the screen shows it.
int RedPixels(HWND w) {
    RECT r{};
    if (!GetWindowRect(w, &r)) return -1;
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return -1;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    int red = -1;
    if (bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        if (BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, SRCCOPY)) {
            red = 0;
            const auto* px = static_cast<const std::uint32_t*>(bits);
            for (int i = 0; i < width * height; ++i)
                if ((px[i] & 0xFFFFFF) == 0xFF0000) ++red;
        }
        SelectObject(mem, old);
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return red;
}

TEST(Win32VelmoraProgram, ShowsProfilesAndWarningAndWritesSettingsWhenClosed) {
    if (!HasDisplay()) GTEST_SKIP() << "no display (Wine's null graphics driver)";

    // Real profiles where the corpus is present, else our own.
    std::vector<std::u16string> texts, names;
    for (const auto& f : test::CorpusProfiles()) texts.push_back(Utf8ToUtf16(test::ReadFileBytes(f)));
    if (texts.empty())
        texts = {u"<?xml version=\"1.0\"?>\r\n<profile name=\"PLA Zażółć\" version=\"4.1\"><x/></profile>",
                 u"<?xml version=\"1.0\"?>\r\n<profile name=\"PETG\" version=\"4.1\"><x/></profile>"};
    for (const auto& t : texts) names.push_back(NameOf(t));
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Simplify3D");
    WriteSimplify3DKey(texts, names);

    // A copy of the program: its settings file goes beside it.
    test::TempDir dir;
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path original = fs::path(std::wstring(self, n)).parent_path() / L"" VELMORA_PROGRAM_EXE_W;
    const fs::path program = dir.Path() / L"Velmora.exe";
    fs::copy_file(original, program);
    const fs::path settings = dir.Path() / L"Velmora.xml";

    Simplify3DWindow s3d;
    ASSERT_TRUE(s3d.Handle());

    // The system's registry, and the platform the program chooses itself.
    _putenv("VELMORA_REGISTRY=");
    _putenv("QT_QPA_PLATFORM=");
    std::wstring command = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.Path().c_str(),
                               &si, &pi));
    CloseHandle(pi.hThread);
    struct Ender {
        HANDLE process;
        ~Ender() {
            if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process, 1);
                WaitForSingleObject(process, 10000);
            }
            CloseHandle(process);
        }
    } ender{pi.hProcess};

    HWND window = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& [w, title] : VisibleWindowsOf(pi.dwProcessId).visible)
                if (title == L"Velmora") window = w;
            return window != nullptr;
        },
        60s))
        << "the main window did not appear";

    // The warning is there from the start-up sequence on.
    EXPECT_TRUE(WaitFor([&] { return RedPixels(window) > 41 * 200; }, 15s))
        << "no red warning while Simplify3D's window exists (" << RedPixels(window) << " red pixels)";
    // Nothing went wrong while the profiles were read: no message box.
    const auto shown = VisibleWindowsOf(pi.dwProcessId).visible;
    EXPECT_EQ(shown.size(), 1u);
    for (const auto& [w, title] : shown) EXPECT_EQ(title, L"Velmora");

    // Simplify3D ends: the warning goes at the next test of the timer.
    s3d.Close();
    EXPECT_TRUE(WaitFor([&] { return RedPixels(window) == 0; }, 15s))
        << "the red warning stayed after Simplify3D's window was gone";
    EXPECT_FALSE(fs::exists(settings));

    // The close box.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(WaitFor([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, 30s))
        << "the program did not end when its window was closed";
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);

    ASSERT_TRUE(fs::exists(settings));
    const std::string bytes = test::ReadFileBytes(settings);
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    EXPECT_NE(text.find(u"<MainForm>"), std::u16string::npos);
    EXPECT_NE(text.find(u"<FormPos>"), std::u16string::npos);

    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Simplify3D");
}

} // namespace
} // namespace velmora
