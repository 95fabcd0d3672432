/*
 * Shows an animated progress window and keeps it painted. The thread that creates the object owns
 * it: that thread uses the X connection, decodes the frames and draws, while a second thread only
 * advances the frame number and asks for a repaint. Requests from other threads go through a queue
 * guarded by m_lock, and Run, or the destructor once the loop has ended, carries them out while
 * the sender waits. Build prepares a background and the frames, Show places the window, Paint
 * combines the two. Without a usable display the same loop runs and nothing is drawn.
 */
#include "platform/ProgressWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform/RawDataResource.h"

// The progress window on X11. Everything is drawn here, into one picture
// in client memory that is put on the window: the fill, the frame, the
// text (from a font the program carries, so no font of the X server is
// needed) and the current animation frame. Only true-colour screens of
// depth 24 or 32 get a window.

namespace velmora::platform {

namespace {

constexpr std::uint32_t kFill = 0xA6CAF0; // red 166, green 202, blue 240
constexpr std::uint32_t kBlack = 0x000000;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, rows top-down
    std::vector<std::uint8_t> opaque;  // 0 where transparent
};

// The top byte is widened to unsigned first: shifted as an int, a value of 0x80 or more would
// reach the sign bit.
std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// A BMP file with a palette (1, 4 or 8 bits per pixel, uncompressed), as
// the picture sets are. The colour of the bottom-left pixel is transparent.
std::optional<Picture> DecodeBmp(std::string_view file) {
    const auto* b = reinterpret_cast<const unsigned char*>(file.data());
    const std::size_t n = file.size();
    if (n < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    const std::uint32_t offset = Le32(b + 10);
    const std::uint32_t infoSize = Le32(b + 14);
    if (infoSize < 40 || 14 + static_cast<std::size_t>(infoSize) > n) return std::nullopt;
    const auto width = static_cast<std::int32_t>(Le32(b + 18));
    const auto rawHeight = static_cast<std::int32_t>(Le32(b + 22));
    const int bits = Le16(b + 28);
    if (Le32(b + 30) != 0 || (bits != 1 && bits != 4 && bits != 8)) return std::nullopt;
    // A negative height marks rows stored top-down. The limit of 1024 also keeps the size
    // calculations below small.
    if (width <= 0 || width > 1024 || rawHeight == 0 || rawHeight < -1024 || rawHeight > 1024) return std::nullopt;
    const bool bottomUp = rawHeight > 0;
    const int height = bottomUp ? rawHeight : -rawHeight;
    std::uint32_t colours = Le32(b + 46);
    // 0 means a full palette, 16 colours at 4 bits. A larger count is cut to that, as an index
    // cannot go beyond it.
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    const std::size_t table = 14 + infoSize;
    if (table + colours * 4 > n) return std::nullopt;
    // Rows are padded to whole 4-byte units: 10 pixels at 4 bits are 40 bits, so (40 + 31) / 32 =
    // 2 units, 8 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    if (offset > n || stride * height > n - offset) return std::nullopt;

    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<std::size_t>(width) * height);
    std::vector<std::uint8_t> index(p.pixels.size());
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = b + offset + stride * (bottomUp ? height - 1 - y : y);
        for (int x = 0; x < width; ++x) {
            unsigned v;
            if (bits == 8)
                v = row[x];
            else if (bits == 4)
                v = (row[x / 2] >> ((x % 2) ? 0 : 4)) & 0x0F;
            else
                v = (row[x / 8] >> (7 - x % 8)) & 1;
            if (v >= colours) v = 0;
            const unsigned char* c = b + table + v * 4;
            index[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(v);
            p.pixels[static_cast<std::size_t>(y) * width + x] = (c[2] << 16) | (c[1] << 8) | c[0];
        }
    }
    // The key is a colour, not an index: pixels of another palette entry with the same colour
    // become transparent too.
    const std::uint32_t key = p.pixels[static_cast<std::size_t>(height - 1) * width];
    p.opaque.resize(p.pixels.size());
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.opaque[i] = p.pixels[i] != key;
    return p;
}

// The font resource (see the picture generator): monospaced cells of
// 8-bit coverage.
struct Font {
    int width = 0;
    int height = 0;
    // The pointers lead into the resource's own bytes, not into copies.
    std::map<char32_t, const std::uint8_t*> glyphs;

    // On missing or malformed data the font stays empty and 0 by 0, so the text takes no room and
    // is not drawn.
    static Font Load() {
        Font f;
        const auto data = FindRawDataResource(u"UPDRAX_FONT");
        if (!data || data->size() < 10 || data->substr(0, 4) != "UPXF") return f;
        const auto* b = reinterpret_cast<const unsigned char*>(data->data());
        const int w = Le16(b + 4), h = Le16(b + 6), count = Le16(b + 8);
        const std::size_t cell = static_cast<std::size_t>(w) * h;
        // A header of 10 bytes, then count code points of 4 bytes, then the cells. Two glyphs of 8
        // by 16 need 10 + 2 * (4 + 128) = 274 bytes, and their cells start at 18 and 146.
        if (w == 0 || h == 0 || 10 + count * (4 + cell) > data->size()) return f;
        f.width = w;
        f.height = h;
        for (int i = 0; i < count; ++i) {
            f.glyphs[Le32(b + 10 + 4 * i)] = b + 10 + 4 * count + cell * i;
        }
        return f;
    }

    // A character the font lacks is drawn as a question mark. The result is null only if that is
    // missing too, and Build then leaves the cell blank.
    const std::uint8_t* Glyph(char32_t c) const {
        auto it = glyphs.find(c);
        if (it == glyphs.end()) it = glyphs.find(U'?');
        return it == glyphs.end() ? nullptr : it->second;
    }
};

// Joins surrogate pairs, so that one element takes one character cell: D83D DE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600. An unpaired half is passed on as it is.
std::u32string CodePoints(const std::u16string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

// Mixes each colour channel separately; alpha 0 gives back, 255 gives front. Black at alpha 128
// over a blue of 240 gives (0 + 240 * 127 + 127) / 255 = 120.
std::uint32_t Blend(std::uint32_t back, std::uint32_t front, unsigned alpha) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const unsigned b = (back >> shift) & 0xFF, f = (front >> shift) & 0xFF;
        out |= ((f * alpha + b * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

// The model is kept by reference and must outlive the window. NextFrame is called on the animation
// thread without m_lock, while the owning thread may be calling Text, FrameName or Arrange, so the
// model has to allow that.
class XcbProgressWindow final : public ProgressWindow {
public:
    explicit XcbProgressWindow(ProgressWindowModel& model) : m_model(model) {
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
        OpenDisplay();
        Build();
        // Started last: the thread uses the frame count and sends paint requests that need the
        // finished window state.
        m_animation = std::thread([this] { Animate(); });
    }

    // Has to run on the creating thread, after Run has returned, because it handles paint requests
    // and closes the connection itself.
    ~XcbProgressWindow() override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        // The animation thread may be waiting for a repaint it asked for:
        // keep handling requests until it has ended.
        for (;;) {
            std::unique_lock<std::mutex> g(m_lock);
            if (m_animationDone) break;
            // The 20 ms limit covers a notification sent before this wait began.
            m_changed.wait_for(g, std::chrono::milliseconds(20));
            g.unlock();
            HandleRequests();
        }
        m_animation.join();
        if (m_conn) {
            if (m_window) {
                xcb_unmap_window(m_conn, m_window);
                xcb_destroy_window(m_conn, m_window);
            }
            xcb_flush(m_conn);
            xcb_disconnect(m_conn);
        }
        if (m_wake[0] >= 0) {
            ::close(m_wake[0]);
            ::close(m_wake[1]);
        }
    }

    void Rebuild() override { Send(Request::Rebuild); }

    void PostQuit() override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_quit = true;
        }
        Wake();
    }

    void Run() override {
        for (;;) {
            HandleRequests();
            HandleEvents();
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_quit) {
                    // Cleared so that Run can be entered again; a PostQuit made before Run ends
                    // the next call.
                    m_quit = false;
                    return;
                }
            }
            // poll skips a negative descriptor, so a missing pipe or display needs no case of its
            // own. Without the pipe a request is noticed when the 1000 ms timeout ends the poll.
            pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_conn ? xcb_get_file_descriptor(m_conn) : -1, POLLIN, 0}};
            ::poll(fds, 2, 1000);
            char buf[64];
            // Empties the pipe, which is non-blocking, so the loop stops when nothing is left. The
            // flags and the queue carry the message; the bytes only end the poll.
            while (m_wake[0] >= 0 && ::read(m_wake[0], buf, sizeof buf) > 0) {}
        }
    }

private:
    enum class Request { Rebuild, Paint };
    struct Pending {
        Request what;
        bool done = false;
    };

    void Wake() {
        m_changed.notify_all();
        if (m_wake[1] >= 0) {
            const char c = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
        }
    }

    // Like a message sent to a window: handled by the owning thread, and the
    // sender waits for it.
    void Send(Request what) {
        // The owner cannot wait for itself, so it does the work at once.
        if (std::this_thread::get_id() == m_owner) {
            Handle(what);
            return;
        }
        auto pending = std::make_shared<Pending>(Pending{what});
        std::unique_lock<std::mutex> g(m_lock);
        m_requests.push_back(pending);
        g.unlock();
        Wake();
        g.lock();
        // The flag is tested under the lock before sleeping, so a request already handled in
        // between is not missed. Each sender waits for its own flag, which is why HandleRequests
        // wakes them all.
        m_done.wait(g, [&] { return pending->done; });
    }

    void HandleRequests() {
        for (;;) {
            std::shared_ptr<Pending> next;
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_requests.empty()) return;
                next = m_requests.front();
                m_requests.pop_front();
            }
            // Handled without m_lock, so that other threads can still queue requests or call
            // PostQuit meanwhile.
            Handle(next->what);
            {
                std::lock_guard<std::mutex> g(m_lock);
                next->done = true;
            }
            m_done.notify_all();
        }
    }

    void Handle(Request what) {
        if (what == Request::Rebuild)
            Build();
        else
            Paint();
    }

    void HandleEvents() {
        if (!m_conn) return;
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn)) {
            if ((e->response_type & 0x7F) == XCB_EXPOSE) Paint();
            std::free(e);
        }
        if (xcb_connection_has_error(m_conn)) {
            // The display went away: go on without a window.
            xcb_disconnect(m_conn);
            // m_screen points into memory that went with the connection; Show and Paint test
            // m_conn before they use it.
            m_conn = nullptr;
            m_window = 0;
        }
    }

    void OpenDisplay() {
        xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
        if (!conn || xcb_connection_has_error(conn)) {
            if (conn) xcb_disconnect(conn);
            return;
        }
        const xcb_setup_t* setup = xcb_get_setup(conn);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        if (!screen || (screen->root_depth != 24 && screen->root_depth != 32)) {
            xcb_disconnect(conn);
            return;
        }
        // 32-bit pixels in ZPixmap form are what we put on the window.
        bool fits = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
            if (f.data->depth == screen->root_depth && f.data->bits_per_pixel == 32) fits = true;
        }
        if (!fits) {
            xcb_disconnect(conn);
            return;
        }
        m_conn = conn;
        m_screen = screen;
        m_gc = xcb_generate_id(m_conn);
        xcb_create_gc(m_conn, m_gc, screen->root, 0, nullptr);
        m_font = Font::Load();
    }

    // ZbudujObrazy and PokazOkno.
    void Build() {
        m_frames.clear();
        for (int i = 0;; ++i) {
            const auto data = FindRawDataResource(m_model.FrameName(i));
            std::optional<Picture> frame = data ? DecodeBmp(*data) : std::nullopt;
            // The first missing or undecodable frame ends the set, so later numbers are not looked
            // at.
            if (!frame) break;
            m_frames.push_back(std::move(*frame));
        }
        m_frameCount = static_cast<int>(m_frames.size());
        // The first frame's size stands for the whole set in the layout; a larger frame is painted
        // at its own size and cut at the window's edge.
        const int fw = m_frames.empty() ? 0 : m_frames[0].width;
        const int fh = m_frames.empty() ? 0 : m_frames[0].height;
        const std::u32string text = CodePoints(m_model.Text());
        const int tw = static_cast<int>(text.size()) * m_font.width;
        const int th = m_font.height;
        m_layout = m_model.Arrange(fw, fh, tw, th);
        // At least 1 by 1: X refuses a window without width or height, and the frame drawn below
        // writes the first and last row and column.
        const int W = std::max(1, m_layout.width), H = std::max(1, m_layout.height);

        m_background.assign(static_cast<std::size_t>(W) * H, kFill);
        for (int x = 0; x < W; ++x) {
            m_background[x] = kBlack;
            m_background[static_cast<std::size_t>(H - 1) * W + x] = kBlack;
        }
        for (int y = 0; y < H; ++y) {
            m_background[static_cast<std::size_t>(y) * W] = kBlack;
            m_background[static_cast<std::size_t>(y) * W + W - 1] = kBlack;
        }
        // The text is drawn into the background once, so Paint only has to copy it under the
        // current frame.
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::uint8_t* glyph = m_font.Glyph(text[i]);
            if (!glyph) continue;
            for (int gy = 0; gy < m_font.height; ++gy) {
                for (int gx = 0; gx < m_font.width; ++gx) {
                    const int x = m_layout.textX + static_cast<int>(i) * m_font.width + gx;
                    const int y = m_layout.textY + gy;
                    const unsigned alpha = glyph[gy * m_font.width + gx];
                    if (alpha == 0 || x < 0 || y < 0 || x >= W || y >= H) continue;
                    std::uint32_t& px = m_background[static_cast<std::size_t>(y) * W + x];
                    px = Blend(px, kBlack, alpha);
                }
            }
        }
        m_width = W;
        m_height = H;
        Show();
    }

    void Show() {
        if (!m_conn) return;
        const int x = (m_screen->width_in_pixels - m_width) / 2;
        const int y = (m_screen->height_in_pixels - m_height) / 2;
        if (!m_window) {
            m_window = xcb_generate_id(m_conn);
            // X takes the values in ascending order of their mask bits, so this order has to
            // follow the mask. Override-redirect keeps the window manager from placing or framing
            // the window, so position and stacking are set here.
            const std::uint32_t values[] = {kFill, 1, XCB_EVENT_MASK_EXPOSURE};
            xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, m_screen->root, static_cast<std::int16_t>(x),
                              static_cast<std::int16_t>(y), static_cast<std::uint16_t>(m_width),
                              static_cast<std::uint16_t>(m_height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              m_screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                              values);
            // Two zero-terminated strings, instance and class; sizeof also counts the last zero,
            // which belongs to the property.
            static constexpr char kClass[] = "ZuUpdate_Window\0ZuUpdate_Window";
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                sizeof kClass, kClass);
            xcb_map_window(m_conn, m_window);
        } else {
            const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                            static_cast<std::uint32_t>(m_width), static_cast<std::uint32_t>(m_height)};
            xcb_configure_window(
                m_conn, m_window,
                XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        }
        const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(m_conn, m_window, XCB_CONFIG_WINDOW_STACK_MODE, above);
        Paint();
    }

    void Paint() {
        if (!m_conn || !m_window || m_background.empty()) return;
        std::vector<std::uint32_t> picture = m_background;
        // After a Rebuild with fewer frames the index may lie past the end; then only the
        // background is painted.
        const int index = m_index.load();
        if (index >= 0 && index < static_cast<int>(m_frames.size())) {
            const Picture& f = m_frames[static_cast<std::size_t>(index)];
            for (int y = 0; y < f.height; ++y) {
                for (int x = 0; x < f.width; ++x) {
                    const int wx = m_layout.frameX + x, wy = m_layout.frameY + y;
                    const std::size_t i = static_cast<std::size_t>(y) * f.width + x;
                    if (!f.opaque[i] || wx < 0 || wy < 0 || wx >= m_width || wy >= m_height) continue;
                    picture[static_cast<std::size_t>(wy) * m_width + wx] = f.pixels[i];
                }
            }
        }
        // In bands that fit into one request.
        const std::size_t maxBytes = xcb_get_maximum_request_length(m_conn) * 4u - 64u;
        // The limit is counted in 4-byte units, and 64 bytes are kept free for the request header.
        // With 65535 units and a width of 300, 262076 / 1200 gives 218 rows per request.
        const int rowsPerPut = std::max<int>(1, static_cast<int>(maxBytes / (static_cast<std::size_t>(m_width) * 4)));
        for (int y = 0; y < m_height; y += rowsPerPut) {
            const int rows = std::min(rowsPerPut, m_height - y);
            xcb_put_image(
                m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, static_cast<std::uint16_t>(m_width),
                static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, m_screen->root_depth,
                static_cast<std::uint32_t>(m_width) * rows * 4,
                reinterpret_cast<const std::uint8_t*>(picture.data() + static_cast<std::size_t>(y) * m_width));
        }
        xcb_flush(m_conn);
    }

    // The animation thread: one step every 100 ms until stopped.
    void Animate() {
        for (;;) {
            {
                std::unique_lock<std::mutex> g(m_lock);
                // Gives true as soon as m_stop is set and false after a full 100 ms, so stopping
                // does not wait for the step to end.
                if (m_changed.wait_for(g, std::chrono::milliseconds(100), [&] { return m_stop; })) break;
            }
            m_index = m_model.NextFrame(m_index.load(), m_frameCount.load());
            Send(Request::Paint);
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Set after the last Send, so the destructor can stop handling requests and join.
            m_animationDone = true;
        }
        m_changed.notify_all();
    }

    ProgressWindowModel& m_model;
    const std::thread::id m_owner = std::this_thread::get_id();
    xcb_connection_t* m_conn = nullptr;
    xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_window = 0;
    xcb_gcontext_t m_gc = 0;
    Font m_font;
    std::vector<Picture> m_frames;
    // Atomic because Build stores it on the owning thread while the animation thread reads it.
    std::atomic<int> m_frameCount{0};
    std::atomic<int> m_index{0};
    ProgressLayout m_layout;
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint32_t> m_background;

    // Guards the queue, the done flags of its entries, m_stop, m_quit and m_animationDone.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Pending>> m_requests;
    bool m_stop = false;
    bool m_quit = false;
    bool m_animationDone = false;
    int m_wake[2] = {-1, -1};
    std::thread m_animation;
};

} // namespace

std::unique_ptr<ProgressWindow> OpenProgressWindow(ProgressWindowModel& model) {
    return std::make_unique<XcbProgressWindow>(model);
}

} // namespace velmora::platform
