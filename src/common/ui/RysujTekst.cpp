/*
 * Turns an alignment mode for each axis into a start point and draws the text there, leaving the
 * painter's state as it found it.
 */
#include "common/ui/RysujTekst.h"

#include <QFontMetrics>
#include <QPainter>

namespace velmora {

namespace {

int Pozycja(int mod, int poczatek, int dlugosc, int rozmiar, int margines) {
    switch (mod) {
    case 0:
        return poczatek + margines;
    case 1:
        // A text wider than the rectangle starts before it: width 100 and text 120 give an offset
        // of -10.
        return poczatek + (dlugosc - rozmiar) / 2;
    case 2:
        return poczatek + dlugosc - rozmiar - margines;
    default:
        return 0;
    }
}

} // namespace

void RysujTekst(QPainter& canvas, const QRect& rect, const QString& tekst, int modH, int modV, int marginH, int marginV,
                bool clip) {
    const QFontMetrics fm(canvas.font());
    const int x = Pozycja(modH, rect.left(), rect.width(), fm.horizontalAdvance(tekst), marginH);
    const int y = Pozycja(modV, rect.top(), rect.height(), fm.height(), marginV);
    canvas.save();
    if (clip) canvas.setClipRect(rect, Qt::IntersectClip);
    // drawText takes the baseline, not the top edge, hence the ascent.
    canvas.drawText(x, y + fm.ascent(), tekst);
    canvas.restore();
}

} // namespace velmora
