#pragma once

#include <memory>
#include <string>

// The finaliser's progress window and the message loop of the thread that
// owns it. What the window shows (the picture set, the text, its layout and
// the order of the frames) is decided by the finaliser; this service draws
// it with the system's own means.
//
// Windows (win32/ProgressWindow.cpp): the registered window class
// "ZuUpdate_Window", a popup tool window, topmost and centred on the
// desktop, drawn with GDI: the background picture (fill F0CAA6, black
// one-pixel frame, the text in "Courier New" bold) and the current frame,
// transparent in the colour of its bottom-left pixel. The frames are the
// program's bitmap resources named by FrameName.
// Elsewhere (posix/ProgressWindow.cpp): the same window on the X display
// through xcb (an override-redirect window above the others); the frames
// are the program's raw-data resources of the same names (BMP files), the
// text font the raw-data resource "UPDRAX_FONT". Without a display there is
// no window, and the loop works all the same.
//
// Threads: the window belongs to the thread that opened it, which runs
// Run(). An animation thread advances the frame every 100 ms and has the
// window repainted; other threads change the window only through
// Rebuild(), which waits until the owning thread has handled it.

namespace velmora::platform {

struct ProgressLayout {
    int width = 0;
    int height = 0;
    int frameX = 0; // where the frames are drawn
    int frameY = 0;
    int textX = 0; // the text's top-left corner
    int textY = 0;
};

class ProgressWindowModel {
public:
    virtual ~ProgressWindowModel() = default;
    // Resource name of frame `index` of the chosen set ("TNT_ANI_3").
    virtual std::u16string FrameName(int index) const = 0;
    // The text line.
    virtual std::u16string Text() const = 0;
    // The layout for the first frame's size (0 x 0 without frames) and the
    // text's size in the window's font.
    virtual ProgressLayout Arrange(int frameWidth, int frameHeight, int textWidth, int textHeight) = 0;
    // The frame that follows `index` among `count` frames (animation thread).
    virtual int NextFrame(int index, int count) const = 0;
};

class ProgressWindow {
public:
    // Stops the animation thread (handling what it sends to the window
    // meanwhile), then hides and destroys the window. Owning thread only.
    virtual ~ProgressWindow() = default;
    // Loads the frames again, paints the background for the model's text,
    // resizes, centres and shows the window (topmost). From any thread;
    // returns once the owning thread has done it.
    virtual void Rebuild() = 0;
    // Ends Run() (a message posted to the owning thread). From any thread.
    virtual void PostQuit() = 0;
    // The owning thread's message loop, until PostQuit().
    virtual void Run() = 0;
};

// Creates the window on the calling thread, shows it and starts the
// animation. `model` must outlive the window.
std::unique_ptr<ProgressWindow> OpenProgressWindow(ProgressWindowModel& model);

} // namespace velmora::platform
