// The red warning panel against a real X server: a private Xvfb, a window
// that looks like Simplify3D's main window, and the window's own 3000 ms
// watch. The panel has to appear within 3 s of the window and go within 3 s
// of its end.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QFrame>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "XServer.h"
#include "base/Utf.h"
#include "common/Tpf_GlobalProgramInfo.h"
#include "profiles/ui/TMainForm.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "support/TestSupport.h"

namespace velmora {
namespace {

using test::PrivateXServer;
using test::ScopedDisplay;

// Waits (serving the event loop) until the panel has the wanted state;
// the milliseconds it took, or nothing after `limit`.
std::optional<qint64> CzekajNaPanel(const QFrame* panel, bool widoczny, int limit) {
    QElapsedTimer t;
    t.start();
    if (!QTest::qWaitFor([&] { return panel->isHidden() != widoczny; }, limit)) return std::nullopt;
    return t.elapsed();
}

TEST(WarningPanelX11, AppearsAndGoesWithSimplify3D) {
    PrivateXServer server;
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
    ScopedDisplay display(server.Display());

    test::TempDir dir;
    TWspolnyXMLOwner ustawienia(PathToU16(dir / "Velmora.xml"));
    ProgramInfo().UstawProgID(1, 63, 0, u"Velmora");
    setenv("VELMORA_REGISTRY", (dir / "registry.reg").string().c_str(), 1);

    TMainForm form; // the real Simplify3D test, on the private server
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(form.PanelJestS3D->isHidden());

    xcb_connection_t* conn = xcb_connect(server.Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t w = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const std::string wmClass = std::string("simplify3d") + '\0' + "Qt5QWindowIcon" + '\0';
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(),
                        wmClass.data());
    const std::string title = "Simplify3D (Licensed to Jan Kowalski) 4.1.2";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                        title.data());
    xcb_map_window(conn, w);
    xcb_flush(conn);

    // One tick of the 3000 ms watch, with a wide margin for a busy machine.
    constexpr int kLimit = TMainForm::kInterwalS3D + 3000;
    const auto pojawil = CzekajNaPanel(form.PanelJestS3D, true, kLimit);
    ASSERT_TRUE(pojawil) << "the panel did not appear";
    EXPECT_FALSE(form.PanelJestS3D->isHidden());

    xcb_destroy_window(conn, w);
    xcb_flush(conn);
    const auto zniknal = CzekajNaPanel(form.PanelJestS3D, false, kLimit);
    EXPECT_TRUE(zniknal) << "the panel did not go";
    xcb_disconnect(conn);
    unsetenv("VELMORA_REGISTRY");
}

} // namespace
} // namespace velmora
