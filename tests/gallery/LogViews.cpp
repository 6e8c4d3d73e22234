// The log viewer: a readable server log with project logs in the list, and a log that cannot be
// read as the user, with the button that reads it as root.
#include "LHGallery.h"

#include "app/logs/LHLogWindowController.h"
#include "foundation/LHPaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <sys/stat.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QByteArray sampleErrorLog()
{
    QByteArray bytes;
    const char* lines[] = {
        "[Mon Dec 14 09:12:01.114212 2026] [mpm_prefork:notice] [pid 48211] AH00163: Apache/2.4.62 (Unix) OpenSSL/3.0.15 configured -- resuming normal operations",
        "[Mon Dec 14 09:12:01.114301 2026] [core:notice] [pid 48211] AH00094: Command line: '/opt/norba/bin/httpd -D FOREGROUND'",
        "[Mon Dec 14 09:14:37.502118 2026] [php:warn] [pid 48230] [client 127.0.0.1:53122] PHP Warning:  Undefined variable $user in /srv/htdocs/shop/index.php on line 12",
        "[Mon Dec 14 09:15:02.830777 2026] [core:error] [pid 48231] [client 127.0.0.1:53140] AH00037: Symbolic link not allowed or link target not accessible: /srv/htdocs/blog/uploads",
        "[Mon Dec 14 09:20:45.017440 2026] [ssl:warn] [pid 48211] AH01909: localhost:8443:0 server certificate does NOT include an ID which matches the server name",
        "[Mon Dec 14 09:31:12.665030 2026] [php:error] [pid 48232] [client 127.0.0.1:53301] PHP Fatal error:  Uncaught Error: Call to undefined function mysql_connect() in /srv/htdocs/legacy/db.php:4",
        "[Mon Dec 14 09:31:12.665101 2026] [php:error] [pid 48232] [client 127.0.0.1:53301] Stack trace:",
        "[Mon Dec 14 09:31:12.665140 2026] [php:error] [pid 48232] [client 127.0.0.1:53301] #0 {main}",
        "[Mon Dec 14 10:02:19.441870 2026] [mpm_prefork:notice] [pid 48211] AH00169: caught SIGTERM, shutting down",
    };
    for (const char* line : lines)
        bytes += QByteArray(line) + '\n';
    return bytes;
}

QWidget* makeLogViewer(bool readable)
{
    static QTemporaryDir readableRoot;
    static QTemporaryDir unreadableRoot;
    const QTemporaryDir& root = readable ? readableRoot : unreadableRoot;
    LHPaths::setRootCandidatesForTesting({root.path()});
    const QString errorLog = root.filePath(QStringLiteral("logs/error_log"));
    if (readable) {
        writeFile(errorLog, sampleErrorLog());
    } else {
        // Listed, but it cannot be read (not even by root, who may run the gallery): a named pipe.
        QDir().mkpath(root.filePath(QStringLiteral("logs")));
        ::mkfifo(QFile::encodeName(errorLog).constData(), 0600);
    }
    writeFile(root.filePath(QStringLiteral("logs/access_log")),
              "127.0.0.1 - - [14/Dec/2026:09:14:37 +0000] \"GET / HTTP/1.1\" 200 512\n");
    writeFile(root.filePath(QStringLiteral("logs/php/php_error_log")), "");
    writeFile(root.filePath(QStringLiteral("logs/shop-error_log")), "");
    writeFile(root.filePath(QStringLiteral("logs/shop-access_log")), "");

    LHLogViewerHooks hooks;
    hooks.runRead = [](std::function<void()> fn) { fn(); };  // the picture needs the text at once
    auto* controller = new LHLogWindowController(hooks);
    // Shown where it opens: showing it for real on the way moves it by the offscreen platform's frame.
    const QRect opened = controller->window()->geometry();
    controller->showWindowAndReload();
    QApplication::processEvents();
    LHPaths::setRootCandidatesForTesting({});
    QWidget* window = controller->window();
    window->hide();
    window->setGeometry(opened);
    QObject::connect(window, &QObject::destroyed, [controller] { delete controller; });
    return window;
}

}  // namespace

LH_GALLERY_VIEW("log-viewer", [] { return makeLogViewer(true); });
LH_GALLERY_VIEW("log-viewer-unreadable", [] { return makeLogViewer(false); });
