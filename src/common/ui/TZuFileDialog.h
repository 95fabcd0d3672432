#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace velmora {

// Open and save dialogs as components with the properties that a window's
// storage keeps ("odProf.InitialDir"). Execute shows the modal file dialog;
// tests answer it in advance through SetNextResult, and on the offscreen
// platform an unanswered dialog is never shown (it reports Cancel).
class TZuFileDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString InitialDir READ InitialDir WRITE SetInitialDir)
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
    Q_PROPERTY(QString DefaultExt READ DefaultExt WRITE SetDefaultExt)
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)

public:
    QString InitialDir() const { return m_initialDir; }
    void SetInitialDir(const QString& v) { m_initialDir = v; }
    QString FileName() const { return m_fileName; }
    void SetFileName(const QString& v) { m_fileName = v; }
    // Qt's filter syntax: "Profile (*.s3p);;Wszystkie pliki (*)".
    QString Filter() const { return m_filter; }
    void SetFilter(const QString& v) { m_filter = v; }
    // Without the dot; added to a chosen name that has no extension.
    QString DefaultExt() const { return m_defaultExt; }
    void SetDefaultExt(const QString& v) { m_defaultExt = v; }
    QString Title() const { return m_title; }
    void SetTitle(const QString& v) { m_title = v; }

    // Open dialogs: several files may be chosen at once.
    bool MultiSelect() const { return m_multiSelect; }
    void SetMultiSelect(bool v) { m_multiSelect = v; }

    // True when the user chose a file: FileName holds it (the first one),
    // Files all of them in the order chosen, and InitialDir becomes its
    // folder so the next dialog opens there.
    bool Execute(QWidget* parent = nullptr);
    QStringList Files() const { return m_files; }

    // Test hook: the next Execute of any file dialog returns this choice
    // (a file name, or nothing for Cancel) without showing a dialog.
    static void SetNextResult(std::optional<QString> result);
    // The same with several files.
    static void SetNextResults(const QStringList& files);

protected:
    TZuFileDialog(bool zapis, QObject* owner);

private:
    bool m_zapis;
    bool m_multiSelect = false;
    QString m_initialDir, m_fileName, m_filter, m_defaultExt, m_title;
    QStringList m_files;
};

class TOpenDialog : public TZuFileDialog {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject* owner = nullptr) : TZuFileDialog(false, owner) {}
};

class TSaveDialog : public TZuFileDialog {
    Q_OBJECT
public:
    explicit TSaveDialog(QObject* owner = nullptr) : TZuFileDialog(true, owner) {}
};

// The dialog that picks a folder, a component like the file dialogs.
class TZuFolderDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Folder READ Folder WRITE SetFolder)
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)

public:
    explicit TZuFolderDialog(QObject* owner = nullptr) : QObject(owner) {}

    // The folder chosen last; the next dialog opens there.
    QString Folder() const { return m_folder; }
    void SetFolder(const QString& v) { m_folder = v; }
    QString Title() const { return m_title; }
    void SetTitle(const QString& v) { m_title = v; }

    // True when the user chose a folder (then in Folder).
    bool Execute(QWidget* parent = nullptr);

    // Test hook: the next Execute returns this choice (nothing: Cancel)
    // without showing a dialog; unanswered on the offscreen platform it
    // reports Cancel.
    static void SetNextResult(std::optional<QString> result);

private:
    QString m_folder, m_title;
};

} // namespace velmora
