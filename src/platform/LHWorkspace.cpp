#include "platform/LHWorkspace.h"

#include "platform/LHDispatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace {

// A launcher that is still running after this long has handed the address to a program (without a
// desktop, xdg-open waits for the browser it started): a late failure is that program's, not a
// failure to open.
constexpr qint64 kLauncherVerdictMilliseconds = 10000;

}  // namespace

namespace LHWorkspace {

void openUrl(const QUrl& url, std::function<void(bool opened)> completion)
{
    const auto report = [completion = std::move(completion)](bool opened) {
        if (completion)
            LHDispatch::main([completion, opened] { completion(opened); });
    };
    if (!url.isValid()) {
        report(false);
        return;
    }
    // The desktop's launcher tells by its exit status whether anything could open the address;
    // Qt's own opening only tells whether the launcher started.
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (launcher.isEmpty()) {
        report(QDesktopServices::openUrl(url));
        return;
    }
    auto* process = new QProcess;
    process->setProgram(launcher);
    process->setArguments({QString::fromLatin1(url.toEncoded())});
    // The browser it starts may outlive us: it must hold none of our pipes.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        report(false);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, report, clock](int code, QProcess::ExitStatus status) {
                         report((status == QProcess::NormalExit && code == 0) ||
                                clock->elapsed() >= kLauncherVerdictMilliseconds);
                         process->deleteLater();
                     });
    process->start();
}

bool openFolder(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool openFile(const QString& path)
{
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool revealFile(const QString& path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return openFolder(QFileInfo(path).absolutePath());
}

bool runInTerminal(const QString& commandLine)
{
    QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (terminal.isEmpty())
        return false;
    // The command is run by its own shell; the window stays until the user has read the result.
    const QString script = commandLine + QStringLiteral("; echo; printf 'Press Enter to close. '; read _");
    return QProcess::startDetached(terminal, {QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script});
}

}  // namespace LHWorkspace
