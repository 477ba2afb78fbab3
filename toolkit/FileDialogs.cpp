/*
 * Runs the open and save dialogs from a stored request. execute() hands the request to the
 * installed backend or, when that is empty, to Qt's dialog, which is configured from the same
 * request before it is shown. The backend is shared by both dialogs, while the request belongs to
 * each object and takes over the chosen path on success.
 */
#include "FileDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QScreen>

#include <exception>
#include <utility>

namespace toolkit {
namespace {

FileDialogBackend &installedBackend()
{
    static FileDialogBackend backend;
    return backend;
}

// "*.sql" → "sql". Lower case whatever the setting's case: a typed name
// always gets ".sql".
QString suffixOf(const QString &defaultExt)
{
    QString suffix = defaultExt;
    // "*.sql" loses '*', then '.'; "*.*" is stripped to nothing, which leaves the dialog without a
    // default suffix.
    while (suffix.startsWith(u'*') || suffix.startsWith(u'.'))
        suffix.remove(0, 1);
    return suffix.toLower();
}

QStringList qtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    // Parts are taken in pairs: "SQL|*.sql" becomes "SQL (*.sql)". A last name without a pattern
    // is dropped, so an empty filter gives an empty list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts.at(i + 1);
        // Qt separates the patterns inside the brackets by spaces.
        patterns.replace(u';', u' ');
        filters << QStringLiteral("%1 (%2)").arg(parts.at(i), patterns);
    }
    return filters;
}

// Qt's own file dialog, the default backend.
std::optional<QString> runQtFileDialog(const FileDialogRequest &request)
{
    QFileDialog dialog(QApplication::activeWindow());
    configureFileDialog(dialog, request);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return files.first();
}

} // namespace

FileDialogBackend setFileDialogBackend(FileDialogBackend backend)
{
    return std::exchange(installedBackend(), std::move(backend));
}

QPoint dialogPosition(const QRect &screen, const QSize &dialog)
{
    // A 640 x 480 dialog on a 1920 x 1080 screen at the origin goes to (640, 200).
    return {screen.x() + (screen.width() - dialog.width()) / 2,
            screen.y() + (screen.height() - dialog.height()) / 3};
}

void configureFileDialog(QFileDialog &dialog, const FileDialogRequest &request)
{
    const bool save = request.mode == FileDialogRequest::Mode::Save;
    // Options come first, as Qt expects them before the other properties are changed.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Any name is accepted: a missing file or folder fails in the load or
    // the save, with its own message.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!request.title.isEmpty())
        dialog.setWindowTitle(request.title);
    if (!request.initialDir.isEmpty())
        dialog.setDirectory(request.initialDir);
    const QStringList filters = qtNameFilters(request.filter);
    dialog.setNameFilters(filters);
    // filterIndex counts from 1, the list from 0; an index out of range keeps the dialog's own
    // selection.
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dialog.selectNameFilter(filters.at(request.filterIndex - 1));
    dialog.setDefaultSuffix(suffixOf(request.defaultExt));
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);

    // The size must be settled before the move, since the position is worked out from it.
    dialog.adjustSize();
    const QScreen *screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
    if (screen)
        dialog.move(dialogPosition(screen->geometry(), dialog.size()));
}

} // namespace toolkit

TFileDialog::TFileDialog(toolkit::FileDialogRequest::Mode mode, QString defaultExt, QString fileName,
                         QObject *parent)
    : QObject(parent)
{
    m_request.mode = mode;
    m_request.filter = QStringLiteral("SQL|*.sql");
    m_request.defaultExt = std::move(defaultExt);
    m_request.fileName = std::move(fileName);
}

// The capital in "*.Sql" does not reach the suffix: suffixOf() lowers it.
TOpenDialog::TOpenDialog(QObject *parent)
    : TFileDialog(toolkit::FileDialogRequest::Mode::Open, QStringLiteral("*.Sql"), QString(), parent)
{
}

TSaveDialog::TSaveDialog(QObject *parent)
    : TFileDialog(toolkit::FileDialogRequest::Mode::Save, QStringLiteral("*.sql"), QStringLiteral("Primer"), parent)
{
}

bool TFileDialog::execute()
{
    // A copy, so the running backend stays alive even if it installs another one meanwhile.
    const toolkit::FileDialogBackend backend = toolkit::installedBackend();
    std::optional<QString> chosen;
    try {
        chosen = backend ? backend(m_request) : toolkit::runQtFileDialog(m_request);
    } catch (const std::exception &) {
        return false; // a failing dialog is no error: nothing changes
    }
    if (!chosen || chosen->isEmpty())
        return false;
    // The next run starts with this path in the name box.
    m_request.fileName = *chosen;
    return true;
}
