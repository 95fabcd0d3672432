// The Win32 window list: top-level windows of this desktop, hidden ones
// included, with their class names and titles as the Simplify3D detection
// reads them. Other test processes may own windows at the same time, so the
// tests look only for windows they made themselves (unique titles).

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/Utf.h"
#include "platform/WindowList.h"

namespace velmora::platform {
namespace {

// A hidden top-level window of the given class and title, destroyed (and its
// class unregistered) at the end of the scope.
class TestWindow {
public:
    TestWindow(const std::wstring& className, const std::wstring& title, bool show = false) : m_class(className) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = m_class.c_str();
        RegisterClassW(&wc);
        m_hwnd = CreateWindowExW(0, m_class.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                 nullptr, wc.hInstance, nullptr);
        if (!m_hwnd) throw std::runtime_error("CreateWindowExW failed");
        if (show) ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
    }
    ~TestWindow() {
        DestroyWindow(m_hwnd);
        UnregisterClassW(m_class.c_str(), GetModuleHandleW(nullptr));
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

private:
    std::wstring m_class;
    HWND m_hwnd = nullptr;
};

std::wstring Unique(const std::wstring& text) {
    return text + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
}

std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

// Every entry whose title is `title`.
std::vector<WindowEntry> Find(IWindowList& list, const std::wstring& title) {
    std::vector<WindowEntry> found;
    list.Enumerate([&](const WindowEntry& e) {
        if (e.title == U16(title)) found.push_back(e);
        return true;
    });
    return found;
}

TEST(Win32WindowList, ListsHiddenSimplify3DWindowWithClassAndTitle) {
    const std::wstring title = Unique(L"Simplify3D (Licensed to Zażółć)");
    TestWindow s3d(L"Qt5QWindowIcon", title);
    const std::wstring shownTitle = Unique(L"Simplify3D shown");
    TestWindow shown(L"VelmoraOtherClass", shownTitle, true);

    auto list = OpenWindowList();
    ASSERT_TRUE(list);
    auto found = Find(*list, title);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].className, u"Qt5QWindowIcon");
    EXPECT_FALSE(found[0].visible);
    EXPECT_TRUE(found[0].instanceName.empty());

    found = Find(*list, shownTitle);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].className, u"VelmoraOtherClass");
    EXPECT_TRUE(found[0].visible);
}

TEST(Win32WindowList, LongTitlesAndClassNamesAreCutAt260) {
    const std::wstring title = Unique(L"Simplify3D") + std::wstring(400, L'x');
    // Class names are limited to 256 characters by the system itself.
    const std::wstring className = L"Velmora" + std::wstring(240, L'c');
    TestWindow w(className, title);
    auto list = OpenWindowList();
    bool seen = false;
    list->Enumerate([&](const WindowEntry& e) {
        if (e.title.size() >= 20 && e.title.compare(0, 20, U16(title.substr(0, 20))) == 0) {
            seen = true;
            EXPECT_EQ(e.title, U16(title.substr(0, 260)));
            EXPECT_EQ(e.className, U16(className));
        }
        return true;
    });
    EXPECT_TRUE(seen);
}

TEST(Win32WindowList, StopsWhenTheVisitorSaysSoAndPassesItsExceptionOn) {
    TestWindow a(L"VelmoraA", Unique(L"a"));
    TestWindow b(L"VelmoraB", Unique(L"b"));
    auto list = OpenWindowList();
    int calls = 0;
    list->Enumerate([&](const WindowEntry&) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);

    calls = 0;
    EXPECT_THROW(list->Enumerate([&](const WindowEntry&) -> bool {
        ++calls;
        throw std::runtime_error("visitor");
    }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace velmora::platform
