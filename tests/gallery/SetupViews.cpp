// The whole main window (every section, tall enough that nothing scrolls away) and the setup
// wizard's six pages, left to right and right to left, the last also as root.
#include "LHGallery.h"

#include "app/LHMainWindowController.h"
#include "app/LHSetupWizard.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "platform/LHStrings.h"
#include "testmain/LHCommandObjectScope.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>

namespace {

// A stack folder holding the five configuration files, so that the configuration section is full.
QString stackWithConfigurationFiles()
{
    static QTemporaryDir root;
    for (const char* relative : {"etc/httpd.conf", "etc/extra/httpd-vhosts.conf", "etc/extra/httpd-ssl.conf",
                                 "etc/my.cnf", "etc/php.ini"}) {
        const QString path = root.filePath(QString::fromLatin1(relative));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("# gallery\n");
    }
    return root.path();
}

QWidget* makeWholeMainWindow()
{
    LHPaths::setRootCandidatesForTesting({stackWithConfigurationFiles()});
    auto* monitor = LHQuietMonitor().release();
    LHService& apache = *monitor->serviceForKey(QStringLiteral("apache"));
    apache.setConfiguredPorts({8080, 8443});
    apache.setListeningPorts({8080, 8443});
    apache.setPid(48211);
    apache.setState(LHService::Running);
    LHService& mysql = *monitor->serviceForKey(QStringLiteral("mysql"));
    mysql.setConfiguredPorts({3307});
    mysql.setState(LHService::Stopped);
    auto* controller = new LHMainWindowController(*monitor);
    LHPaths::setRootCandidatesForTesting({});
    controller->refresh();
    controller->actionDidReport({{QStringLiteral("message"), QStringLiteral("Apache was restarted.")},
                                 {QStringLiteral("isWarning"), true}});
    QWidget* window = controller->window();
    // Tall enough for the whole column: the gallery shows every section at once. At that size it is
    // a picture, not the window as it opens, so it is not placed on the screen either.
    window->resize(LHMainWindowController::kWidth, 1060);
    window->move(0, 0);
    QObject::connect(window, &QObject::destroyed, [controller, monitor] {
        delete controller;
        delete monitor;
    });
    return window;
}

LHSetupServices galleryServices(bool runsAsRoot)
{
    LHSetupServices s;
    s.databaseReachable = [] { return true; };
    s.databaseNeedsPassword = [] { return false; };
    s.setRootPassword = [](const QString&) { return QString(); };
    s.currentExposure = [](QString* file) {
        *file = QStringLiteral("httpd.conf");
        return 2;
    };
    s.applyExposure = [](int, std::function<void(bool)> done) { done(true); };
    s.localAddress = [] { return QStringLiteral("192.168.1.20"); };
    s.addressIsPrivate = [](const QString&) { return true; };
    s.localHostname = [] { return QStringLiteral("localhost"); };
    s.stackIsQuarantined = [] { return true; };
    s.installRoot = [] { return QStringLiteral("/opt/norba"); };
    s.hostsPath = [] { return QStringLiteral("/nonexistent/hosts"); };
    s.runPrivileged = [](const QString&, LHTaskCompletion done) { done(LHTaskResult{}); };
    s.runsAsRoot = [runsAsRoot] { return runsAsRoot; };
    s.automaticUpdates = [] { return true; };
    s.setAutomaticUpdates = [](bool) {};
    s.runModal = [](const LHAlertContent&) { return 0; };
    s.relaunch = [] {};
    return s;
}

// `runsAsRoot`: the program runs as root, so nobody will ask for a password.
QWidget* makeWizardAt(qint64 step, bool runsAsRoot = false)
{
    auto* wizard = new LHSetupWizard(galleryServices(runsAsRoot));
    while (wizard->step() < step) {
        if (wizard->step() == 2 && wizard->passwordField())
            wizard->passwordField()->setText(QStringLiteral("secret"));
        wizard->goNext();
    }
    QWidget* window = wizard->window();
    QObject::connect(window, &QObject::destroyed, [wizard] { delete wizard; });
    return window;
}

QWidget* rightToLeft(const std::function<QWidget*()>& make)
{
    const Qt::LayoutDirection before = QGuiApplication::layoutDirection();
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QWidget* view = make();
    QObject::connect(view, &QObject::destroyed, [before] { QGuiApplication::setLayoutDirection(before); });
    return view;
}

// The summary with a language of the other direction chosen: Urdu in a left-to-right interface,
// English in a right-to-left one. Its lines follow the interface, whatever script they are in.
QWidget* makeSummaryInTheOtherDirection()
{
    auto* wizard = new LHSetupWizard(galleryServices(false));
    const QString other = LHInterfaceIsRightToLeft() ? QStringLiteral("en") : QStringLiteral("ur");
    for (int i = 0; i < LHLanguages().size(); ++i)
        if (LHLanguages().at(i).code == other)
            wizard->languageChanged(i);
    while (wizard->step() < LHSetupWizard::kLastStep)
        wizard->goNext();
    QWidget* window = wizard->window();
    QObject::connect(window, &QObject::destroyed, [wizard] { delete wizard; });
    return window;
}

}  // namespace

LH_GALLERY_VIEW("main-window-whole", makeWholeMainWindow);
LH_GALLERY_VIEW("main-window-whole-rtl", [] { return rightToLeft(makeWholeMainWindow); });
LH_GALLERY_VIEW("setup-wizard-0-language", [] { return makeWizardAt(0); });
LH_GALLERY_VIEW("setup-wizard-1-theme", [] { return makeWizardAt(1); });
LH_GALLERY_VIEW("setup-wizard-2-password", [] { return makeWizardAt(2); });
LH_GALLERY_VIEW("setup-wizard-3-network", [] { return makeWizardAt(3); });
LH_GALLERY_VIEW("setup-wizard-4-updates", [] { return makeWizardAt(4); });
LH_GALLERY_VIEW("setup-wizard-5-summary", [] { return makeWizardAt(5); });
LH_GALLERY_VIEW("setup-wizard-5-summary-as-root", [] { return makeWizardAt(5, true); });
LH_GALLERY_VIEW("setup-wizard-5-summary-other-direction", makeSummaryInTheOtherDirection);
LH_GALLERY_VIEW("setup-wizard-0-language-rtl", [] { return rightToLeft([] { return makeWizardAt(0); }); });
LH_GALLERY_VIEW("setup-wizard-3-network-rtl", [] { return rightToLeft([] { return makeWizardAt(3); }); });
LH_GALLERY_VIEW("setup-wizard-5-summary-rtl", [] { return rightToLeft([] { return makeWizardAt(5); }); });
