#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QKeyEvent;

namespace velmora {

// Receives each finished key sequence (Sender, the collected keys).
using TOnEnterPass = std::function<void(QObject* sender, const QString& pass)>;

// Keystroke catcher: collects the keys typed into its owner window and hands
// the sequence over when the stop key is pressed. It looks at the keys before
// the window's own key handling (which still runs afterwards), so a window
// that closes on Escape keeps doing so while keys are being collected.
//
// Keys are counted by their Windows virtual-key code (letters as upper-case
// letters, digits as digits, Enter 13, Shift 16 ...), whatever the platform,
// so a stop code and a service code mean the same everywhere.
class TZuKody : public QObject {
    Q_OBJECT
    Q_PROPERTY(int KodKlawiszaStop READ KodKlawiszaStop WRITE SetKodKlawiszaStop)

public:
    // With a window as owner it starts watching that window's keys at once.
    explicit TZuKody(QWidget* owner);
    ~TZuKody() override;

    int KodKlawiszaStop() const { return m_KodKlawiszaStop; }
    void SetKodKlawiszaStop(int value) { m_KodKlawiszaStop = static_cast<std::uint8_t>(value); }

    TOnEnterPass OnEnterPass;

    void CzyscPass() { m_Pass.clear(); }
    const QString& Pass() const { return m_Pass; }

    // The Windows virtual-key code of a Qt key event.
    static int KodKlawisza(const QKeyEvent& event);

    // The key handling itself (public for the window that chains it).
    void KeyDown(int key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_owner;
    std::uint8_t m_KodKlawiszaStop = 13;
    QString m_Pass;
};

} // namespace velmora
