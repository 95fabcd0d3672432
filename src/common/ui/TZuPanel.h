#pragma once

#include <QCursor>
#include <QFrame>
#include <QPen>
#include <QPoint>
#include <QRect>

#include <functional>

namespace velmora {

// A panel with an optional flat frame painting (a rectangle in MyBevelPen
// filled with the panel's colour) and optional resizing by dragging its edges
// and corners, with hooks that can adjust or veto every step.
class TZuPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool MyPaint READ MyPaint WRITE SetMyPaint)
    Q_PROPERTY(bool DefaultDrawing READ DefaultDrawing WRITE SetDefaultDrawing)
    Q_PROPERTY(bool MyResize READ MyResize WRITE SetMyResize)
    Q_PROPERTY(int MyResizeMargin READ MyResizeMargin WRITE SetMyResizeMargin)
    Q_PROPERTY(int MyResizeCornerMargin READ MyResizeCornerMargin WRITE SetMyResizeCornerMargin)

public:
    enum TPoleResize { prNil, prN, prS, prW, prE, prNW, prNE, prSW, prSE };
    Q_ENUM(TPoleResize)

    // AX, AY: the pointer in screen coordinates; ATop, ALeft, AWidth,
    // AHeight: the panel's bounds in its parent's coordinates.
    using TOnMyResizeCursorSel = std::function<void(TZuPanel* sender, TPoleResize poleOld, TPoleResize& poleNew)>;
    using TOnMyResizeBegin = std::function<void(TZuPanel* sender, int& ax, int& ay, int& aTop, int& aLeft, int& aWidth,
                                                int& aHeight, TPoleResize& pole, bool& startResize)>;
    using TOnMyResizeBefore =
        std::function<void(TZuPanel* sender, int ax, int ay, int& aTop, int& aLeft, int& aWidth, int& aHeight)>;
    using TOnMyResize = std::function<void(TZuPanel* sender, int ax, int ay, int& aTop, int& aLeft, int& aWidth,
                                           int& aHeight, bool& ustaw)>;
    using TNotifyEvent = std::function<void(TZuPanel* sender)>;

    explicit TZuPanel(QWidget* parent = nullptr);

    bool MyPaint() const { return m_myPaint; }
    void SetMyPaint(bool v);
    const QPen& MyBevelPen() const { return m_myBevelPen; }
    void SetMyBevelPen(const QPen& pen); // copies the pen's settings, repaints
    bool DefaultDrawing() const { return m_defaultDrawing; }
    void SetDefaultDrawing(bool v);
    bool MyResize() const { return m_myResize; }
    void SetMyResize(bool v);
    int MyResizeMargin() const { return m_myResizeMargin; }
    void SetMyResizeMargin(int v) { m_myResizeMargin = v; }
    int MyResizeCornerMargin() const { return m_myResizeCornerMargin; }
    void SetMyResizeCornerMargin(int v) { m_myResizeCornerMargin = v; }

    // The panel's own colour (the fill of the frame painting).
    QColor Kolor() const;
    void UstawKolor(const QColor& c);

    // The zone under a point in client coordinates.
    TPoleResize PoleResize(int x, int y) const;
    TPoleResize BiezacePole() const { return m_rozmPole; }
    bool Rozmiarowanie() const { return m_rozm; }

    // The frame rectangle (left, top, right, bottom; right and bottom
    // exclusive) for a panel of the given size and pen width: the whole pen
    // stroke lies inside the panel.
    static QRect ProstokatRamki(int width, int height, int penWidth);
    static Qt::CursorShape KursorPola(TPoleResize pole);

    TOnMyResizeBegin OnMyResizeBegin;
    TOnMyResizeBefore OnMyResizeBefore;
    TOnMyResize OnMyResize;
    TOnMyResizeCursorSel OnMyResizeCursorSel;
    TNotifyEvent OnPaint; // called instead of any own painting when DefaultDrawing is off

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ZmienPole(TPoleResize z);

    bool m_myPaint = false;
    QPen m_myBevelPen;
    bool m_myResize = false;
    int m_myResizeMargin = 2;
    int m_myResizeCornerMargin = 10;
    bool m_defaultDrawing = true;
    bool m_rozm = false;
    QPoint m_rozmPoint, m_rozmPointHW, m_rozmPointTL;
    TPoleResize m_rozmPole = prNil;
    QCursor m_rozmCursorOld;
    bool m_hadCursor = false;
};

} // namespace velmora
