/*
 * Lays out the program's windows by one shared percentage, changing fonts, margins, size limits
 * and positions in place. No design sizes are stored: SetSkala takes an open window back by the
 * old scale and on by the new one, so m_skalaOld must match what the windows show. A new window
 * therefore has to pass through SkalujOkno once before the next SetSkala.
 */
#include "storage/ui/TGlobalnaSkalaFormy.h"

#include <QApplication>
#include <QLayout>
#include <QWidget>

#include <algorithm>

#include "storage/ui/TSkalaFormyEditForm.h"
#include "storage/ui/TZuStorage.h"

namespace velmora {

TGlobalnaSkalaFormy GlobalnaSkalaFormy;

namespace {

// v * m / d rounded to the nearest integer, halves away from zero.
int MulDiv(int v, int m, int d) {
    // The 64-bit product cannot overflow. 13 by 150/100 gives 1950, then 2000 / 100 = 20; -13
    // gives -20. The rounding needs d > 0.
    const long long p = static_cast<long long>(v) * m;
    const long long half = d / 2;
    return static_cast<int>(p >= 0 ? (p + half) / d : (p - half) / d);
}

// Qt reports -1 for the unit a font was not set in, so the size is scaled in the unit it has. Qt
// refuses a pixel size of 0, hence the floor of 1.
void SkalujCzcionke(QWidget* w, int m, int d) {
    QFont f = w->font();
    if (f.pixelSize() > 0)
        f.setPixelSize(std::max(1, MulDiv(f.pixelSize(), m, d)));
    else if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * m / d);
    w->setFont(f);
}

// QWIDGETSIZE_MAX means "no maximum" in Qt; scaled by 50/100 it would turn into a real limit, so
// it passes unchanged.
QSize SkalujRozmiar(QSize s, int m, int d, bool isMax) {
    auto one = [&](int v) { return (isMax && v >= QWIDGETSIZE_MAX) ? v : MulDiv(v, m, d); };
    return QSize(one(s.width()), one(s.height()));
}

bool WLayoucie(QWidget* w) {
    QWidget* parent = w->parentWidget();
    return parent && parent->layout() && parent->layout()->indexOf(w) >= 0;
}

// The windows whose layout follows the form scale: ordinary windows,
// dialogs and tool windows, not menus, tool tips and the like.
bool OknoFormy(QWidget* w) {
    switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

} // namespace

void TGlobalnaSkalaFormy::SkalujPrzez(QWidget* window, int m, int d) {
    if (!window || m <= 0 || d <= 0 || m == d) return;
    // Fonts: the window's own (the children that do not set a size follow
    // it), then every child that sets its own size.
    SkalujCzcionke(window, m, d);
    const QList<QWidget*> children = window->findChildren<QWidget*>();
    for (QWidget* c : children) {
        if (c->isWindow()) continue;
        // Other children inherit the window's font, which is scaled already; setting theirs too
        // would cut them off from it.
        if (c->testAttribute(Qt::WA_SetFont) && (c->font().resolveMask() & QFont::SizeResolved))
            SkalujCzcionke(c, m, d);
    }
    for (QLayout* l : window->findChildren<QLayout*>()) {
        const QMargins g = l->contentsMargins();
        l->setContentsMargins(MulDiv(g.left(), m, d), MulDiv(g.top(), m, d), MulDiv(g.right(), m, d),
                              MulDiv(g.bottom(), m, d));
    }
    for (QWidget* c : children) {
        if (c->isWindow()) continue;
        const QSize minS = c->minimumSize();
        const QSize maxS = c->maximumSize();
        c->setMinimumSize(SkalujRozmiar(minS, m, d, false));
        c->setMaximumSize(SkalujRozmiar(maxS, m, d, true));
        if (!WLayoucie(c)) {
            const QRect g = c->geometry();
            c->setGeometry(MulDiv(g.x(), m, d), MulDiv(g.y(), m, d), MulDiv(g.width(), m, d), MulDiv(g.height(), m, d));
        }
    }
    // All three are read before the new limits are set, since a raised minimum resizes the window
    // at once: at 150/100 a width and minimum of 400 become 600, and reading the width only then
    // would give 900.
    const QSize minS = window->minimumSize();
    const QSize maxS = window->maximumSize();
    const QSize size = window->size();
    window->setMinimumSize(SkalujRozmiar(minS, m, d, false));
    window->setMaximumSize(SkalujRozmiar(maxS, m, d, true));
    window->resize(MulDiv(size.width(), m, d), MulDiv(size.height(), m, d));
}

void TGlobalnaSkalaFormy::PowiadomMagazyny(QWidget* window) {
    if (!window) return;
    for (QObject* o : window->children()) {
        if (auto* s = qobject_cast<TZuStorage*>(o)) {
            if (s->AfterZmianaSkali) s->AfterZmianaSkali(s);
        }
    }
}

void TGlobalnaSkalaFormy::SetSkala(int value) {
    m_skala = static_cast<std::uint16_t>(std::clamp(value, kSkalaFormyMin, kSkalaFormyMax));
    // Without a QApplication there are no widgets to visit; the value is just stored for windows
    // made later.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            QWidget* w = *it;
            if (!OknoFormy(w) || qobject_cast<TSkalaFormyEditForm*>(w)) continue;
            // From 150 to 200, a width of 600 goes to 400 and then to 800.
            SkalujPrzez(w, 100, m_skalaOld);
            SkalujPrzez(w, m_skala, 100);
            PowiadomMagazyny(w);
        }
    }
    // Must stay after the loop, which still divides by the old scale.
    m_skalaOld = m_skala;
}

// Call once per window: at 150 a width of 400 becomes 600, and a second call would make it 900.
void TGlobalnaSkalaFormy::SkalujOkno(QWidget* f) {
    if (!f) return;
    SkalujPrzez(f, m_skala, 100);
    PowiadomMagazyny(f);
}

} // namespace velmora
