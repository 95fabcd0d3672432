// The update log window on its own: the line store, how each kind of line
// is drawn, the buttons' layout, Escape, the refused close and the question
// before a rollback.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "common/ui/TZuMessageBox.h"
#include "update/ui/TUpdateDialogForm.h"

namespace velmora {
namespace {

using L = TUpdateDialogForm;

// The stored texts in row order, still with the number of their kind in front, as in "0;...".
QStringList Linie(const TUpdateDialogForm& f) {
    QStringList out;
    for (int i = 0; i < f.lb->count(); ++i) out << f.lb->item(i)->text();
    return out;
}

// Follows one line through its life: the second line gets "OK" appended, and the error call then
// swaps that "OK" for "Błąd". The first line must stay untouched, since both calls work on the
// last line.
TEST(UpdateDialogForm, LinesCarryTheirKindAndTakeOkAndError) {
    TUpdateDialogForm f;
    // Both calls must cope with a list that has no last line.
    f.log_DodajOKDoLast(); // empty list: nothing
    f.log_UsunOK_DodajErr();
    EXPECT_EQ(f.lb->count(), 0);

    f.log(QStringLiteral("Łączenie..."), L::lNorm);
    f.log(QStringLiteral("Pobieram plik 1/2: a.txt..."), L::lNorm);
    EXPECT_EQ(f.lb->currentRow(), 1) << "the newest line is selected, so the list shows it";
    f.log_UsunOK_DodajErr(); // no "OK" at the end: nothing changes
    EXPECT_EQ(f.lb->item(1)->text(), QStringLiteral("0;Pobieram plik 1/2: a.txt..."));
    f.log_DodajOKDoLast();
    f.log_UsunOK_DodajErr();
    // The number in front is the line's kind: lNorm is stored as 0 and lBrakAkt as 11.
    f.log(QStringLiteral("Brak aktualizacji."), L::lBrakAkt);
    EXPECT_EQ(Linie(f),
              (QStringList{QStringLiteral("0;Łączenie..."), QStringLiteral("0;Pobieram plik 1/2: a.txt...Błąd"),
                           QStringLiteral("11;Brak aktualizacji.")}));
}

// Renders the list and reads the colours of one row.
struct Wiersz {
    QColor tlo;
    int tekstOd = -1; // leftmost column with text pixels
    int tekstDo = -1; // rightmost
    QColor tekst;
};

// Draws the list into an image and treats each pixel that differs from the row's background as
// text. The extent of those pixels shows the alignment. Smoothed edges blend ink and background,
// so the pixel whose lightness is furthest from the background is taken as the text colour. A row
// without text keeps -1 in both bounds.
Wiersz Czytaj(TUpdateDialogForm& f, int row) {
    const QRect r = f.lb->visualItemRect(f.lb->item(row));
    QImage img(f.lb->viewport()->size(), QImage::Format_RGB32);
    f.lb->viewport()->render(&img);
    Wiersz w;
    // Samples the background just inside the top right corner, which the row's text must not
    // reach.
    w.tlo = img.pixelColor(r.right() - 1, r.top() + 1);
    for (int x = r.left(); x <= r.right(); ++x) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const QColor c = img.pixelColor(x, y);
            if (c == w.tlo) continue;
            if (w.tekstOd < 0) w.tekstOd = x;
            w.tekstDo = x;
            // The darkest (or, on red, the brightest) pixel is the ink itself.
            if (!w.tekst.isValid() ||
                std::abs(c.lightness() - w.tlo.lightness()) > std::abs(w.tekst.lightness() - w.tlo.lightness()))
                w.tekst = c;
        }
    }
    return w;
}

// The rows are read back by position, so the order of the calls below fixes the indices 0 to 6
// used in the checks.
TEST(UpdateDialogForm, EachKindIsDrawnInItsColoursAndPlace) {
    TUpdateDialogForm f;
    f.resize(600, 500);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    const QString tekst = QStringLiteral("UWAGA!");
    f.log(tekst, L::lNorm);
    f.log(tekst, L::lBlad);
    f.log(tekst, L::lJestAkt_Plik);
    f.log(tekst, L::lJestAkt_Ukr_Info);
    f.log(tekst, L::aJestAkt_Ukr_ChangeLog);
    // These two go straight into the list widget, since log() would put a valid kind in front of
    // the text.
    f.lb->addItem(QStringLiteral("bez średnika"));
    f.lb->addItem(QStringLiteral("99;poza tabelą"));
    const QColor base = f.lb->palette().color(QPalette::Base);
    const int szer = f.lb->viewport()->width();

    const Wiersz norm = Czytaj(f, 0);
    EXPECT_EQ(norm.tlo, base);
    EXPECT_GE(norm.tekstOd, 2);
    EXPECT_LE(norm.tekstOd, 4) << "left-aligned 2 pixels from the edge";

    const Wiersz blad = Czytaj(f, 1);
    EXPECT_EQ(blad.tlo, base);
    EXPECT_GT(blad.tekst.red(), 200);
    EXPECT_LT(blad.tekst.green(), 80);
    // The midpoint of the text's pixel range is compared with half the viewport's width; the 4
    // pixels allow for uneven glyph edges.
    EXPECT_NEAR((blad.tekstOd + blad.tekstDo) / 2, szer / 2, 4) << "centred";

    const Wiersz plik = Czytaj(f, 2);
    EXPECT_GT(plik.tekst.blue(), 200);
    EXPECT_LT(plik.tekst.red(), 80);
    EXPECT_LE(plik.tekstOd, 4);

    const Wiersz info = Czytaj(f, 3);
    EXPECT_EQ(info.tlo, QColor(0xFF, 0, 0)) << "the hidden update's warning is white on red";
    EXPECT_GT(info.tekst.lightness(), 200);

    const Wiersz zmiany = Czytaj(f, 4);
    EXPECT_GT(zmiany.tekst.red(), 80);
    EXPECT_LT(zmiany.tekst.red(), 160);
    EXPECT_LT(zmiany.tekst.blue(), 60);

    // The whole text of an item without ";", and an unknown kind, as normal lines.
    EXPECT_EQ(Czytaj(f, 5).tlo, base);
    EXPECT_LE(Czytaj(f, 5).tekstOd, 4);
    EXPECT_LE(Czytaj(f, 6).tekstOd, 4);

    // A selected line looks like any other.
    f.lb->setCurrentRow(1);
    // A selection highlight would change the sampled corner pixel, so this comparison is enough to
    // notice one.
    EXPECT_EQ(Czytaj(f, 1).tlo, base);
}

TEST(UpdateDialogForm, ButtonsKeepTheirPlacesWhenTheWindowGrows) {
    TUpdateDialogForm f;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // The numbers fit together: 536 less 16 of margins gives the panel's 520, and in the lower row
    // 386 for Cofnij, a gap of 1 and 133 for Anuluj add up to 520 again.
    EXPECT_EQ(f.lb->parentWidget()->size(), QSize(536, 324));
    EXPECT_EQ(f.Panel1->size(), QSize(520, 81));
    EXPECT_EQ(f.gPostep->geometry(), QRect(0, 0, 520, 5));
    EXPECT_EQ(f.bbAktualizuj->geometry(), QRect(0, 9, 520, 32));
    EXPECT_EQ(f.bbCofnij->geometry(), QRect(0, 45, 386, 32));
    EXPECT_EQ(f.bbAnuluj->geometry(), QRect(387, 45, 133, 32));
    EXPECT_TRUE(f.bbAktualizuj->font().bold());
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    // Grows the window by 200 by 100. Aktualizuj widens from 520 to 720, Anuluj keeps its 133 and
    // moves from 387 to 587, and Cofnij takes up the 200 between them. The panel keeps its height,
    // so the extra 100 go to the list.
    f.resize(736, 424);
    QApplication::processEvents();
    EXPECT_EQ(f.bbAktualizuj->width(), 720);
    EXPECT_EQ(f.bbAnuluj->geometry(), QRect(587, 45, 133, 32));
    EXPECT_EQ(f.bbCofnij->geometry(), QRect(0, 45, 586, 32));
    EXPECT_EQ(f.Panel1->height(), 81);
    EXPECT_EQ(f.lb->height(), 424 - 16 - 81);
}

TEST(UpdateDialogForm, EscapeActsAsPrzerwijOnlyWhileItIsEnabled) {
    TUpdateDialogForm f;
    int anulowane = 0;
    f.OnAnuluj = [&](TUpdateDialogForm*) { ++anulowane; };
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    EXPECT_FALSE(f.bbAnuluj->isEnabled()) << "all buttons start disabled";
    // Sent while Anuluj is disabled: the key must not get round the button's state.
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_EQ(anulowane, 0);
    f.UstawBtn(true, true, false);
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_EQ(anulowane, 1);
    // Wherever the focus is.
    f.bbAktualizuj->setFocus();
    // The key goes to the button itself this time, so a focused child must not swallow it.
    QTest::keyClick(f.bbAktualizuj, Qt::Key_Escape);
    EXPECT_EQ(anulowane, 2);
}

TEST(UpdateDialogForm, RefusesToCloseAndAsksBeforeRollingBack) {
    TUpdateDialogForm f;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // close() returns false when the window rejects the close event.
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.isVisible());

    int cofniete = 0;
    f.OnCofnij = [&](TUpdateDialogForm*) { ++cofniete; };
    f.UstawBtn(false, true, true);
    // The record of shown messages is static, so it is emptied first for the size check below to
    // count this one question.
    TZuMessageBox::WyczyscPokazane();
    // The answer has to be set before the click, because the question is asked and answered while
    // click() runs.
    TZuMessageBox::SetNextAnswer(QMessageBox::No);
    f.bbCofnij->click();
    EXPECT_EQ(cofniete, 0);
    ASSERT_EQ(TZuMessageBox::Pokazane().size(), 1u);
    EXPECT_EQ(TZuMessageBox::Pokazane()[0].tytul, QStringLiteral("Potwierdzenie"));
    EXPECT_EQ(TZuMessageBox::Pokazane()[0].tekst,
              QStringLiteral("Czy chcesz cofnąć zmiany wywołane ostatnią aktualizacją?"));
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "topmost again after the question";
    EXPECT_TRUE(f.isVisible());

    TZuMessageBox::SetNextAnswer(QMessageBox::Yes);
    f.bbCofnij->click();
    EXPECT_EQ(cofniete, 1);
    // Leaves no recorded messages behind for tests that run later in the same process.
    TZuMessageBox::WyczyscPokazane();
}

} // namespace
} // namespace velmora
