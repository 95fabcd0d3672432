/*
 * Shows message and input boxes from any thread and records each one with its answer. A call from
 * a worker is repeated on the main thread, and its result is carried back. There an answer queued
 * in advance comes first, then the offscreen platform's automatic answer, and only then a real
 * box. Errors take a separate entry that turns an exception into text and can be redirected to
 * another display. The queues, the record and the display live for the whole process and are
 * shared by all callers.
 */
#include "common/ui/TZuMessageBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QWidget>

#include <deque>

#include "base/Error.h"
#include "common/ui/TZuThread.h"

namespace velmora {

namespace {

std::deque<TZuMessageBox::Button>& Answers() {
    static std::deque<TZuMessageBox::Button> answers;
    return answers;
}

// An entry without a value stands for Cancel, which differs from an empty text that was accepted.
std::deque<std::optional<QString>>& Inputs() {
    static std::deque<std::optional<QString>> inputs;
    return inputs;
}

std::vector<TZuMessageBox::Wpis>& Shown() {
    static std::vector<TZuMessageBox::Wpis> shown;
    return shown;
}

std::function<void(const QString&)>& ErrorDisplay() {
    static std::function<void(const QString&)> display;
    return display;
}

bool NoRealBoxes() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

// The answer of a box that nobody presses: its default button, else the
// button that Escape would press.
TZuMessageBox::Button Unanswered(TZuMessageBox::Buttons buttons, TZuMessageBox::Button def) {
    if (def != QMessageBox::NoButton) return def;
    // The order decides: Yes and No without a default answer No, while Ok alone answers Ok.
    for (auto b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok, QMessageBox::Close})
        if (buttons.testFlag(b)) return b;
    return QMessageBox::NoButton;
}

} // namespace

// The owner for boxes without a parent: the first visible main window, else the active window,
// which may be null.
QWidget* TZuMessageBox::OknoGlowne() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
    return QApplication::activeWindow();
}

TZuMessageBox::Button TZuMessageBox::Pokaz(QMessageBox::Icon ikona, QWidget* parent, const QString& tytul,
                                           const QString& tekst, Buttons przyciski, Button domyslny) {
    if (!CzyWatekGlowny()) {
        // Windows belong to the main thread; a worker's question waits there.
        Button odpowiedz = QMessageBox::NoButton;
        // Calls itself on the main thread, where the check above fails. The lambda captures locals
        // by reference, which works because the worker is held until it has run.
        WykonajWWatkuGlownym(
            TProcedureRef([&] { odpowiedz = Pokaz(ikona, parent, tytul, tekst, przyciski, domyslny); }));
        return odpowiedz;
    }
    Wpis wpis{ikona, tytul, tekst, przyciski, QMessageBox::NoButton};
    if (!Answers().empty()) {
        // Taken as given, without a check against the offered buttons.
        wpis.odpowiedz = Answers().front();
        Answers().pop_front();
    } else if (NoRealBoxes()) {
        wpis.odpowiedz = Unanswered(przyciski, domyslny);
    } else {
        QMessageBox box(ikona, tytul, tekst, przyciski, parent ? parent : OknoGlowne());
        if (domyslny != QMessageBox::NoButton) box.setDefaultButton(domyslny);
        wpis.odpowiedz = static_cast<Button>(box.exec());
    }
    // Recorded once answered, so a box still open is not in the list yet.
    Shown().push_back(wpis);
    return wpis.odpowiedz;
}

TZuMessageBox::Button TZuMessageBox::Pytanie(QWidget* parent, const QString& tytul, const QString& tekst,
                                             Buttons przyciski, Button domyslny) {
    return Pokaz(QMessageBox::Question, parent, tytul, tekst, przyciski, domyslny);
}

void TZuMessageBox::Informacja(QWidget* parent, const QString& tytul, const QString& tekst) {
    Pokaz(QMessageBox::Information, parent, tytul, tekst, QMessageBox::Ok);
}

void TZuMessageBox::Ostrzezenie(QWidget* parent, const QString& tytul, const QString& tekst) {
    Pokaz(QMessageBox::Warning, parent, tytul, tekst, QMessageBox::Ok);
}

void TZuMessageBox::Blad(QWidget* parent, const QString& tytul, const QString& tekst) {
    Pokaz(QMessageBox::Critical, parent, tytul, tekst, QMessageBox::Ok);
}

// The given wartosc is the text offered for editing. It is overwritten only on acceptance, so
// after false the caller still has the old value.
bool TZuMessageBox::Wprowadz(QWidget* parent, const QString& tytul, const QString& etykieta, QString& wartosc) {
    if (!CzyWatekGlowny()) {
        bool ok = false;
        WykonajWWatkuGlownym(TProcedureRef([&] { ok = Wprowadz(parent, tytul, etykieta, wartosc); }));
        return ok;
    }
    std::optional<QString> answer;
    // Offscreen without a queued entry, answer stays empty and the result is Cancel.
    if (!Inputs().empty()) {
        answer = Inputs().front();
        Inputs().pop_front();
    } else if (!NoRealBoxes()) {
        bool ok = false;
        const QString text =
            QInputDialog::getText(parent ? parent : OknoGlowne(), tytul, etykieta, QLineEdit::Normal, wartosc, &ok);
        if (ok) answer = text;
    }
    // Comes before the return for Cancel, so cancelled inputs are recorded too; the label stands
    // in the place of the text.
    Shown().push_back(Wpis{QMessageBox::NoIcon, tytul, etykieta, QMessageBox::Ok | QMessageBox::Cancel,
                           answer ? QMessageBox::Ok : QMessageBox::Cancel});
    if (!answer) return false;
    wartosc = *answer;
    return true;
}

void TZuMessageBox::PokazBlad(const QString& tekst) {
    // A display that was set replaces the box entirely and runs on the calling thread.
    if (ErrorDisplay()) {
        ErrorDisplay()(tekst);
        return;
    }
    Blad(nullptr, QApplication::applicationName(), tekst);
}

void TZuMessageBox::PokazBlad(const std::exception& blad) {
    // Error carries its message as UTF-16; for other exceptions what() is read as UTF-8.
    if (const auto* e = dynamic_cast<const Error*>(&blad))
        PokazBlad(QString::fromStdU16String(e->Message()));
    else
        PokazBlad(QString::fromUtf8(blad.what()));
}

void TZuMessageBox::PokazBlad(std::exception_ptr blad) {
    // A null pointer holds no exception and must not be rethrown.
    if (!blad) return;
    try {
        // Throwing again is the way to get at the type inside an exception_ptr; anything not
        // derived from std::exception gets a general text.
        std::rethrow_exception(blad);
    } catch (const std::exception& e) {
        PokazBlad(e);
    } catch (...) {
        PokazBlad(QStringLiteral("Nieznany błąd."));
    }
}

// An empty function brings the box back.
void TZuMessageBox::UstawWyswietlanieBledow(std::function<void(const QString&)> wyswietl) {
    ErrorDisplay() = std::move(wyswietl);
}

// Answers queue up: setting Yes and then No answers the next two boxes in that order.
void TZuMessageBox::SetNextAnswer(Button odpowiedz) { Answers().push_back(odpowiedz); }
void TZuMessageBox::SetNextInput(std::optional<QString> tekst) { Inputs().push_back(std::move(tekst)); }
void TZuMessageBox::WyczyscOdpowiedzi() {
    Answers().clear();
    Inputs().clear();
}
// Refers to the live list, so later boxes and WyczyscPokazane change what the caller sees; copy it
// to keep a state.
const std::vector<TZuMessageBox::Wpis>& TZuMessageBox::Pokazane() { return Shown(); }
void TZuMessageBox::WyczyscPokazane() { Shown().clear(); }

} // namespace velmora
