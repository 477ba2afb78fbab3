// The open and save dialogs of the toolbar. Each keeps its own settings for
// the run; FileName changes only when the user confirms a file. The dialog
// itself is shown by a replaceable backend, so tests never meet a modal loop.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QFileDialog;

namespace toolkit {

// What a dialog hands to the backend.
struct FileDialogRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    QString title;      // empty: the dialog's own title
    QString initialDir; // empty: the dialog's own choice
    QString filter;     // "Name|pattern|Name|pattern..."
    int filterIndex = 1; // 1-based
    QString defaultExt; // as set, e.g. "*.sql"
    QString fileName;   // what the name box starts with
};

// Shows the dialog; returns the confirmed path, or nothing on cancel or
// failure.
using FileDialogBackend = std::function<std::optional<QString>(const FileDialogRequest &)>;

// Installs backend (an empty one restores Qt's own non-native dialog) and
// returns the one it replaces.
FileDialogBackend setFileDialogBackend(FileDialogBackend backend);

// The parts of Qt's dialog that need no event loop.
void configureFileDialog(QFileDialog &dialog, const FileDialogRequest &request);
// Centred across the screen, a third of the free height from the top.
QPoint dialogPosition(const QRect &screen, const QSize &dialog);

} // namespace toolkit

// The component: settings kept as properties for the run, owned by the form.
class TFileDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Filter READ filter WRITE setFilter)
    Q_PROPERTY(int FilterIndex READ filterIndex WRITE setFilterIndex)
    Q_PROPERTY(QString DefaultExt READ defaultExt WRITE setDefaultExt)
    Q_PROPERTY(QString FileName READ fileName WRITE setFileName)
    Q_PROPERTY(QString InitialDir READ initialDir WRITE setInitialDir)
    Q_PROPERTY(QString Title READ title WRITE setTitle)
public:
    QString filter() const { return m_request.filter; }
    void setFilter(const QString &filter) { m_request.filter = filter; }
    int filterIndex() const { return m_request.filterIndex; }
    void setFilterIndex(int index) { m_request.filterIndex = index; }
    QString defaultExt() const { return m_request.defaultExt; }
    void setDefaultExt(const QString &ext) { m_request.defaultExt = ext; }
    QString fileName() const { return m_request.fileName; }
    void setFileName(const QString &name) { m_request.fileName = name; }
    QString initialDir() const { return m_request.initialDir; }
    void setInitialDir(const QString &dir) { m_request.initialDir = dir; }
    QString title() const { return m_request.title; }
    void setTitle(const QString &title) { m_request.title = title; }

    // True when the user confirmed a file; fileName() is then its path. A
    // cancel or a failing dialog returns false and changes nothing.
    bool execute();

protected:
    TFileDialog(toolkit::FileDialogRequest::Mode mode, QString defaultExt, QString fileName, QObject *parent);

private:
    toolkit::FileDialogRequest m_request;
};

class TOpenDialog : public TFileDialog {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject *parent = nullptr);
};

class TSaveDialog : public TFileDialog {
    Q_OBJECT
public:
    explicit TSaveDialog(QObject *parent = nullptr);
};
