#include "app/LHAppDelegate.h"

#include "app/LHInterfaceStartup.h"
#include "app/LHMainWindowController.h"
#include "app/LHSetupWizard.h"
#include "app/logs/LHLogWindowController.h"
#include "app/tray/LHStatusController.h"
#include "foundation/ui/LHAlerts.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTheme.h"
#include "platform/LHDispatch.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHCertificate.h"
#include "stack/php/LHPhpPoolKeeper.h"
#include "stack/projects/LHActions.h"
#include "updates/core/LHCoreUpdateCheck.h"
#include "updates/core/ui/LHCoreWindowController.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateRestore.h"

#include <QActionGroup>
#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QWidget>

#include <functional>

namespace {

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

QWidget* mainWindow()
{
    return LHMainWindowController::shared().window();
}

}  // namespace

LHAppDelegate::LHAppDelegate()
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
        else
            applicationDidResignActive();
    });
}

void LHAppDelegate::applicationDidFinishLaunching()
{
    // 1. The stored appearance; what the lower layers ask of the windows; 3. error alerts.
    LHPrepareInterface();
    // 2. The main menu lives on the main window here.
    QMenuBar* menu = buildMainMenu();
    if (auto* window = qobject_cast<QMainWindow*>(mainWindow()))
        window->setMenuBar(menu);
    else if (mainWindow() && mainWindow()->layout())
        mainWindow()->layout()->setMenuBar(menu);
    // 4. The tray icon and its panel; a missing control script is reported here, modally.
    installStatusController();
    // A configuration change cut short by a crash or a kill is put back before anything else runs.
    LHActions::shared().recoverInterruptedConfigurationChange();
    // 5. The pool keeper, before the monitor's first report of Apache's state.
    LHPhpPoolKeeper::shared().start();
    // 6. A first refresh and the polling timer.
    LHServiceMonitor::shared().start();
    // 7. The stack update check (automatic checks, when on, begin 20 s later).
    LHUpdateCheck::shared().start();
    // The count of updatable PHP versions follows each finished stack check.
    LHCoreUpdateCheck::shared().start();
    // 8. The main window, at every launch.
    LHMainWindowController::shared().present();
    // 11. The certificate-expiry warning once the window has settled; skipped for this launch while
    // a modal window or the setup wizard is up.
    LHCertificate::setSetupWizardOpenQuery([] { return LHSetupWizard::isOpen(); });
    LHDispatch::after(4.0, this, [] {
        if (!QApplication::activeModalWidget())
            LHCertificate::warnIfNeededAtLaunch();
    });
}

void LHAppDelegate::installStatusController()
{
    LHStatusControllerHooks hooks;
    hooks.presentMainWindow = [] { LHMainWindowController::shared().present(); };
    hooks.mainWindowVisible = [] { return mainWindow() && mainWindow()->isVisible(); };
    hooks.showLogs = [] { LHLogWindowController::shared().showWindowAndReload(); };
    hooks.requestQuit = [] { QCoreApplication::quit(); };
    hooks.runModalAlert = [](const LHAlertContent& content) { return LHAlerts::runModal(content); };
    m_statusController = new LHStatusController(LHServiceMonitor::shared(), std::move(hooks), this);
    m_statusController->install();
}

void LHAppDelegate::applicationDidBecomeActive()
{
    LHUpdateRestore::shared().recheck();
    LHPhpPoolKeeper::shared().recheck();
    QWidget* window = mainWindow();
    if (window && window->isVisible()) {
        LHServiceMonitor::shared().setFastPolling(true);
        LHServiceMonitor::shared().refreshNow();
        LHMainWindowController::shared().recheckProjects();
    }
}

void LHAppDelegate::applicationDidResignActive()
{
    LHServiceMonitor::shared().setFastPolling(false);
}

void LHAppDelegate::reopen()
{
    LHMainWindowController::shared().present();
}

QMenu* LHAppDelegate::appMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("NORBA"));
    LHActions& actions = LHActions::shared();
    menu->addAction(L("menu.about"), &actions, [&actions] { actions.showAbout(); });
    QAction* check = menu->addAction(L("update.check"), &actions, [&actions] { actions.checkForUpdates(); });
    // The command object disables the manual check while an update operation runs.
    connect(menu, &QMenu::aboutToShow, this, [check, &actions] { check->setEnabled(actions.validateCheckForUpdates()); });
    menu->addAction(LHCoreWindowController::phpVersionsMenuItem(menu));
    // The PHP versions item names updates and the busy state as they are when the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [menu] {
        for (QAction* item : menu->actions())
            if (LHCoreWindowController::isPhpVersionsMenuItem(item))
                LHCoreWindowController::refreshPhpVersionsMenuItem(item);
    });
    menu->addSeparator();
    menu->addAction(L("menu.openDashboard"), QKeySequence(Qt::CTRL | Qt::Key_D), &actions,
                    [&actions] { actions.openDashboard(); });
    menu->addAction(L("menu.openPhpMyAdmin"), QKeySequence(Qt::CTRL | Qt::Key_M), &actions,
                    [&actions] { actions.openPhpMyAdmin(); });
    menu->addAction(L("menu.viewLogs"), QKeySequence(Qt::CTRL | Qt::Key_L), this,
                    [] { LHLogWindowController::shared().showWindowAndReload(); });
    menu->addSeparator();
    QMenu* theme = menu->addMenu(L("menu.theme"));
    auto* group = new QActionGroup(theme);
    for (int preference = 0; preference <= 2; ++preference) {
        QAction* item = theme->addAction(LHTheme::nameForPreference(preference));
        item->setCheckable(true);
        item->setChecked(LHTheme::preference() == preference);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [preference] { LHTheme::setPreference(preference); });
    }
    menu->addSeparator();
    menu->addAction(L("menu.quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), qApp, &QCoreApplication::quit);
    return menu;
}

QMenuBar* LHAppDelegate::buildMainMenu()
{
    auto* bar = new QMenuBar;
    appMenu(bar);

    LHActions& actions = LHActions::shared();
    QMenu* services = bar->addMenu(L("menu.services"));
    QAction* startAll =
        services->addAction(L("btn.startAll"), QKeySequence(Qt::CTRL | Qt::Key_R), &actions, [&actions] { actions.startAll(); });
    services->addAction(L("btn.stopAll"), QKeySequence(Qt::CTRL | Qt::Key_Period), &actions,
                        [&actions] { actions.stopAll(); });
    QAction* restart = services->addAction(L("btn.restart"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), &actions,
                                           [&actions] { actions.restartAll(); });
    connect(services, &QMenu::aboutToShow, this, [startAll, restart] {
        const bool interrupted = !LHUpdateRestore::shared().interrupted().isNull();
        startAll->setEnabled(!interrupted);
        restart->setEnabled(!interrupted);
    });

    QMenu* window = bar->addMenu(L("menu.window"));
    window->addAction(L("menu.openWindow"), QKeySequence(Qt::CTRL | Qt::Key_0), this, [this] { reopen(); });
    window->addAction(L("menu.minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), this, [] {
        if (QWidget* w = QApplication::activeWindow())
            w->showMinimized();
    });
    window->addAction(L("menu.close"), QKeySequence(Qt::CTRL | Qt::Key_W), this, [] {
        if (QWidget* w = QApplication::activeWindow())
            w->close();
    });
    LHKeepFirstShortcuts(bar);
    return bar;
}

void LHKeepFirstShortcuts(QMenuBar* bar)
{
    // Two items with one key make Qt run neither ("ambiguous shortcut"); the menu's own rule is that
    // the first item in menu order answers the key. Later items keep their entry, without the key.
    QSet<QKeySequence> taken;
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& items) {
        for (QAction* item : items) {
            if (QMenu* sub = item->menu()) {
                walk(sub->actions());
                continue;
            }
            QList<QKeySequence> kept;
            for (const QKeySequence& key : item->shortcuts()) {
                if (!taken.contains(key)) {
                    taken.insert(key);
                    kept << key;
                }
            }
            if (kept.size() != item->shortcuts().size())
                item->setShortcuts(kept);
        }
    };
    walk(bar->actions());
}
