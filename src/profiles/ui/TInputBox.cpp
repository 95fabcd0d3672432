/*
 * Asks for one line of text, or answers from a queue without showing anything. Each call first
 * records its caption, prompt and value, then takes the oldest queued answer if there is one, then
 * reports Cancel on the offscreen platform, and only after that opens the Qt dialog.
 */
#include "profiles/ui/TInputBox.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>

#include <deque>
#include <vector>

namespace velmora {

namespace {
std::deque<std::optional<QString>>& Odpowiedzi() {
    static std::deque<std::optional<QString>> odpowiedzi;
    return odpowiedzi;
}
std::vector<TInputBox::Pytanie>& Zadane() {
    static std::vector<TInputBox::Pytanie> pytania;
    return pytania;
}
} // namespace

std::optional<QString> TInputBox::Pokaz(QWidget* parent, const QString& caption, const QString& prompt,
                                        const QString& value) {
    Zadane().push_back({caption, prompt, value});
    if (!Odpowiedzi().empty()) {
        // Copied out before pop_front destroys the element. A queued nullopt plays a Cancel.
        std::optional<QString> odpowiedz = Odpowiedzi().front();
        Odpowiedzi().pop_front();
        return odpowiedz;
    }
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return std::nullopt;

    bool ok = false;
    const QString tekst = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    // The flag tells Cancel apart, not the text: OK on an empty field returns an empty string.
    if (!ok)
        return std::nullopt;
    return tekst;
}

void TInputBox::SetNextAnswer(std::optional<QString> answer) { Odpowiedzi().push_back(std::move(answer)); }
void TInputBox::WyczyscOdpowiedzi() { Odpowiedzi().clear(); }
const std::vector<TInputBox::Pytanie>& TInputBox::Pytania() { return Zadane(); }
void TInputBox::WyczyscPytania() { Zadane().clear(); }

} // namespace velmora
