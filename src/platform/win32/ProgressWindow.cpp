/*
 * Shows a borderless topmost window in which a picture is animated over a filled background with
 * text. The constructor must run on the thread that later calls Run, since that thread owns the
 * window and receives the end message. It builds the pictures, shows the window and only then
 * starts the animation thread, which advances m_index about every 100 ms and sends WM_PAINT. Paint
 * copies the prepared background and draws the current frame over it. The destructor ends the
 * animation before it frees the window and the pictures.
 */
#include "platform/ProgressWindow.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/win32/WinText.h"

// The progress window on the Windows window API: a registered class, a
// window procedure, GDI pictures. The animation thread and other threads
// change it only by messages sent to it (WM_PAINT, WM_USER + 1), so
// painting and rebuilding never overlap.

namespace velmora::platform {

namespace {

constexpr wchar_t kClassName[] = L"ZuUpdate_Window";
constexpr UINT kRebuild = WM_USER + 1;
constexpr COLORREF kFill = RGB(166, 202, 240); // 0xF0CAA6

// A plain record without a destructor: FreePictures deletes the bitmap, so removing a Frame from
// the list any other way would leak it.
struct Frame {
    HBITMAP bitmap = nullptr;
    int width = 0;
    int height = 0;
};

class Win32ProgressWindow final : public ProgressWindow {
public:
    explicit Win32ProgressWindow(ProgressWindowModel& model) : m_model(model) {
        m_instance = GetModuleHandleW(nullptr);
        m_thread = GetCurrentThreadId();
        // The thread's message queue exists from here on, so the end
        // message can be posted to it even without a window.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

        WNDCLASSW wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = &WindowProc;
        wc.hInstance = m_instance;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = kClassName;
        RegisterClassW(&wc);

        // The pictures come first because they set the width and height with which the window is
        // placed.
        BuildPictures();
        ShowProgressWindow();
        // A manual-reset event, so it stays signalled once the destructor has set it.
        m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_animation = CreateThread(nullptr, 0, &AnimationThread, this, 0, nullptr);
    }

    ~Win32ProgressWindow() override {
        if (m_animation) {
            SetEvent(m_stopEvent);
            // A WM_PAINT sent just before the stop must not block the end:
            // messages sent to the window are handled while waiting.
            for (;;) {
                // WAIT_OBJECT_0 means the thread has ended and WAIT_OBJECT_0 + 1 that a sent
                // message is waiting. Any other result also leaves the loop.
                const DWORD rc = MsgWaitForMultipleObjects(1, &m_animation, FALSE, INFINITE, QS_SENDMESSAGE);
                if (rc != WAIT_OBJECT_0 + 1) break;
                MSG msg;
                // Waiting sent messages are delivered to the window procedure inside this call,
                // although nothing is removed from the queue. That releases the animation thread
                // from its SendMessageW.
                PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            }
            CloseHandle(m_animation);
        }
        if (m_stopEvent) CloseHandle(m_stopEvent);
        // The window goes before its class, because a class that still has windows cannot be
        // unregistered.
        HideProgressWindow();
        FreePictures();
        UnregisterClassW(kClassName, m_instance);
    }

    void Rebuild() override {
        // Returns only after the window's thread has rebuilt everything. Without a window nothing
        // is done.
        if (m_window) SendMessageW(m_window, kRebuild, 0, 0);
    }

    // Goes to the thread rather than to the window, so it arrives with a null hwnd, by which Run
    // tells it from a WM_CLOSE meant for the window.
    void PostQuit() override { PostThreadMessageW(m_thread, WM_CLOSE, 0, 0); }

    void Run() override {
        MSG msg;
        for (;;) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            // 0 stands for WM_QUIT and -1 for an error; both end the loop.
            if (got == 0 || got == -1) break;
            if (msg.message == WM_CLOSE && msg.hwnd == nullptr) break;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // The pointer is stored only after CreateWindowExW returns, so messages sent during
        // creation find null and get the default handling.
        auto* self = reinterpret_cast<Win32ProgressWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (msg) {
        case WM_DESTROY:
            return 0;
        case WM_PAINT:
            // The default procedure runs afterwards and validates the update region. Paint does
            // not do this itself, and without it the system would keep producing WM_PAINT.
            if (self) self->Paint(hwnd);
            break;
        case kRebuild:
            if (self) {
                self->FreePictures();
                self->BuildPictures();
                self->ShowProgressWindow();
            }
            break;
        default:
            break;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    static DWORD WINAPI AnimationThread(void* param) {
        auto* self = static_cast<Win32ProgressWindow*>(param);
        // The wait is both the frame clock and the stop signal: a timeout means the next frame is
        // due, and a set event ends the thread without waiting out the 100 ms.
        while (WaitForSingleObject(self->m_stopEvent, 100) == WAIT_TIMEOUT) {
            self->m_index = self->m_model.NextFrame(self->m_index.load(), self->m_frameCount.load());
            // Blocks until the window's thread has painted, so frames cannot pile up.
            if (HWND window = self->m_window) SendMessageW(window, WM_PAINT, 0, 0);
        }
        return 0;
    }

    // ZbudujObrazy.
    void BuildPictures() {
        // Frames are numbered from 0, and the first name without a bitmap resource ends the list,
        // so a gap in the numbering hides the frames after it.
        for (int i = 0;; ++i) {
            const std::wstring name = win32::Wide(m_model.FrameName(i));
            auto* bitmap = static_cast<HBITMAP>(LoadImageW(m_instance, name.c_str(), IMAGE_BITMAP, 0, 0, 0));
            if (!bitmap) break;
            BITMAP info{};
            GetObjectW(bitmap, sizeof info, &info);
            m_frames.push_back({bitmap, info.bmWidth, info.bmHeight});
        }
        // The animation thread reads this atomic count and never touches m_frames, which only the
        // window's thread changes while the animation runs.
        m_frameCount = static_cast<int>(m_frames.size());
        // The first frame alone sets the size used for the layout.
        const int fw = m_frames.empty() ? 0 : m_frames[0].width;
        const int fh = m_frames.empty() ? 0 : m_frames[0].height;

        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // The canvas's default size: 8 points.
        const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
        // A negative height asks for the height of the characters themselves: 8 points at 96 dpi
        // give -11.
        HFONT font = CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
        // The font is selected before measuring, so the layout rests on the same font that draws
        // the text.
        HGDIOBJ oldFont = SelectObject(dc, font);
        const std::wstring text = win32::Wide(m_model.Text());
        SIZE ts{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &ts);
        m_layout = m_model.Arrange(fw, fh, ts.cx, ts.cy);
        // At least one pixel each way, so that a bitmap can be made even from an empty layout.
        const int W = m_layout.width > 0 ? m_layout.width : 1, H = m_layout.height > 0 ? m_layout.height : 1;

        // Made from the screen's context because a fresh memory context holds a monochrome bitmap
        // and would give a monochrome background.
        m_background = CreateCompatibleBitmap(screen, W, H);
        HGDIOBJ oldBitmap = SelectObject(dc, m_background);
        HBRUSH brush = CreateSolidBrush(kFill);
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        // Draws the black border with the pen and fills the inside with the brush in one call.
        Rectangle(dc, 0, 0, W, H);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, kFill);
        SetBkMode(dc, OPAQUE);
        TextOutW(dc, m_layout.textX, m_layout.textY, text.c_str(), static_cast<int>(text.size()));
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        // The background must leave this context, as a bitmap can be selected into only one at a
        // time and Paint selects it into its own.
        SelectObject(dc, oldBitmap);
        SelectObject(dc, oldFont);
        DeleteObject(brush);
        DeleteObject(font);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        m_width = W;
        m_height = H;
    }

    // ZwolnijObrazy.
    void FreePictures() {
        // Leaves the object empty but usable, which BuildPictures needs because it appends to
        // m_frames.
        if (m_background) DeleteObject(m_background);
        m_background = nullptr;
        for (const Frame& f : m_frames) DeleteObject(f.bitmap);
        m_frames.clear();
        m_frameCount = 0;
    }

    // PokazOkno.
    void ShowProgressWindow() {
        RECT screen{};
        GetWindowRect(GetDesktopWindow(), &screen);
        // Centres the window: a width of 300 on a 1920 pixel screen starts at 810.
        const int x = screen.left + (screen.right - screen.left - m_width) / 2;
        const int y = screen.top + (screen.bottom - screen.top - m_height) / 2;
        if (m_window) {
            SetWindowPos(m_window, nullptr, x, y, m_width, m_height, SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            HWND window = CreateWindowExW(0, kClassName, L"", WS_POPUP, x, y, m_width, m_height, nullptr, nullptr,
                                          m_instance, nullptr);
            // m_window stays null, and the object then works without a window: no painting and no
            // rebuilding, while Run and PostQuit still work.
            if (!window) return;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
            // A tool window gets no taskbar button and does not appear in the Alt+Tab list.
            ex = (ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED | WS_EX_APPWINDOW)) | WS_EX_TOOLWINDOW;
            SetWindowLongPtrW(window, GWL_EXSTYLE, ex);
            // Started hidden by Velmora: the first ShowWindow of a process
            // may take the show code it was started with, the second not.
            ShowWindow(window, SW_SHOWNOACTIVATE);
            ShowWindow(window, SW_SHOWNOACTIVATE);
            // Published last, so the animation thread and Rebuild see only a window that is fully
            // set up.
            m_window = window;
        }
        SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        UpdateWindow(m_window);
        // UpdateWindow paints only when part of the window is invalid; this message draws the new
        // pictures in any case.
        SendMessageW(m_window, WM_PAINT, 0, 0);
    }

    // UkryjOkno.
    void HideProgressWindow() {
        if (!m_window) return;
        HWND window = m_window;
        // Cleared before the window is destroyed, so no new message is sent to a dying handle.
        m_window = nullptr;
        ShowWindow(window, SW_HIDE);
        DestroyWindow(window);
    }

    void Paint(HWND window) {
        HDC dc = GetWindowDC(window);
        if (!dc) return;
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, m_background);
        BitBlt(dc, 0, 0, m_width, m_height, mem, 0, 0, SRCCOPY);
        const int index = m_index.load();
        // After a rebuild with fewer frames the old index can be past the end; then only the
        // background is drawn until the index moves on.
        if (index >= 0 && index < static_cast<int>(m_frames.size())) {
            const Frame& f = m_frames[static_cast<std::size_t>(index)];
            SelectObject(mem, f.bitmap);
            // The frame's lower left pixel gives the transparent colour, so every pixel of that
            // colour lets the background show through.
            const COLORREF key = GetPixel(mem, 0, f.height - 1);
            TransparentBlt(dc, m_layout.frameX, m_layout.frameY, f.width, f.height, mem, 0, 0, f.width, f.height, key);
        }
        SelectObject(mem, old);
        DeleteDC(mem);
        ReleaseDC(window, dc);
    }

    // Held by reference and used by the animation thread too, so the model must outlive this
    // object.
    ProgressWindowModel& m_model;
    HINSTANCE m_instance = nullptr;
    DWORD m_thread = 0;
    std::atomic<HWND> m_window{nullptr};
    HBITMAP m_background = nullptr;
    std::vector<Frame> m_frames;
    std::atomic<int> m_frameCount{0};
    std::atomic<int> m_index{0};
    ProgressLayout m_layout;
    int m_width = 0;
    int m_height = 0;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_animation = nullptr;
};

} // namespace

std::unique_ptr<ProgressWindow> OpenProgressWindow(ProgressWindowModel& model) {
    return std::make_unique<Win32ProgressWindow>(model);
}

} // namespace velmora::platform
