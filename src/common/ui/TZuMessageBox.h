#pragma once

#include <QMessageBox>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace velmora {

// Every modal message box of the program goes through this class, so that
// tests can answer a box before it appears and read what it said.
//
// Test hook: SetNextAnswer queues answers; a box that finds an answer queued
// is not shown at all and returns it. On the offscreen platform (the tests')
// a box without a queued answer is never shown either: it returns its
// default button (the Escape button when none is given), so no test can hang
// on a modal box. Every box, shown or answered, is recorded in Pokazane().
class TZuMessageBox {
public:
    using Button = QMessageBox::StandardButton;
    using Buttons = QMessageBox::StandardButtons;

    struct Wpis {
        QMessageBox::Icon ikona;
        QString tytul;
        QString tekst;
        Buttons przyciski;
        Button odpowiedz;
    };

    // The one entry point: a modal box over parent (null: the application's
    // main window), returning the pressed button.
    static Button Pokaz(QMessageBox::Icon ikona, QWidget* parent, const QString& tytul, const QString& tekst,
                        Buttons przyciski, Button domyslny = QMessageBox::NoButton);

    static Button Pytanie(QWidget* parent, const QString& tytul, const QString& tekst,
                          Buttons przyciski = QMessageBox::Yes | QMessageBox::No,
                          Button domyslny = QMessageBox::NoButton);
    static void Informacja(QWidget* parent, const QString& tytul, const QString& tekst);
    static void Ostrzezenie(QWidget* parent, const QString& tytul, const QString& tekst);
    static void Blad(QWidget* parent, const QString& tytul, const QString& tekst);

    // The one-line input box: true and the new text in wartosc when the user
    // confirms, false (wartosc untouched) on Cancel. Answered in advance by
    // SetNextInput; unanswered on the offscreen platform it reports Cancel.
    static bool Wprowadz(QWidget* parent, const QString& tytul, const QString& etykieta, QString& wartosc);

    // The default error display: what the user sees of an error that the
    // layers below raised and nobody caught. Shows a box with the error's
    // text (the UTF-16 message of a velmora::Error), or hands the text to the
    // display set with UstawWyswietlanieBledow.
    static void PokazBlad(const QString& tekst);
    static void PokazBlad(const std::exception& blad);
    static void PokazBlad(std::exception_ptr blad);
    static void UstawWyswietlanieBledow(std::function<void(const QString&)> wyswietl);

    // Test hooks.
    static void SetNextAnswer(Button odpowiedz);
    static void SetNextInput(std::optional<QString> tekst); // nothing: Cancel
    static void WyczyscOdpowiedzi();
    static const std::vector<Wpis>& Pokazane();
    static void WyczyscPokazane();

    // The application's main window, the parent of boxes that name none.
    static QWidget* OknoGlowne();
};

} // namespace velmora
