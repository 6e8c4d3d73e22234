// The tray's views: the panel with its services stopped, busy and running, with an error message,
// right to left, and the tray icon in its states (enlarged so that it can be looked at).
#include "LHGallery.h"

#include "app/tray/LHPanelView.h"
#include "app/tray/LHStatusIcon.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTheme.h"
#include "testmain/LHCommandObjectScope.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

namespace {

enum class Services { Stopped, Busy, Running, ApacheOnly };

void setState(LHService& service, qint64 state, qint32 pid, const LHPortList& ports)
{
    service.setConfiguredPorts(ports);
    service.setListeningPorts(state == LHService::Running ? ports : LHPortList{});
    service.setPid(state == LHService::Running ? pid : 0);
    service.setState(state);
}

// A monitor over the two services of an empty stack; it never polls, the facts are set by hand.
LHServiceMonitor* makeMonitor(Services services)
{
    static QTemporaryDir root;
    LHPaths::setRootCandidatesForTesting({root.path()});
    auto* monitor = LHQuietMonitor().release();
    LHPaths::setRootCandidatesForTesting({});
    LHService& apache = *monitor->serviceForKey(QStringLiteral("apache"));
    LHService& mysql = *monitor->serviceForKey(QStringLiteral("mysql"));
    const qint64 apacheState = services == Services::Stopped ? LHService::Stopped
                               : services == Services::Busy  ? LHService::Busy
                                                             : LHService::Running;
    const qint64 mysqlState = services == Services::Running ? LHService::Running
                              : services == Services::Busy  ? LHService::Busy
                                                            : LHService::Stopped;
    setState(apache, apacheState, 48211, {8080, 8443});
    setState(mysql, mysqlState, 48260, {3307});
    return monitor;
}

QWidget* makePanel(Services services, const QString& message = {}, bool isError = false)
{
    LHServiceMonitor* monitor = makeMonitor(services);
    auto* panel = new LHPanelView(*monitor);
    panel->refresh();
    if (!message.isEmpty())
        panel->showMessage(message, isError, false);
    QObject::connect(panel, &QObject::destroyed, [monitor] { delete monitor; });
    return panel;
}

QWidget* makePanelRightToLeft()
{
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QWidget* panel = makePanel(Services::ApacheOnly, QStringLiteral("Apache started."));
    QObject::connect(panel, &QObject::destroyed, [] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    return panel;
}

// The icon for: both stopped, Apache running, both running, MySQL busy; each at its doubled form,
// shown four times larger than in the tray.
QWidget* makeTrayIcons()
{
    auto* strip = new QWidget;
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, LHTheme::bgElev());
    strip->setPalette(palette);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);
    for (const Services s : {Services::Stopped, Services::ApacheOnly, Services::Running, Services::Busy}) {
        std::unique_ptr<LHServiceMonitor> monitor(makeMonitor(s));
        const QImage image = LHStatusIcon::image(LHStatusIcon::barsFor(monitor->services()), 8);
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(1);
        auto* label = new QLabel;
        label->setPixmap(pixmap);
        row->addWidget(label);
    }
    return strip;
}

}  // namespace

LH_GALLERY_VIEW("tray-panel-stopped", [] { return makePanel(Services::Stopped); });
LH_GALLERY_VIEW("tray-panel-busy", [] { return makePanel(Services::Busy, QStringLiteral("Starting all services…")); });
LH_GALLERY_VIEW("tray-panel-running", [] { return makePanel(Services::Running); });
LH_GALLERY_VIEW("tray-panel-message", [] {
    return makePanel(Services::ApacheOnly, QStringLiteral("MySQL could not start: port 3307 is already in use"), true);
});
LH_GALLERY_VIEW("tray-panel-rtl", makePanelRightToLeft);
LH_GALLERY_VIEW("tray-icons", makeTrayIcons);
