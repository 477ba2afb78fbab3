#include "Application.h"

#include "ErrorHandling.h"
#include "Errors.h"
#include "Session.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QThreadPool>
#include <QTranslator>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace app {

QString applicationTitle(const QString &executablePath)
{
    QString name = executablePath.mid(executablePath.lastIndexOf(QLatin1Char('/')) + 1);
    name.truncate(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')));
    return name.left(1) + name.mid(1).toLower();
}

void showErrorBox(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QString lastResortText(const std::exception &e, const QString &module, const void *address)
{
    const auto *ours = dynamic_cast<const Exception *>(&e);
    const QString className = ours ? QString::fromLatin1(ours->className()) : QStringLiteral("Exception");
    QString message = ours ? ours->message() : QString::fromUtf8(e.what());
    if (!message.isEmpty() && !message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
        .arg(className, module,
             QStringLiteral("%1").arg(reinterpret_cast<quintptr>(address), 2 * int(sizeof(void *)), 16,
                                      QLatin1Char('0')).toUpper(),
             message);
}

void installQtTranslations()
{
    // "qt" is the catalogue of all of Qt's modules: for most languages it only
    // names the per-module files (qtbase_xx), for a few it holds the texts.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

namespace {
// Centred on the primary screen, never off its top-left corner.
void placeCentred(QWidget &window)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = window.size();
    window.move(screen.left() + qMax(0, (screen.width() - size.width()) / 2),
                screen.top() + qMax(0, (screen.height() - size.height()) / 2));
}
} // namespace

int run(const std::function<std::unique_ptr<QWidget>()> &makeWindow)
{
    const QString title = applicationTitle(QCoreApplication::applicationFilePath());
    toolkit::setErrorBox([title](const QString &text) { showErrorBox(title, text); });

    std::unique_ptr<QWidget> window;
    try {
        window = makeWindow();
    } catch (const std::exception &e) {
        showErrorBox(QStringLiteral("Application Error"),
                     lastResortText(e, QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                                    reinterpret_cast<const void *>(reinterpret_cast<quintptr>(&run))));
        return 1;
    }
    placeCentred(*window);
    window->show();
    const int code = QApplication::exec();
    window.reset();
    // Qt's pooled threads (smooth scaling of the pictures) end now rather
    // than among the static destructors, where their last thread-local
    // teardown would race the end of the process.
    QThreadPool::globalInstance()->waitForDone();
    // A statement still running when the window closed has been asked to
    // stop; one stuck inside a single engine call is left behind, and the
    // engine's teardown, which would pull its database away, is skipped.
    if (!workbench::Session::endGlobal(std::chrono::milliseconds(workbench::Session::kGraceMs))) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace app
