/*
 * Collects the keys pressed in a window into a string. An event filter on the owner passes each
 * KeyPress through KodKlawisza, which turns the Qt key into a one-byte code. KeyDown then appends
 * that code to m_Pass or, on the stop key, gives m_Pass to OnEnterPass and empties it.
 */
#include "common/ui/about/TZuKody.h"

#include <QEvent>
#include <QKeyEvent>

namespace velmora {

TZuKody::TZuKody(QWidget* owner) : QObject(owner), m_owner(owner) {
    if (m_owner) {
        // The window has to see the keys even when nothing inside it takes
        // the focus (the About window holds only labels).
        if (m_owner->focusPolicy() == Qt::NoFocus) m_owner->setFocusPolicy(Qt::StrongFocus);
        m_owner->installEventFilter(this);
    }
}

TZuKody::~TZuKody() {
    // The QPointer is null once the window is gone, so a destroyed widget is not touched here.
    if (m_owner) m_owner->removeEventFilter(this);
}

int TZuKody::KodKlawisza(const QKeyEvent& event) {
    const int key = event.key();
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return key; // the same codes as the Windows virtual keys
    // F5, for instance, gives 0x70 + 4 = 0x74.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return 18;
    case Qt::Key_Meta:
        return 91;
    case Qt::Key_Pause:
        return 19;
    case Qt::Key_CapsLock:
        return 20;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    default:
        break;
    }
#ifdef Q_OS_WIN
    if (event.nativeVirtualKey() != 0) return static_cast<int>(event.nativeVirtualKey() & 0xFF);
#endif
    return key & 0xFF;
}

void TZuKody::KeyDown(int key) {
    int code = key & 0xFF;
    // Folded only for the comparison with the stop key: 97 ('a') is compared as 65, while m_Pass
    // takes the key as passed.
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    if (code == m_KodKlawiszaStop) {
        // The handler gets a reference to m_Pass, so clearing waits until it returns. With nothing
        // collected it is still called, with an empty string.
        if (OnEnterPass) OnEnterPass(this, m_Pass);
        CzyscPass();
    } else {
        // Modifiers count as keys too: Shift, then A adds characters 16 and 65.
        m_Pass.append(QChar(static_cast<char16_t>(key)));
    }
}

bool TZuKody::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_owner && event->type() == QEvent::KeyPress) KeyDown(KodKlawisza(*static_cast<QKeyEvent*>(event)));
    // Never consumed: the window's own key handling runs next.
    return false;
}

} // namespace velmora
