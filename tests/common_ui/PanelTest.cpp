/*
 * Checks a panel that the mouse can resize, by sending it synthetic events and comparing geometry,
 * cursor and painted pixels. A drag follows a fixed order: a move with no button held picks the
 * zone and sets the cursor, a press starts the drag, moves with the button held change the bounds,
 * and the release clears the zone and gives the cursor back. Hooks can refuse the whole drag,
 * refuse one step or replace the zone. The zone lookup and the frame rectangle are also tested
 * alone, without events.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include "common/ui/TZuPanel.h"

namespace velmora {
namespace {

using Pole = TZuPanel::TPoleResize;

// Sends one mouse event at a client point of the panel; the global point is
// taken from where the panel was when the drag began, as a real pointer's
// screen position does not move with the panel.
void Mouse(TZuPanel& p, QEvent::Type type, QPoint local, QPoint origin, Qt::MouseButtons buttons) {
    // Qt reports no causing button for a move; the buttons held during it travel in the separate
    // buttons argument.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // With the origin at 1000,1000, the client point 229,50 becomes the global point 1229,1050.
    // The origin stays fixed through a drag even when the panel's top-left corner moves.
    QMouseEvent e(type, QPointF(local), QPointF(origin + local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&p, &e);
}

struct PanelFixture : ::testing::Test {
    QWidget parent;
    // Owned by the parent widget, which deletes it when the fixture goes.
    TZuPanel* panel = nullptr;
    QPoint origin;
    void SetUp() override {
        parent.resize(400, 300);
        panel = new TZuPanel(&parent);
        panel->setGeometry(50, 50, 200, 100);
        panel->SetMyResize(true);
        origin = QPoint(1000, 1000); // the panel's client origin on screen
    }
    void Press(QPoint at) { Mouse(*panel, QEvent::MouseButtonPress, at, origin, Qt::LeftButton); }
    // With pressed false this is a hover, which selects the zone that a following press will drag.
    void Move(QPoint at, bool pressed = true) {
        Mouse(*panel, QEvent::MouseMove, at, origin, pressed ? Qt::LeftButton : Qt::NoButton);
    }
    // The button is already up at a release, so the held buttons are empty.
    void Release(QPoint at) { Mouse(*panel, QEvent::MouseButtonRelease, at, origin, Qt::NoButton); }
};

TEST(ZuPanel, ZonesUnderAPointWithDefaultMargins) {
    TZuPanel panel;
    panel.resize(200, 100);
    // The top strip covers rows 0 to 2: y 2 is prN and y 3 is prNil. Corners reach further along
    // the edges, so 195,1 and 199,5 are both prNE. Just outside the panel the sides differ: -1,50
    // is no zone, but 200,100 still counts as prSE.
    struct Case {
        int x, y;
        Pole pole;
    } cases[] = {
        {100, 1, TZuPanel::prN},   {195, 1, TZuPanel::prNE},   {5, 1, TZuPanel::prNW},   {1, 50, TZuPanel::prW},
        {1, 95, TZuPanel::prSW},   {100, 50, TZuPanel::prNil}, {199, 50, TZuPanel::prE}, {100, 99, TZuPanel::prS},
        {195, 98, TZuPanel::prSE}, {199, 5, TZuPanel::prNE},   {100, 2, TZuPanel::prN},  {100, 3, TZuPanel::prNil},
        {-1, 50, TZuPanel::prNil}, {200, 100, TZuPanel::prSE},
    };
    for (const Case& c : cases) EXPECT_EQ(panel.PoleResize(c.x, c.y), c.pole) << "at " << c.x << "," << c.y;
}

TEST(ZuPanel, FrameStrokeLiesWhollyInsideThePanel) {
    // The rectangle is the pen's centre line. Width 3 reaches one pixel to each side, so 1 to 191
    // covers columns 0 to 192. An even width reaches one pixel less to the right: width 4 at 2 to
    // 191 covers 0 to 192 again.
    EXPECT_EQ(TZuPanel::ProstokatRamki(193, 97, 3), QRect(QPoint(1, 1), QPoint(191, 95)));
    EXPECT_EQ(TZuPanel::ProstokatRamki(193, 97, 1), QRect(QPoint(0, 0), QPoint(192, 96)));
    EXPECT_EQ(TZuPanel::ProstokatRamki(193, 97, 4), QRect(QPoint(2, 2), QPoint(191, 95)));

    TZuPanel panel;
    panel.resize(193, 97);
    panel.UstawKolor(Qt::white);
    QPen pen(QColor(128, 128, 128));
    pen.setWidth(3);
    panel.SetMyBevelPen(pen);
    panel.SetMyPaint(true);
    const QImage img = panel.grab().toImage();
    const QRgb grey = qRgb(128, 128, 128), white = qRgb(255, 255, 255);
    // A 3 pixel frame fills columns 0 to 2 and 190 to 192; columns 3 and 189 are the first ones
    // inside and must keep the background.
    for (int x : {0, 1, 2, 190, 191, 192}) EXPECT_EQ(img.pixel(x, 48), grey) << "x " << x;
    for (int y : {0, 2, 94, 96}) EXPECT_EQ(img.pixel(96, y), grey) << "y " << y;
    EXPECT_EQ(img.pixel(3, 48), white);
    EXPECT_EQ(img.pixel(189, 48), white);
    EXPECT_EQ(img.pixel(96, 48), white);
}

TEST(ZuPanel, DefaultDrawingOffPaintsNothingButCallsOnPaint) {
    TZuPanel panel;
    panel.resize(20, 20);
    int paints = 0;
    panel.OnPaint = [&](TZuPanel*) { ++paints; };
    panel.SetDefaultDrawing(false);
    panel.grab();
    // Grabbing may paint more than once, so only a lower bound is certain.
    EXPECT_GE(paints, 1);
}

TEST_F(PanelFixture, DraggingEdgesResizesFromTheAnchors) {
    Move({199, 50}, false);
    EXPECT_EQ(panel->BiezacePole(), TZuPanel::prE);
    EXPECT_EQ(panel->cursor().shape(), Qt::SizeHorCursor);
    Press({199, 50});
    Move({229, 50});
    // The pointer went from 199 to 229, so the width grows by 30 and the left edge stays.
    EXPECT_EQ(panel->geometry(), QRect(50, 50, 230, 100));
    Release({229, 50});
    EXPECT_FALSE(panel->Rozmiarowanie());
    EXPECT_EQ(panel->BiezacePole(), TZuPanel::prNil);
    EXPECT_FALSE(panel->testAttribute(Qt::WA_SetCursor)) << "the remembered cursor is back";

    // The north-west corner moves the top-left and keeps the opposite edges.
    Move({1, 1}, false);
    Press({1, 1});
    Move({-9, -19});
    // The pointer moved by -10,-20: left goes from 50 to 40 and top from 50 to 30, while width
    // grows from 230 to 240 and height from 100 to 120. The right edge at 280 and the bottom at
    // 150 do not move.
    EXPECT_EQ(panel->geometry(), QRect(40, 30, 240, 120));
    Release({-9, -19});
}

TEST_F(PanelFixture, HooksCanVetoTheDragOrOneStep) {
    panel->OnMyResizeBegin = [](TZuPanel*, int&, int&, int&, int&, int&, int&, Pole&, bool& start) { start = false; };
    Move({100, 1}, false);
    EXPECT_EQ(panel->cursor().shape(), Qt::SizeVerCursor);
    Press({100, 1});
    Move({100, -30});
    EXPECT_EQ(panel->geometry(), QRect(50, 50, 200, 100));
    // Refusing the drag also drops the resize cursor that the hover had set.
    EXPECT_FALSE(panel->testAttribute(Qt::WA_SetCursor));
    Release({100, -30});

    panel->OnMyResizeBegin = nullptr;
    int steps = 0;
    // Only the first step is refused; later ones are let through.
    panel->OnMyResize = [&](TZuPanel*, int, int, int&, int&, int&, int&, bool& ustaw) { ustaw = (++steps != 1); };
    Move({100, 99}, false);
    Press({100, 99});
    Move({100, 129});
    EXPECT_EQ(panel->geometry(), QRect(50, 50, 200, 100)) << "the first step was refused";
    Move({100, 139});
    // The accepted step covers the full 40 pixels since the press, from 99 to 139, so the refused
    // step loses nothing.
    EXPECT_EQ(panel->geometry(), QRect(50, 50, 200, 140));
    Release({100, 139});

    // OnMyResizeBefore sees the bounds first; the zone rules then set them.
    panel->OnMyResize = nullptr;
    // The hook gets the last argument by reference and can replace the zone before it takes
    // effect.
    panel->OnMyResizeCursorSel = [](TZuPanel*, Pole, Pole& z) {
        if (z == TZuPanel::prS) z = TZuPanel::prNil;
    };
    // The panel is now 140 high, so row 139 is its bottom edge and would be prS without the hook.
    Move({100, 139}, false);
    EXPECT_EQ(panel->BiezacePole(), TZuPanel::prNil);
}

TEST_F(PanelFixture, WithResizingOffNothingChanges) {
    panel->SetMyResize(false);
    Move({199, 50}, false);
    EXPECT_EQ(panel->BiezacePole(), TZuPanel::prNil);
    EXPECT_FALSE(panel->testAttribute(Qt::WA_SetCursor));
    Press({199, 50});
    Move({249, 50});
    Release({249, 50});
    EXPECT_EQ(panel->geometry(), QRect(50, 50, 200, 100));

    // Switching resizing off while a zone is set restores the cursor.
    panel->SetMyResize(true);
    Move({199, 50}, false);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_SetCursor));
    panel->SetMyResize(false);
    EXPECT_EQ(panel->BiezacePole(), TZuPanel::prNil);
    EXPECT_FALSE(panel->testAttribute(Qt::WA_SetCursor));
}

} // namespace
} // namespace velmora
