/*
 * Drives the application's life cycle from a table of step functions. The launch runs them in a
 * fixed order, some on later turns of the event loop, and quit and relaunch requests registered
 * with LHQuit pass through one guard, which may refuse with a notice or ask about an unsaved time
 * sheet. A process-wide pointer holds the delegate created last, which the menu and status-item
 * steps reach through current(). Activation changes switch the service monitor's polling speed and
 * start rechecks. The main menu is built here, and duplicate shortcuts are stripped so each key
 * stays with one item.
 */
#include "app/LHAppDelegate.h"

#include "app/LHInterfaceStartup.h"
#include "app/LHMainWindowController.h"
#include "app/LHSetupWizard.h"
#include "app/logs/LHLogWindowController.h"
#include "app/tray/LHStatusController.h"
#include "foundation/LHLayoutDirection.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHAlerts.h"
#include "foundation/ui/LHInterfaceStyle.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHQuit.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "stack/apache/LHCertificate.h"
#include "stack/php/LHPhpPoolKeeper.h"
#include "tracking/LHTracker.h"
#include "updates/core/LHCoreUpdateCheck.h"
#include "updates/core/ui/LHCoreWindowController.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateRestore.h"

#include <QActionGroup>
#include <QKeyEvent>
#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QWidget>

#include <functional>

namespace {

// The delay of the launch-time certificate warning.
constexpr double kCertificateWarningDelay = 4.0;
// The quit alert's second button: the only one that quits.
constexpr int kQuitAnywayButton = 1;

// Localizes a Latin-1 key.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

QWidget* sharedMainWindow()
{
    return LHMainWindowController::shared().window();
}

// A function-local static, so the pointer exists before any delegate does. It is returned by
// reference so the constructor and destructor can assign it.
LHAppDelegate*& currentDelegate()
{
    static LHAppDelegate* delegate = nullptr;
    return delegate;
}

// Skips empty std::function members, which lets tests leave steps unset.
void run(const std::function<void()>& step)
{
    if (step)
        step();
}

bool visible(QWidget* window)
{
    return window && window->isVisible();
}

}  // namespace

// Each lambda reaches the shared objects only when it is called, not when the table is built, so
// building the table has no side effects.
LHLaunchSteps LHAppDelegate::realLaunchSteps()
{
    LHLaunchSteps steps;
    steps.applyTheme = [] { LHApplyInterfaceStyle(); };
    // Does nothing when no delegate is current. The bar goes onto the main window only when that
    // window is a QMainWindow; otherwise nothing owns the bar, so it is deleted here.
    steps.buildMainMenu = [] {
        LHAppDelegate* delegate = current();
        if (!delegate)
            return;
        QMenuBar* menu = delegate->buildMainMenu();
        if (auto* window = qobject_cast<QMainWindow*>(sharedMainWindow()))
            window->setMenuBar(menu);
        else
            delete menu;
    };
    steps.installErrorPresenter = [] {
        // What the command object and the update guard ask of the windows, then the error alerts.
        LHInstallErrorAlerts();
        // A configuration change cut short by a crash or a kill is put back before anything runs.
        LHActions::shared().recoverInterruptedConfigurationChange();
    };
    steps.installStatusItem = [] {
        if (LHAppDelegate* delegate = current())
            delegate->installStatusController();
    };
    steps.startPoolKeeper = [] { LHPhpPoolKeeper::shared().start(); };
    steps.startServiceMonitor = [] { LHServiceMonitor::shared().start(); };
    steps.startUpdateCheck = [] { LHUpdateCheck::shared().start(); };
    // The count of updatable PHP versions follows each finished stack check.
    steps.startCoreUpdateCheck = [] { LHCoreUpdateCheck::shared().start(); };
    steps.presentMainWindow = [] { LHMainWindowController::shared().present(); };
    steps.presentSetupWizardIfNeeded = [] { LHSetupWizard::presentIfNeeded(); };
    steps.presentRestoreOffer = [] { LHUpdateRestore::shared().presentOffer(); };
    steps.warnCertificateAtLaunch = [] { LHCertificate::warnIfNeededAtLaunch(); };
    steps.storageNotice = [] { return LHTracker::shared().storageNotice(); };
    steps.storageNoticePath = [] { return LHTracker::shared().storageNoticePath(); };
    steps.saveTimeSheet = [] { return LHTracker::shared().saveNow(); };
    steps.mainWindow = [] { return sharedMainWindow(); };
    // Raises and activates the main window only when it is visible; a hidden or absent window is
    // left as it is.
    steps.activateApplication = [] {
        if (QWidget* window = sharedMainWindow(); visible(window)) {
            window->raise();
            window->activateWindow();
        }
    };
    steps.terminate = [] { QCoreApplication::quit(); };
    return steps;
}

LHAppDelegate* LHAppDelegate::current()
{
    return currentDelegate();
}

// Delegates to the step-table constructor, then follows the application state. Becoming active
// calls applicationDidBecomeActive, and every other state calls applicationDidResignActive.
LHAppDelegate::LHAppDelegate()
    : LHAppDelegate(realLaunchSteps())
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
        else
            applicationDidResignActive();
    });
}

LHAppDelegate::LHAppDelegate(LHLaunchSteps steps)
    : m_steps(std::move(steps))
{
    // Becomes current and routes LHQuit's quit and relaunch requests through this delegate's
    // guard. A delegate created later replaces both.
    currentDelegate() = this;
    LHQuit::setHandlers([this] { return requestQuit(); }, [this] { return requestRelaunch(); });
}

LHAppDelegate::~LHAppDelegate()
{
    // Clears the pointer and the handlers only while this delegate is still current, so destroying
    // an older delegate leaves a newer one hooked up.
    if (currentDelegate() == this) {
        currentDelegate() = nullptr;
        LHQuit::setHandlers({}, {});
    }
}

void LHAppDelegate::applicationDidFinishLaunching()
{
    // Steps 1 to 10 run synchronously in this order. The restore offer and the first storage check
    // are queued with a zero delay, and the certificate warning runs kCertificateWarningDelay
    // seconds later.
    run(m_steps.applyTheme);
    run(m_steps.buildMainMenu);
    run(m_steps.installErrorPresenter);
    // May show the missing-installation alert modally; the sequence goes on once it is dismissed.
    run(m_steps.installStatusItem);
    // The pool keeper before the monitor's first report of Apache's state.
    run(m_steps.startPoolKeeper);
    run(m_steps.startServiceMonitor);
    run(m_steps.startUpdateCheck);
    run(m_steps.startCoreUpdateCheck);
    // Building the window creates the timer section and with it the tracker, which may raise a
    // storage notice before the observer below exists.
    run(m_steps.presentMainWindow);
    run(m_steps.presentSetupWizardIfNeeded);
    LHDispatch::after(0, this, [this] { run(m_steps.presentRestoreOffer); });
    // Skipped for the whole launch when any application-modal window (a storage alert included)
    // is open at that moment; not retried.
    LHDispatch::after(kCertificateWarningDelay, this, [this] {
        if (!QApplication::activeModalWidget())
            run(m_steps.warnCertificateAtLaunch);
    });
    // The observer catches notices the tracker raises from now on. The zero-delay call below picks
    // up a notice raised while the main window was being built, before the observer existed.
    LHNotificationCenter::shared().addObserver(LHTrackerStorageNoticeNotification, nullptr, this,
                                               [this](const LHNotification&) { trackerStorageNotice(true); });
    LHDispatch::after(0, this, [this] { trackerStorageNotice(false); });
}

QString LHAppDelegate::storageNoticePathOrDash() const
{
    // With no path step, or an empty path, the answer is the em dash.
    const QString path = m_steps.storageNoticePath ? m_steps.storageNoticePath() : QString();
    return path.isEmpty() ? QStringLiteral("\u2014") : path;
}

void LHAppDelegate::trackerStorageNotice(bool fromNotification)
{
    // Defers the work to a later turn and returns at once, so the tracker's notification call
    // finishes before any alert runs.
    if (fromNotification) {
        // Never from inside the poster's call: the tracker may be in the middle of a change.
        LHDispatch::after(0, this, [this] { trackerStorageNotice(false); });
        return;
    }
    // runModal runs a nested event loop, so a notice arriving while the alert is open reaches this
    // point and is dropped instead of stacking a second alert.
    if (m_storageAlertOnScreen || !m_steps.storageNotice)
        return;
    const int notice = m_steps.storageNotice();
    // Only codes 1 and 2 show an alert, and they choose between the set-aside text and the
    // save-failed text. Any other value, including 0, does nothing.
    if (notice != 1 && notice != 2)
        return;
    const QString path = storageNoticePathOrDash();
    LHAlertContent content;
    content.style = LHAlertContent::Style::Warning;
    content.title = L("tracker.notice.title");
    content.informativeText = LHLocalizedFormat(
        notice == 1 ? QStringLiteral("tracker.notice.setaside.body") : QStringLiteral("tracker.notice.savefailed.body"),
        {LHLeftToRightText(path)});
    // The flag is set before the modal alert and cleared after it returns.
    m_storageAlertOnScreen = true;
    run(m_steps.activateApplication);
    LHAlerts::runModal(content);
    m_storageAlertOnScreen = false;
}

LHTerminateReply LHAppDelegate::applicationShouldTerminate()
{
    // The cases are checked in this order, and the first refusal cancels the quit with a notice.
    // Hooks left empty count as not refusing.
    const LHQuit::Refusals& refuse = LHQuit::refusals();
    const auto window = [](const std::function<QWidget*()>& of) { return of ? of() : nullptr; };
    // While an update installs, a quit is queued for when the install finishes, and the present
    // request is refused.
    if (refuse.updateInstalling && refuse.updateInstalling()) {
        if (refuse.quitWhenInstallFinishes)
            refuse.quitWhenInstallFinishes();
        showQuitNotice(L("update.feature.quit.title"), window(refuse.updateWindow));
        return LHTerminateReply::Cancel;
    }
    if (refuse.coreOperationRunning && refuse.coreOperationRunning()) {
        showQuitNotice(L("update.core.quit"), window(refuse.coreWindow));
        return LHTerminateReply::Cancel;
    }
    if (refuse.updateFlagHeld && refuse.updateFlagHeld()) {
        // No window is given, so showQuitNotice presents the main window and puts the notice on
        // it.
        showQuitNotice(L("update.interrupted.quit"), nullptr);
        return LHTerminateReply::Cancel;
    }
    // Only code 2 blocks a quit. The save is retried first, and a successful save quits at once
    // without asking.
    if (m_steps.storageNotice && m_steps.storageNotice() == 2) {
        if (m_steps.saveTimeSheet && m_steps.saveTimeSheet())
            return LHTerminateReply::Now;
        const QString path = storageNoticePathOrDash();
        LHAlertContent content;
        content.style = LHAlertContent::Style::Critical;
        content.title = L("tracker.quit.title");
        content.informativeText = LHLocalizedFormat(QStringLiteral("tracker.quit.body"), {LHLeftToRightText(path)});
        content.buttons = {L("btn.cancel"), L("btn.quitAnyway")};
        run(m_steps.activateApplication);
        // Only button index 1 quits. Index 0 (Cancel), or any other answer, keeps the application
        // running.
        return LHAlerts::runModal(content) == kQuitAnywayButton ? LHTerminateReply::Now : LHTerminateReply::Cancel;
    }
    // Quitting stops nothing: open entries stay open, pools and servers keep running.
    return LHTerminateReply::Now;
}

bool LHAppDelegate::requestQuit()
{
    // Anything but Now refuses, and then no terminate step runs.
    if (applicationShouldTerminate() != LHTerminateReply::Now)
        return false;
    run(m_steps.terminate);
    return true;
}

bool LHAppDelegate::requestRelaunch()
{
    if (applicationShouldTerminate() != LHTerminateReply::Now)
        return false;
    // The new instance waits for this one to end; when it cannot be started, NORBA still quits.
    LHQuit::launchNewInstance();
    // Runs after the new instance has been launched, so the new instance can wait for this one to
    // end.
    run(m_steps.terminate);
    return true;
}

void LHAppDelegate::showQuitNotice(const QString& text, QWidget* window)
{
    // One notice at a time; the caller refuses the quit all the same.
    if (m_quitNoticeOnScreen)
        return;
    // When the given window is null or hidden, the main window is presented and used instead. The
    // host can still be null when the mainWindow step is empty, and then the sheet gets no host.
    QWidget* host = window;
    if (!visible(host)) {
        run(m_steps.presentMainWindow);
        host = m_steps.mainWindow ? m_steps.mainWindow() : nullptr;
    }
    LHAlertContent content;
    content.style = LHAlertContent::Style::Warning;
    content.title = text;
    content.buttons = {L("btn.ok")};
    // The flag is cleared only from the sheet's completion handler, so later refusals show no
    // notice until this one is dismissed.
    m_quitNoticeOnScreen = true;
    run(m_steps.activateApplication);
    if (host) {
        host->raise();
        host->activateWindow();
    }
    // The sheet's callback runs after this method returns. The QPointer lets it check that the
    // delegate still exists before touching the flag.
    QPointer<LHAppDelegate> self(this);
    LHAlerts::beginSheet(content, host, [self](int) {
        if (self)
            self->m_quitNoticeOnScreen = false;
    });
}

void LHAppDelegate::installStatusController()
{
    // The status controller reaches the rest of the program only through these hooks.
    LHStatusControllerHooks hooks;
    hooks.presentMainWindow = [] { LHMainWindowController::shared().present(); };
    hooks.mainWindowVisible = [] { return visible(sharedMainWindow()); };
    hooks.showLogs = [] { LHLogWindowController::shared().showWindowAndReload(); };
    hooks.openSetupWizard = [] { LHSetupWizard::present(); };
    hooks.addPhpVersionsItem = [](QMenu* menu) {
        QAction* item = LHCoreWindowController::phpVersionsMenuItem(menu);
        LHCoreWindowController::refreshPhpVersionsMenuItem(item);
        menu->addAction(item);
    };
    hooks.requestQuit = [] { LHQuit::request(); };
    // Reuses the delegate's own activate step, so a fake step given in tests reaches the
    // controller as well.
    hooks.activateApplication = m_steps.activateApplication;
    hooks.runModalAlert = [](const LHAlertContent& content) { return LHAlerts::runModal(content); };
    // Parented to the delegate, so Qt deletes it together with the delegate.
    m_statusController = new LHStatusController(LHServiceMonitor::shared(), std::move(hooks), this);
    m_statusController->install();
}

// The restore guard and the pool keeper are rechecked on every activation. Fast polling, an
// immediate refresh and a project recheck happen only when the main window is visible.
void LHAppDelegate::applicationDidBecomeActive()
{
    LHUpdateRestore::shared().recheck();
    LHPhpPoolKeeper::shared().recheck();
    QWidget* window = sharedMainWindow();
    if (visible(window)) {
        LHServiceMonitor::shared().setFastPolling(true);
        LHServiceMonitor::shared().refreshNow();
        LHMainWindowController::shared().recheckProjects();
    }
}

void LHAppDelegate::applicationDidResignActive()
{
    // Any state other than active drops the monitor back to normal polling.
    LHServiceMonitor::shared().setFastPolling(false);
}

bool LHAppDelegate::applicationShouldHandleReopen()
{
    run(m_steps.presentMainWindow);
    return true;
}

QMenu* LHAppDelegate::appMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("NORBA"));
    LHActions& actions = LHActions::shared();
    menu->addAction(L("menu.about"), &actions, [&actions] { actions.showAbout(); });
    QAction* check = menu->addAction(L("update.check"), &actions, [&actions] { actions.checkForUpdates(); });
    // The command object disables the manual check while an update operation runs.
    connect(menu, &QMenu::aboutToShow, this, [check, &actions] { check->setEnabled(actions.validateCheckForUpdates()); });
    // The same PHP versions item is found again through isPhpVersionsMenuItem when the menu opens.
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
    // The three preferences 0, 1 and 2. The action group makes them mutually exclusive, and the
    // check mark reflects the stored preference when the menu is built.
    for (int preference = 0; preference <= 2; ++preference) {
        QAction* item = theme->addAction(LHTheme::nameForPreference(preference));
        item->setCheckable(true);
        item->setChecked(LHTheme::preference() == preference);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [preference] { LHTheme::setPreference(preference); });
    }
    menu->addSeparator();
    // Minimizes each visible top-level window; the tray icon has no window of its own here.
    menu->addAction(L("menu.hide"), QKeySequence(Qt::CTRL | Qt::Key_H), this, [] {
        // Hiding the application: every window goes to the task bar; the tray stays.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->isWindow() && !window->isHidden())
                window->showMinimized();
    });
    // Goes through LHQuit, so the delegate's guard decides.
    menu->addAction(L("menu.quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, [] { LHQuit::request(); });
    return menu;
}

QMenuBar* LHAppDelegate::buildMainMenu()
{
    auto* bar = new QMenuBar;
    // The application menu is already added to the bar by appMenu, so its return value is not
    // needed.
    appMenu(bar);

    LHActions& actions = LHActions::shared();
    QMenu* services = bar->addMenu(L("menu.services"));
    QAction* startAll =
        services->addAction(L("btn.startAll"), QKeySequence(Qt::CTRL | Qt::Key_R), &actions, [&actions] { actions.startAll(); });
    services->addAction(L("btn.stopAll"), QKeySequence(Qt::CTRL | Qt::Key_Period), &actions,
                        [&actions] { actions.stopAll(); });
    QAction* restart = services->addAction(L("btn.restart"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), &actions,
                                           [&actions] { actions.restartAll(); });
    // Their keys act only while they are enabled, so they follow the guard as it changes, not only
    // when the menu opens.
    LHUpdateRestore& guard = LHUpdateRestore::shared();
    // An item is disabled while guard.interrupted() is non-null.
    const auto followGuard = [startAll, restart, &guard] {
        const bool interrupted = !guard.interrupted().isNull();
        startAll->setEnabled(!interrupted);
        restart->setEnabled(!interrupted);
    };
    // The enabled state is applied once at build time, again each time the services menu opens,
    // and again on each services-change notification from the guard.
    followGuard();
    connect(services, &QMenu::aboutToShow, this, followGuard);
    LHNotificationCenter::shared().addObserver(LHServicesDidChangeNotification, &guard, services,
                                               [followGuard](const LHNotification&) { followGuard(); });

    QMenu* edit = bar->addMenu(L("menu.edit"));
    // The focused text widget answers these, as the first responder would.
    const auto sendKey = [](const QKeySequence& key) {
        // With no focused widget, the key is dropped.
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            return;
        // Sends only a press of the sequence's first key with its modifiers; no release follows.
        QKeyEvent press(QEvent::KeyPress, key[0].key(), key[0].keyboardModifiers());
        QCoreApplication::sendEvent(focus, &press);
    };
    edit->addAction(L("menu.copy"), QKeySequence(Qt::CTRL | Qt::Key_C), this,
                    [sendKey] { sendKey(QKeySequence::Copy); });
    edit->addAction(L("menu.selectAll"), QKeySequence(Qt::CTRL | Qt::Key_A), this,
                    [sendKey] { sendKey(QKeySequence::SelectAll); });
    edit->addSeparator();
    edit->addAction(L("menu.find"), QKeySequence(Qt::CTRL | Qt::Key_F), this,
                    [sendKey] { sendKey(QKeySequence::Find); });

    QMenu* window = bar->addMenu(L("menu.window"));
    // Shows the main window, the same as a second start.
    window->addAction(L("menu.openWindow"), QKeySequence(Qt::CTRL | Qt::Key_0), this, [this] { reopen(); });
    // Ctrl+M is also on the phpMyAdmin item of the application menu. LHKeepFirstShortcuts keeps it
    // there, because that menu comes first, so this item loses the key.
    window->addAction(L("menu.minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), this, [] {
        if (QWidget* w = QApplication::activeWindow())
            w->showMinimized();
    });
    window->addAction(L("menu.close"), QKeySequence(Qt::CTRL | Qt::Key_W), this, [] {
        if (QWidget* w = QApplication::activeWindow())
            w->close();
    });
    // Must run after every menu is on the bar; items added later are not checked.
    LHKeepFirstShortcuts(bar);
    return bar;
}

void LHKeepFirstShortcuts(QMenuBar* bar)
{
    // Two items with one key make Qt run neither ("ambiguous shortcut"); the menu's own rule is that
    // the first item in menu order answers the key. Later items keep their entry, without the key.
    QSet<QKeySequence> taken;
    // Held in a std::function so the lambda can call itself for submenus. An item that holds a
    // submenu is only descended into; its own shortcuts are left as they are.
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& items) {
        for (QAction* item : items) {
            if (QMenu* sub = item->menu()) {
                walk(sub->actions());
                continue;
            }
            QList<QKeySequence> kept;
            // Whole sequences are compared. A duplicate inside one item's own list is also dropped
            // after its first occurrence.
            for (const QKeySequence& key : item->shortcuts()) {
                if (!taken.contains(key)) {
                    taken.insert(key);
                    kept << key;
                }
            }
            // Shortcuts are reset only when some key was removed.
            if (kept.size() != item->shortcuts().size())
                item->setShortcuts(kept);
        }
    };
    walk(bar->actions());
}
