/*
 * Paints a panel through QFrame, as a filled outline or through a hook, and lets the user resize
 * it by dragging its edges. While no drag runs, a mouse move looks up the zone under the pointer,
 * and ZmienPole records it and swaps the cursor when the zones are entered or left. A left press
 * on a zone stores three offsets between pointer and bounds and sets m_rozm. Later moves turn
 * those offsets back into new bounds until a release clears m_rozm.
 */
#include "common/ui/TZuPanel.h"

#include <QMouseEvent>
#include <QPainter>

namespace velmora {

TZuPanel::TZuPanel(QWidget* parent) : QFrame(parent) {
    m_myBevelPen.setColor(Qt::black);
    m_myBevelPen.setWidth(1);
    m_myBevelPen.setJoinStyle(Qt::MiterJoin);
}

void TZuPanel::SetMyPaint(bool v) {
    m_myPaint = v;
    update();
}

void TZuPanel::SetMyBevelPen(const QPen& pen) {
    m_myBevelPen = pen;
    update();
}

void TZuPanel::SetDefaultDrawing(bool v) {
    m_defaultDrawing = v;
    update();
}

void TZuPanel::SetMyResize(bool v) {
    m_myResize = v;
    // Without tracking, Qt sends moves only while a button is down, so the cursor could not change
    // on mere hovering.
    setMouseTracking(v);
    if (!v && m_rozmPole != prNil) ZmienPole(prNil);
}

QColor TZuPanel::Kolor() const { return palette().color(QPalette::Window); }

void TZuPanel::UstawKolor(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::Window, c);
    setPalette(p);
    update();
}

// A 100 by 50 panel with a pen of 3 gives left 1, top 1, right 99 and bottom 49, a rectangle of 98
// by 48. paintEvent then draws from 1.5 to 98.5, and the stroke of 1.5 to each side covers 0 to
// 100.
QRect TZuPanel::ProstokatRamki(int width, int height, int penWidth) {
    const int w = penWidth;
    // Left, top, right, bottom with right and bottom exclusive.
    const int left = w / 2;
    const int top = w / 2;
    const int right = width - (w - 1) / 2;
    const int bottom = height - (w - 1) / 2;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

Qt::CursorShape TZuPanel::KursorPola(TPoleResize pole) {
    switch (pole) {
    case prN:
    case prS:
        return Qt::SizeVerCursor;
    case prW:
    case prE:
        return Qt::SizeHorCursor;
    case prNW:
    case prSE:
        return Qt::SizeFDiagCursor;
    case prNE:
    case prSW:
        return Qt::SizeBDiagCursor;
    case prNil:
        break;
    }
    return Qt::ArrowCursor;
}

void TZuPanel::paintEvent(QPaintEvent* event) {
    if (!m_defaultDrawing) {
        if (OnPaint) OnPaint(this);
        return;
    }
    if (!m_myPaint) {
        QPainter p(this);
        p.fillRect(rect(), Kolor());
        // QFrame::paintEvent opens its own painter on this widget, and two painters must not be
        // active on it at once.
        p.end();
        QFrame::paintEvent(event);
        return;
    }
    // The stroke is centred on the outline, so the outline is drawn half a
    // pixel inside the frame rectangle's edges; the whole stroke then lies
    // inside the panel.
    const QRect r = ProstokatRamki(width(), height(), m_myBevelPen.width());
    QPainter p(this);
    p.setPen(m_myBevelPen);
    p.setBrush(QBrush(Kolor(), Qt::SolidPattern));
    const QRectF outline(QPointF(r.left() + 0.5, r.top() + 0.5),
                         QPointF(r.left() + r.width() - 0.5, r.top() + r.height() - 0.5));
    // Qt draws a pen of width 0 as a one-pixel line, so a frame without an outline needs a plain
    // fill.
    if (m_myBevelPen.width() == 0 || m_myBevelPen.style() == Qt::NoPen)
        p.fillRect(r, Kolor());
    else
        p.drawRect(outline);
}

// The narrow margin decides whether the point is on an edge, the wider corner margin whether that
// edge counts as a corner. With margins 2 and 10 on a 100 by 50 panel, (50, 1) is prN, (95, 1) is
// prNE and (5, 5) is prNil, being more than 2 from both edges.
TZuPanel::TPoleResize TZuPanel::PoleResize(int x, int y) const {
    const int m = m_myResizeMargin;
    const int c = m_myResizeCornerMargin;
    auto nearTop = [&](int d) { return 0 <= y && y <= d; };
    auto nearBottom = [&](int d) { return 0 <= height() - y && height() - y <= d; };
    auto nearLeft = [&](int d) { return 0 <= x && x <= d; };
    auto nearRight = [&](int d) { return 0 <= width() - x && width() - x <= d; };
    if (nearTop(m)) return nearRight(c) ? prNE : nearLeft(c) ? prNW : prN;
    if (nearBottom(m)) return nearRight(c) ? prSE : nearLeft(c) ? prSW : prS;
    if (nearLeft(m)) return nearTop(c) ? prNW : nearBottom(c) ? prSW : prW;
    if (nearRight(m)) return nearTop(c) ? prNE : nearBottom(c) ? prSE : prE;
    return prNil;
}

void TZuPanel::ZmienPole(TPoleResize z) {
    if (m_rozmPole == prNil && z != prNil) {
        // cursor() also reports one inherited from the parent. The flag tells the two apart, so
        // that leaving the zones restores an own cursor but goes back to inheriting otherwise.
        m_hadCursor = testAttribute(Qt::WA_SetCursor);
        m_rozmCursorOld = cursor();
        setCursor(KursorPola(z));
    } else if (m_rozmPole != prNil && z == prNil) {
        if (m_hadCursor)
            setCursor(m_rozmCursorOld);
        else
            unsetCursor();
    }
    m_rozmPole = z;
}

void TZuPanel::mouseMoveEvent(QMouseEvent* event) {
    QFrame::mouseMoveEvent(event);
    if (!m_myResize) return;
    // Dragging the left or top edge moves the panel itself, so the drag is reckoned in screen
    // coordinates, which do not shift with it.
    const QPoint p = event->globalPosition().toPoint();
    if (!m_rozm) {
        const QPoint local = event->position().toPoint();
        TPoleResize z = PoleResize(local.x(), local.y());
        if (OnMyResizeCursorSel) OnMyResizeCursorSel(this, m_rozmPole, z);
        ZmienPole(z);
        return;
    }
    int t = y(), l = x(), w = width(), h = height();
    if (OnMyResizeBefore) OnMyResizeBefore(this, p.x(), p.y(), t, l, w, h);
    // The two switches handle the axes separately, so a corner passes through both. With top 20,
    // height 50 and a press at screen y 200, the offsets are 180 and 250; moving to 210 gives top
    // 30 and height 40, and the bottom stays at 70.
    switch (m_rozmPole) {
    case prN:
    case prNW:
    case prNE:
        t = p.y() - m_rozmPointTL.y();
        h = m_rozmPointHW.y() - p.y();
        break;
    case prS:
    case prSW:
    case prSE:
        h = p.y() - m_rozmPoint.y();
        break;
    default:
        break;
    }
    switch (m_rozmPole) {
    case prW:
    case prNW:
    case prSW:
        l = p.x() - m_rozmPointTL.x();
        w = m_rozmPointHW.x() - p.x();
        break;
    case prE:
    case prNE:
    case prSE:
        w = p.x() - m_rozmPoint.x();
        break;
    default:
        break;
    }
    bool ustaw = true;
    if (OnMyResize) OnMyResize(this, p.x(), p.y(), t, l, w, h, ustaw);
    if (ustaw) setGeometry(l, t, w, h);
}

void TZuPanel::mousePressEvent(QMouseEvent* event) {
    QFrame::mousePressEvent(event);
    if (!m_myResize || event->button() != Qt::LeftButton) return;
    const QPoint local = event->position().toPoint();
    TPoleResize z = PoleResize(local.x(), local.y());
    if (z == prNil) return;
    QPoint p = event->globalPosition().toPoint();
    int ax = p.x(), ay = p.y();
    bool start = true;
    int t = y(), l = x(), w = width(), h = height();
    if (OnMyResizeBegin) OnMyResizeBegin(this, ax, ay, t, l, w, h, z, start);
    // The hook can refuse the drag through either start or the zone.
    if (!start || z == prNil) {
        ZmienPole(prNil);
        return;
    }
    ZmienPole(z);
    m_rozmPoint = QPoint(ax - w, ay - h);
    m_rozmPointHW = QPoint(ax + w, ay + h);
    m_rozmPointTL = QPoint(ax - l, ay - t);
    m_rozm = true;
}

void TZuPanel::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    m_rozm = false;
    if (m_rozmPole != prNil) ZmienPole(prNil);
}

void TZuPanel::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    // A drag keeps its zone when the pointer leaves the panel, because the moves that follow still
    // choose the edges by it.
    if (m_myResize && !m_rozm && m_rozmPole != prNil) ZmienPole(prNil);
}

} // namespace velmora
