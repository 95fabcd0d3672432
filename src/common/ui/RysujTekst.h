#pragma once

#include <QRect>
#include <QString>

class QPainter;

namespace velmora {

// Draws a one-line text aligned in a rectangle with the painter's font and
// pen. Horizontal mode 0: left + marginH; 1: centred (halved toward zero,
// margin ignored); 2: right - text width - marginH; any other: x = 0. The
// vertical mode works the same way with top, height and marginV. With clip
// the text is cut at the rectangle; otherwise it is drawn whole.
void RysujTekst(QPainter& canvas, const QRect& rect, const QString& tekst, int modH, int modV, int marginH, int marginV,
                bool clip);

} // namespace velmora
