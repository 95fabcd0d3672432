#pragma once

#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace velmora {

// The one-line input box: a modal box with a caption, a prompt, a text field
// pre-filled with a value, OK and Cancel. The entered text is returned
// exactly as entered (nothing is trimmed); nothing on Cancel.
//
// Test hook: SetNextAnswer queues answers; a box that finds one queued is not
// shown and returns it. On the offscreen platform (the tests') a box without
// a queued answer is never shown: it reports Cancel, so no test can hang on
// it. The last caption, prompt and value asked are kept for the tests.
class TInputBox {
public:
    static std::optional<QString> Pokaz(QWidget* parent, const QString& caption, const QString& prompt,
                                        const QString& value);

    static void SetNextAnswer(std::optional<QString> answer);
    static void WyczyscOdpowiedzi();

    struct Pytanie {
        QString caption, prompt, value;
    };
    // Every box asked since the last WyczyscPytania, shown or answered.
    static const std::vector<Pytanie>& Pytania();
    static void WyczyscPytania();
};

} // namespace velmora
