#include "common/ui/TZuFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>

namespace velmora {

namespace {

std::optional<std::optional<QString>>& NextResult() {
    static std::optional<std::optional<QString>> next;
    return next;
}

} // namespace

TZuFileDialog::TZuFileDialog(bool zapis, QObject* owner) : QObject(owner), m_zapis(zapis) {}

void TZuFileDialog::SetNextResult(std::optional<QString> result) { NextResult() = std::move(result); }

bool TZuFileDialog::Execute(QWidget* parent) {
    std::optional<QString> chosen;
    if (NextResult()) {
        chosen = *NextResult();
        NextResult().reset();
    } else if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        QString start = m_initialDir;
        if (!m_fileName.isEmpty())
            start = QFileInfo(m_fileName).isAbsolute() ? m_fileName : QDir(m_initialDir).filePath(m_fileName);
        QFileDialog dialog(parent, m_title, start, m_filter);
        dialog.setAcceptMode(m_zapis ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(m_zapis ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (!m_defaultExt.isEmpty()) dialog.setDefaultSuffix(m_defaultExt);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    if (!chosen || chosen->isEmpty()) return false;
    QString name = *chosen;
    if (!m_defaultExt.isEmpty() && QFileInfo(name).suffix().isEmpty()) name += QLatin1Char('.') + m_defaultExt;
    m_fileName = name;
    m_initialDir = QFileInfo(name).absolutePath();
    return true;
}

} // namespace velmora
