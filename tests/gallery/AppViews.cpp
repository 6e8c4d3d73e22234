// Views of the application shell: the main window with its services stopped and running, and the
// service row in its three states (also right to left).
#include "LHGallery.h"

#include "app/LHMainWindowController.h"
#include "app/LHServiceRowView.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTheme.h"
#include "platform/LHStrings.h"
#include "testmain/LHCommandObjectScope.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

void setRunning(LHService& service, qint32 pid, const LHPortList& ports)
{
    service.setConfiguredPorts(ports);
    service.setListeningPorts(ports);
    service.setPid(pid);
    service.setState(LHService::Running);
}

void setStopped(LHService& service, const LHPortList& ports)
{
    service.setConfiguredPorts(ports);
    service.setListeningPorts({});
    service.setPid(0);
    service.setState(LHService::Stopped);
}

// A monitor over the two services of an empty stack in a temporary folder; it never polls, and
// the services' facts are set by hand.
LHServiceMonitor* makeMonitor(bool running)
{
    static QTemporaryDir root;
    LHPaths::setRootCandidatesForTesting({root.path()});
    auto* monitor = LHQuietMonitor().release();
    LHPaths::setRootCandidatesForTesting({});
    LHService& apache = *monitor->serviceForKey(QStringLiteral("apache"));
    LHService& mysql = *monitor->serviceForKey(QStringLiteral("mysql"));
    if (running) {
        setRunning(apache, 48211, {8080, 8443});
        setRunning(mysql, 48260, {3307});
    } else {
        setStopped(apache, {8080, 8443});
        setStopped(mysql, {3307});
    }
    return monitor;
}

QWidget* makeMainWindow(bool running)
{
    LHServiceMonitor* monitor = makeMonitor(running);
    auto* controller = new LHMainWindowController(*monitor);
    controller->refresh();
    if (running)
        controller->actionDidReport({{QStringLiteral("message"), LHLocalized(QStringLiteral("msg.done"))}});
    QWidget* window = controller->window();
    // The gallery deletes the window; the controller and the monitor go with it.
    QObject::connect(window, &QObject::destroyed, [controller, monitor] {
        delete controller;
        delete monitor;
    });
    return window;
}

QWidget* makeServiceRows()
{
    auto* panel = new QWidget;
    panel->resize(380, 3 * 56 + 16);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, LHTheme::bg());
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);

    const auto add = [&](LHService* service) {
        service->setParent(panel);
        auto* row = new LHServiceRowView(service, panel);
        row->setFixedHeight(56);
        column->addWidget(row);
    };
    auto* stopped = new LHService(QStringLiteral("apache"), QStringLiteral("Apache"), {}, {}, {}, {});
    setStopped(*stopped, {8080, 8443});
    add(stopped);
    auto* running = new LHService(QStringLiteral("mysql"), QStringLiteral("MySQL"), {}, {}, {}, {});
    setRunning(*running, 48260, {3307});
    add(running);
    auto* busy = new LHService(QStringLiteral("apache"), QStringLiteral("Apache"), {}, {}, {}, {});
    setStopped(*busy, {8080, 8443});
    busy->setState(LHService::Busy);
    add(busy);
    return panel;
}

QWidget* makeServiceRowsRightToLeft()
{
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QWidget* panel = makeServiceRows();
    QObject::connect(panel, &QObject::destroyed, [] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    return panel;
}

}  // namespace

LH_GALLERY_VIEW("main-window-stopped", [] { return makeMainWindow(false); });
LH_GALLERY_VIEW("main-window-running", [] { return makeMainWindow(true); });
LH_GALLERY_VIEW("service-rows", makeServiceRows);
LH_GALLERY_VIEW("service-rows-rtl", makeServiceRowsRightToLeft);
