// The open and save dialogs of the toolbar. Each keeps its own settings for
// the run; FileName changes only when the user confirms a file. The dialog
// itself is shown by a replaceable backend, so tests never meet a modal loop.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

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

// Installs backend (an empty one restores Qt's dialog) and returns the one
// it replaces.
FileDialogBackend setFileDialogBackend(FileDialogBackend backend);

// Qt's own (non-native) file dialog, the default backend.
std::optional<QString> runQtFileDialog(const FileDialogRequest &request);

// The parts of runQtFileDialog that need no event loop.
QStringList qtNameFilters(const QString &filter);
void configureFileDialog(QFileDialog &dialog, const FileDialogRequest &request);
// Centred across the screen, a third of the free height from the top.
QPoint dialogPosition(const QRect &screen, const QSize &dialog);

} // namespace toolkit

class TFileDialog {
public:
    QString Filter = QStringLiteral("SQL|*.sql");
    int FilterIndex = 1;
    QString DefaultExt;
    QString FileName;
    QString InitialDir;
    QString Title;

    // True when the user confirmed a file; FileName is then its path. A
    // cancel or a failing dialog returns false and changes nothing.
    bool execute();

protected:
    explicit TFileDialog(toolkit::FileDialogRequest::Mode mode) : m_mode(mode) {}

private:
    toolkit::FileDialogRequest::Mode m_mode;
};

class TOpenDialog : public TFileDialog {
public:
    TOpenDialog() : TFileDialog(toolkit::FileDialogRequest::Mode::Open) { DefaultExt = QStringLiteral("*.Sql"); }
};

class TSaveDialog : public TFileDialog {
public:
    TSaveDialog() : TFileDialog(toolkit::FileDialogRequest::Mode::Save)
    {
        DefaultExt = QStringLiteral("*.sql");
        FileName = QStringLiteral("Primer");
    }
};
