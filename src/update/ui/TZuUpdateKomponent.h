#pragma once

#include <QObject>
#include <QString>

#include "update/TZuUpdate.h"

namespace velmora {

// The update client as a component of a window: the window's storage keeps
// its published properties ("ZuUpdate1.UkryjUpdData"), and the update
// dialog and the periodic check of the window share the one client.
class TZuUpdateKomponent : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString UkryjUpdData READ UkryjUpdData WRITE SetUkryjUpdData)

public:
    explicit TZuUpdateKomponent(QObject* owner = nullptr) : QObject(owner) {}

    TZuUpdate& Klient() { return m_klient; }

    QString UkryjUpdData() const { return QString::fromStdU16String(m_klient.UkryjUpdData()); }
    void SetUkryjUpdData(const QString& v) { m_klient.SetUkryjUpdData(v.toStdU16String()); }

private:
    TZuUpdate m_klient;
};

} // namespace velmora
