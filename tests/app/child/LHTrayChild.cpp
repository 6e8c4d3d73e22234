// NORBA's tray icon and panel on a real X display, for the tray test: it runs the status controller
// over the stack at argv[1], writes screenshots into argv[2], and answers one line per command read
// from standard input: "state", "shot NAME", "refresh", "quit".
#include "LHChildCommands.h"

#include "app/tray/LHPanelView.h"
#include "app/tray/LHStatusController.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/ui/LHButton.h"
#include "stack/actions/LHActions.h"
#include "updates/stack/LHUpdateRestore.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: norba_tray_child STACK_ROOT SCREENSHOT_FOLDER\n");
        return 64;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QDir shots(QString::fromLocal8Bit(argv[2]));
    LHPaths::setRootCandidatesForTesting({root});

    // The command object as the application wires it: starts wait for an interrupted update.
    LHActionsHooks& hooks = LHActions::shared().hooks();
    hooks.actionStartsServices = [](const QString& word) { return LHUpdateRestore::actionStartsServices(word); };
    hooks.refuseStartIfInterrupted = [] { return LHUpdateRestore::shared().refuseStartIfInterrupted(); };

    LHServiceMonitor& monitor = LHServiceMonitor::shared();
    monitor.start();
    LHStatusControllerHooks statusHooks;
    statusHooks.mainWindowVisible = [] { return false; };
    LHStatusController controller(monitor, statusHooks);
    controller.install();

    LHChildCommands commands([&](const QString& command) -> QString {
        if (command == QLatin1String("state")) {
            LHPanelView* panel = controller.panel();
            LHButton* start = panel->startAllButton();
            const QRect startRect(start->mapToGlobal(QPoint(0, 0)), start->size());
            const QWidget* popover = controller.popover();
            // The icon's own window, once the tray has embedded and shown it.
            bool exposed = false;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0)
                    exposed = w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
            return QStringLiteral("state tray=%1 visible=%2 icon=%3 panel=%4 panelrect=%5 startall=%6 startenabled=%7 "
                                  "apache=%8 mysql=%9 exposed=%10")
                .arg(QSystemTrayIcon::isSystemTrayAvailable())
                .arg(controller.statusItem()->isVisible())
                .arg(LHChildRectText(controller.statusItem()->geometry()))
                .arg(controller.popoverShown())
                .arg(LHChildRectText(popover->frameGeometry()))
                .arg(LHChildRectText(startRect))
                .arg(start->isEnabled())
                .arg(monitor.serviceForKey(QStringLiteral("apache"))->state())
                .arg(monitor.serviceForKey(QStringLiteral("mysql"))->state())
                .arg(exposed);
        }
        if (command.startsWith(QLatin1String("shot "))) {
            // What the screen shows must be what was last answered: paint now and let the
            // X server catch up before reading it back.
            QApplication::processEvents();
            if (controller.popoverShown())
                controller.popover()->repaint();
            QApplication::sync();
            const QString path = shots.filePath(command.mid(5) + QStringLiteral(".png"));
            const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path, "PNG");
            return saved ? QStringLiteral("shot ") + path : QStringLiteral("shot failed");
        }
        if (command == QLatin1String("refresh")) {
            monitor.refreshNow();
            return QStringLiteral("refreshing");
        }
        return {};
    });
    LHChildAnswer(QStringLiteral("ready"));
    return QApplication::exec();
}
