/*
 * Runs the file and folder dialogs and stores the choice back in the component, so the next dialog
 * starts from it. Execute first uses up an answer set in advance, else shows a real dialog unless
 * the platform is offscreen. Both sources pass through the same checks afterwards, and a cancelled
 * run leaves the stored values alone.
 */
#include "common/ui/TZuFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>

namespace velmora {

namespace {

// The outer optional tells whether an answer is waiting, the inner one whether it is a choice or
// Cancel.
std::optional<std::optional<QStringList>>& NextResult() {
    static std::optional<std::optional<QStringList>> next;
    return next;
}

std::optional<std::optional<QString>>& NextFolder() {
    static std::optional<std::optional<QString>> next;
    return next;
}

bool Offscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

} // namespace

TZuFileDialog::TZuFileDialog(bool zapis, QObject* owner) : QObject(owner), m_zapis(zapis) {}

void TZuFileDialog::SetNextResult(std::optional<QString> result) {
    NextResult() = result ? std::optional<QStringList>(QStringList{*result}) : std::optional<QStringList>();
}

void TZuFileDialog::SetNextResults(const QStringList& files) { NextResult() = std::optional<QStringList>(files); }

bool TZuFileDialog::Execute(QWidget* parent) {
    std::optional<QStringList> chosen;
    if (NextResult()) {
        chosen = *NextResult();
        // An answer serves one Execute only.
        NextResult().reset();
    } else if (!Offscreen()) {
        QString start = m_initialDir;
        // A relative name is looked up in the initial folder; an absolute one is taken as it is.
        if (!m_fileName.isEmpty())
            start = QFileInfo(m_fileName).isAbsolute() ? m_fileName : QDir(m_initialDir).filePath(m_fileName);
        QFileDialog dialog(parent, m_title, start, m_filter);
        dialog.setAcceptMode(m_zapis ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(m_zapis         ? QFileDialog::AnyFile
                           : m_multiSelect ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
        if (!m_defaultExt.isEmpty()) dialog.setDefaultSuffix(m_defaultExt);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles();
    }
    // Empty names are dropped, so a choice made only of them counts as Cancel.
    if (chosen) chosen->removeAll(QString());
    if (!chosen || chosen->isEmpty()) return false;
    // Saving yields a single name even with multi-selection on.
    if (!m_multiSelect || m_zapis) *chosen = QStringList{chosen->constFirst()};
    // With the extension s3p, "dom" becomes "dom.s3p" while "dom.txt" stays.
    for (QString& name : *chosen)
        if (!m_defaultExt.isEmpty() && QFileInfo(name).suffix().isEmpty()) name += QLatin1Char('.') + m_defaultExt;
    m_files = *chosen;
    m_fileName = m_files.constFirst();
    m_initialDir = QFileInfo(m_fileName).absolutePath();
    return true;
}

void TZuFolderDialog::SetNextResult(std::optional<QString> result) { NextFolder() = std::move(result); }

bool TZuFolderDialog::Execute(QWidget* parent) {
    std::optional<QString> chosen;
    if (NextFolder()) {
        chosen = *NextFolder();
        NextFolder().reset();
    } else if (!Offscreen()) {
        const QString folder = QFileDialog::getExistingDirectory(parent, m_title, m_folder);
        if (!folder.isEmpty()) chosen = folder;
    }
    // An empty folder counts as Cancel and keeps the previous one.
    if (!chosen || chosen->isEmpty()) return false;
    m_folder = *chosen;
    return true;
}

} // namespace velmora
