/*
 * Tests the tray status controller over a test stack whose outward effects are all replaced by
 * hooks that only record: window and tool requests land in m_calls, alerts in m_alerts, action
 * messages in m_messages, update chains and opened URLs in lists of their own. The clock hook
 * reads m_now, so tests move time by adding to it before each click. The tests cover the install
 * warning, opening and closing the panel together with the monitor's polling interval, routing of
 * panel requests, messages and update announcements, rebuilding on a theme change, the context
 * menu for each set of facts, and filtering of download links. A second fixture reads real
 * certificate files to derive the certificate entry.
 */
#include "app/tray/LHPanelView.h"
#include "app/tray/LHStatusController.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHTextLabel.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHPrivilege.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "stack/apache/LHCertificate.h"
#include "stack/apache/LHCertificateTestSupport.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateRestore.h"

#include "LHServiceTestStack.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Shorthand for the localized text of `key`, the form in which expected titles and messages are
// compared.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// The controller over a test stack, with every window and the clock faked.
class LHStatusControllerTest : public ::testing::Test {
protected:
    // The command-object scope is set up before the controller exists, so its hooks are already in
    // place when the controller first talks to the command object. openUrl reports success at
    // once. readCertificate does nothing, so menu facts keep whatever certificate fields they were
    // given.
    void SetUp() override
    {
        m_scope.emplace(*m_stack.monitor);
        m_scope->hooks().updateOperationInProgress = [this] { return m_updateBusy; };
        m_scope->hooks().presentUpdateChain = [this](const QVariantList& chain) { m_presentedChains.append(QVariant(chain)); };
        m_scope->hooks().openUrl = [this](const QUrl& url, std::function<void(bool)> done) {
            m_opened.append(url);
            done(true);
        };
        m_scope->hooks().revealFile = [this](const QString& path) {
            m_calls << QStringLiteral("reveal ") + path;
            return true;
        };
        m_scope->hooks().runInTerminal = [this](const QString& line) {
            m_calls << QStringLiteral("terminal ") + line;
            return true;
        };
        // Collects the "message" entry of each action-message notification. The tests use this to
        // see what the controller itself announces.
        m_messageToken = LHNotificationCenter::shared().addObserver(
            LHActionMessageNotification, nullptr, &m_observerContext,
            [this](const LHNotification& n) { m_messages << n.userInfo.value(QStringLiteral("message")).toString(); });

        LHStatusControllerHooks hooks;
        hooks.presentMainWindow = [this] { m_calls << QStringLiteral("main window"); };
        hooks.mainWindowVisible = [this] { return m_mainWindowVisible; };
        hooks.showLogs = [this] { m_calls << QStringLiteral("logs"); };
        hooks.openSetupWizard = [this] { m_calls << QStringLiteral("setup"); };
        hooks.requestQuit = [this] { m_calls << QStringLiteral("quit"); };
        hooks.runModalAlert = [this](const LHAlertContent& alert) {
            m_alerts.append(alert);
            return 0;
        };
        // With this anchor, QRect::center gives x 610 (right edge 621), which is where the panel
        // centres itself.
        hooks.anchorRect = [] { return QRect(600, 4, 22, 22); };
        hooks.clockMs = [this] { return m_now; };
        hooks.readCertificate = [](LHStatusMenuFacts&) {};
        m_controller = std::make_unique<LHStatusController>(*m_stack.monitor, hooks);
    }
    // Reverses SetUp: the controller goes before the scope it was built under, and the
    // effective-user override set by one test is cleared for the others.
    void TearDown() override
    {
        m_controller.reset();
        m_scope.reset();
        LHPrivilege::setEffectiveUserForTesting(std::nullopt);
    }

    // A control script, so that the installation counts as valid.
    void makeControlScript()
    {
        const QString script = m_stack.root() + QStringLiteral("/norba");
        ASSERT_TRUE(LHTestSupport::writeFile(script, "#!/bin/sh\nexit 0\n"));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Separators become "-" and disabled items get " [off]", so an expected list also states which
    // entries are enabled.
    QStringList menuTitles() const
    {
        QStringList titles;
        for (QAction* item : m_controller->contextMenu()->actions())
            titles << (item->isSeparator() ? QStringLiteral("-") : item->text() + (item->isEnabled() ? QString() : QStringLiteral(" [off]")));
        return titles;
    }
    // Returns the first action whose text matches exactly, or null; tests also use a null result
    // to show an entry is absent.
    QAction* menuItem(const QString& title) const
    {
        for (QAction* item : m_controller->contextMenu()->actions())
            if (item->text() == title)
                return item;
        return nullptr;
    }

    LHServiceTestStack m_stack;
    std::optional<LHCommandObjectScope> m_scope;
    std::unique_ptr<LHStatusController> m_controller;
    QObject m_observerContext;
    quint64 m_messageToken = 0;
    bool m_updateBusy = false;
    bool m_mainWindowVisible = false;
    qint64 m_now = 100000;
    QStringList m_calls;
    QStringList m_messages;
    QList<LHAlertContent> m_alerts;
    QVariantList m_presentedChains;
    QList<QUrl> m_opened;
};

// With no control script, install shows exactly one alert, with the missing-script title and body
// and a single button. A second controller built after the script exists adds no alert, which
// shows that the warning depends on the installation being invalid.
TEST_F(LHStatusControllerTest, InstallWarnsOnceAboutAMissingControlScript)
{
    QStringList diagnostics;
    // The sink is active only around install, so the single diagnostic counted below comes from
    // install alone.
    LHSetDiagnosticSinkForTesting([&diagnostics](const QString& line) { diagnostics << line; });
    m_controller->install();
    LHSetDiagnosticSinkForTesting({});
    ASSERT_EQ(m_alerts.size(), 1);
    EXPECT_EQ(m_alerts[0].title, L("alert.missing.title"));
    EXPECT_EQ(m_alerts[0].informativeText, LHLocalizedFormat(QStringLiteral("alert.missing.body"), {LHPaths::controlScript()}));
    EXPECT_EQ(m_alerts[0].buttons, QStringList{L("btn.understood")});
    EXPECT_EQ(m_controller->statusItem()->toolTip(), QStringLiteral("NORBA"));
    EXPECT_FALSE(m_controller->statusItem()->icon().isNull());
    EXPECT_EQ(m_controller->statusItem()->contextMenu(), m_controller->contextMenu());
    // No tray here (offscreen, where none can appear later): no icon, and only the system log hears of it.
    EXPECT_FALSE(m_controller->statusItem()->isVisible());
    EXPECT_EQ(diagnostics.size(), 1);
    EXPECT_TRUE(diagnostics.value(0).startsWith(QStringLiteral("NORBA: "))) << diagnostics.value(0).toStdString();

    // Copies the first controller's hooks, so any alert from this one would land in the same
    // m_alerts and raise its count.
    LHStatusController second(*m_stack.monitor, m_controller->hooks());
    makeControlScript();
    second.install();
    EXPECT_EQ(m_alerts.size(), 1) << "a valid installation shows nothing";
}

// Opening the panel switches the monitor to 2-second polling and refreshes the panel first: stop
// all is enabled because Apache was set running. The panel is 320 wide and sits below the icon, so
// its x is 610 - 160 = 450.
TEST_F(LHStatusControllerTest, ClicksOpenAndCloseThePanelWithFastPolling)
{
    makeControlScript();
    m_controller->install();
    LHServiceTestStack::setState(m_stack.apache(), LHService::Running);
    ASSERT_FALSE(m_controller->popoverShown());

    m_controller->togglePopover();
    ASSERT_TRUE(m_controller->popoverShown());
    EXPECT_EQ(m_stack.monitor->interval(), 2.0);
    EXPECT_TRUE(m_controller->panel()->stopAllButton()->isEnabled()) << "the panel was refreshed before it opened";
    // Below the icon, centred on it.
    EXPECT_EQ(m_controller->popover()->pos(), QPoint(610 - 160, 30));
    EXPECT_EQ(m_controller->popover()->size(), QSize(320, 344));

    // A click on the icon while it is open closes it; with the main window hidden polling slows.
    m_now += 5000;
    m_controller->togglePopover();
    EXPECT_FALSE(m_controller->popoverShown());
    EXPECT_EQ(m_stack.monitor->interval(), 8.0);

    // A press outside (on the icon) closes the popup before the icon hears of it: not reopened.
    m_now += 5000;
    m_controller->togglePopover();
    ASSERT_TRUE(m_controller->popoverShown());
    m_now += 1000;
    // Simulates the popup closing itself on a press outside it. The toggle 50 ms later falls
    // inside kReopenGuardMs and is ignored. After a further kReopenGuardMs, the time since the
    // close exceeds the guard, so the next click opens the panel.
    m_controller->popover()->close();
    m_now += 50;
    m_controller->togglePopover();
    EXPECT_FALSE(m_controller->popoverShown()) << "the click that closed the panel does not reopen it";
    m_now += LHStatusController::kReopenGuardMs;
    m_controller->togglePopover();
    EXPECT_TRUE(m_controller->popoverShown()) << "a later click opens it again";

    // With the main window visible, closing keeps fast polling.
    m_mainWindowVisible = true;
    // With the main window visible the monitor stays at 2 seconds after closing, not the 8 seen
    // above.
    m_controller->closePopover();
    EXPECT_EQ(m_stack.monitor->interval(), 2.0);
}

// Each panel request must make exactly one recorded call. Every request closes the panel except
// quit, which leaves the panel state to the quit hook.
TEST_F(LHStatusControllerTest, PanelRequestsReachTheCommandObjectAndTheWindows)
{
    makeControlScript();
    m_controller->install();
    struct Route {
        std::function<void()> request;
        QString call;
        bool closes;
    };
    // As a user with sudo installed: the terminal tools' command then starts with it.
    LHPrivilege::setEffectiveUserForTesting(1000);
    QTemporaryDir path;
    ASSERT_TRUE(path.isValid());
    ASSERT_TRUE(LHTestSupport::writeFile(path.filePath(QStringLiteral("sudo")), "#!/bin/sh\n"));
    ASSERT_TRUE(QFile::setPermissions(path.filePath(QStringLiteral("sudo")), QFile::ReadOwner | QFile::ExeOwner));
    std::optional<LHTestSupport::ScopedEnvironment> environment;
    environment.emplace(QList<QPair<const char*, QByteArray>>{{"PATH", path.path().toUtf8()}});
    const QString script = LHShellQuote(LHPaths::controlScript());
    const QList<Route> routes{
        {[this] { m_controller->panelDidRequestOpenLogs(); }, QStringLiteral("logs"), true},
        {[this] { m_controller->panelDidRequestOpenMainWindow(); }, QStringLiteral("main window"), true},
        {[this] { m_controller->panelDidRequestOpenFile(QStringLiteral("/etc/hosts")); }, QStringLiteral("reveal /etc/hosts"), true},
        {[this] { m_controller->panelDidRequestNorbaAction(QStringLiteral("security"), QString()); },
         QStringLiteral("terminal sudo ") + script + QStringLiteral(" security"), true},
        {[this] { m_controller->panelDidRequestNorbaAction(QStringLiteral("backup"), QString()); },
         QStringLiteral("terminal sudo ") + script + QStringLiteral(" backup"), true},
        {[this] { m_controller->panelDidRequestQuit(); }, QStringLiteral("quit"), false},
    };
    for (const Route& route : routes) {
        m_now += 5000;
        if (!m_controller->popoverShown())
            m_controller->togglePopover();
        m_calls.clear();
        route.request();
        EXPECT_EQ(m_calls, QStringList{route.call});
        EXPECT_EQ(m_controller->popoverShown(), !route.closes) << route.call.toStdString();
    }
    // Restores PATH before the start-all part, which runs a command of its own.
    environment.reset();

    // Start all goes to the command object, which marks the services busy; the panel stays open.
    LHFakePrivilege privilege;
    m_now += 5000;
    if (!m_controller->popoverShown())
        m_controller->togglePopover();
    // Forced on, so the button being off afterwards can only come from the refresh triggered by
    // the busy notification.
    m_controller->panel()->startAllButton()->setEnabled(true);
    m_controller->panelDidRequestStartAll();
    EXPECT_EQ(m_stack.apache().state(), LHService::Busy);
    EXPECT_TRUE(m_controller->popoverShown());
    EXPECT_FALSE(m_controller->panel()->startAllButton()->isEnabled()) << "the busy notification refreshed the panel";
    // Lines are counted only once the command has finished and Apache is no longer busy.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return m_stack.apache().state() != LHService::Busy; }));
    ASSERT_EQ(privilege.lines().size(), 1);
    EXPECT_TRUE(privilege.lines()[0].contains(QStringLiteral(" start"))) << privilege.lines()[0].toStdString();
}

// An error report shows in the panel in the danger colour and a background message in amber. An
// automatic check that finds an update posts one announcement, which also reaches the panel. A
// manual check, or one that found nothing, posts nothing more.
TEST_F(LHStatusControllerTest, MessagesAndUpdateAnnouncementsShowInThePanel)
{
    makeControlScript();
    m_controller->install();
    // (An error goes to the error presenter too, which other tests of this program install: the
    // controller's handler is given the error directly.)
    m_controller->actionDidReport({{QStringLiteral("message"), QStringLiteral("Apache could not start")},
                                   {QStringLiteral("isError"), true}});
    EXPECT_EQ(m_controller->panel()->messageLabel()->text(), QStringLiteral("Apache could not start"));
    EXPECT_EQ(m_controller->panel()->messageLabel()->textColor(), LHTheme::danger());
    LHActions::shared().postBackgroundMessage(QStringLiteral("pool started"), false, true);
    EXPECT_EQ(m_controller->panel()->messageLabel()->text(), QStringLiteral("pool started"));
    EXPECT_EQ(m_controller->panel()->messageLabel()->textColor(), LHTheme::amber());

    // Cleared so that only the announcements posted from here are counted.
    m_messages.clear();
    const QVariantMap automatic{{QStringLiteral("available"), true}, {QStringLiteral("manual"), false},
                                {QStringLiteral("version"), QStringLiteral("9.30.1")}};
    LHNotificationCenter::shared().post(LHUpdateCheckDidFinishNotification, nullptr, automatic);
    const QString announced = LHLocalizedFormat(QStringLiteral("update.available"), {QStringLiteral("9.30.1")});
    EXPECT_EQ(m_messages, QStringList{announced});
    EXPECT_EQ(m_controller->panel()->messageLabel()->text(), announced);

    QVariantMap manual = automatic;
    manual[QStringLiteral("manual")] = true;
    QVariantMap nothing = automatic;
    nothing[QStringLiteral("available")] = false;
    for (const QVariantMap& info : {manual, nothing})
        LHNotificationCenter::shared().post(LHUpdateCheckDidFinishNotification, nullptr, info);
    EXPECT_EQ(m_messages.size(), 1) << "a manual check and a check that found nothing post nothing from here";
}

// A theme change replaces the panel: the old one is deleted later, hence the posted DeferredDelete
// events are sent. The new panel reports to the controller and is shown again if the popover was
// open. A closed popover stays closed.
TEST_F(LHStatusControllerTest, AThemeChangeRebuildsThePanelAndShowsItAgain)
{
    makeControlScript();
    m_controller->install();
    QPointer<LHPanelView> old = m_controller->panel();
    m_controller->togglePopover();
    ASSERT_TRUE(m_controller->popoverShown());
    // Flips 2 to 1 and any other value to 2, so the preference changes every time and a rebuild
    // always follows.
    LHTheme::setPreference(LHTheme::preference() == 2 ? 1 : 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the old panel is gone";
    ASSERT_NE(m_controller->panel(), nullptr);
    EXPECT_EQ(m_controller->panel()->delegate(), m_controller.get());
    EXPECT_TRUE(m_controller->popoverShown());
    EXPECT_TRUE(m_controller->panel()->isVisible());

    // Closed, it stays closed after the next change.
    m_controller->closePopover();
    LHTheme::setPreference(LHTheme::preference() == 2 ? 1 : 2);
    EXPECT_FALSE(m_controller->popoverShown());
}

struct MenuCase {
    const char* name;
    LHStatusMenuFacts facts;
    // Only the middle of the menu depends on the facts; the head and tail are fixed in
    // EntriesForEachState.
    QStringList changing;  // the items between the setup item's separator and the automatic item
};

// Starts from default facts and applies `change`, so each case states only what differs from the
// plain menu.
LHStatusMenuFacts facts(std::function<void(LHStatusMenuFacts&)> change)
{
    LHStatusMenuFacts f;
    change(f);
    return f;
}

class LHStatusMenuTest : public LHStatusControllerTest, public ::testing::WithParamInterface<MenuCase> {};

// Builds the menu straight from the case's facts and compares every title. The automatic item must
// be checkable, and its check must mirror facts.automatic.
TEST_P(LHStatusMenuTest, EntriesForEachState)
{
    const MenuCase& c = GetParam();
    makeControlScript();
    m_controller->install();
    m_controller->rebuildContextMenu(c.facts);
    QStringList expected{L("menu.openWindow"), QStringLiteral("-"), L("menu.openDashboard"), L("menu.viewLogs"),
                         L("menu.setup"), QStringLiteral("-")};
    expected << c.changing << L("update.automatic") << QStringLiteral("-") << L("btn.quit");
    EXPECT_EQ(menuTitles(), expected);
    QAction* automatic = menuItem(L("update.automatic"));
    ASSERT_NE(automatic, nullptr);
    EXPECT_TRUE(automatic->isCheckable());
    EXPECT_EQ(automatic->isChecked(), c.facts.automatic);
}

// Worked cases: when the update window is busy its entry replaces the available-version entry. An
// interrupted update adds its entry before "check", and while restoring that entry is disabled. An
// expiring certificate without mkcert is shown disabled after "check", while renew and trust are
// enabled.
INSTANTIATE_TEST_SUITE_P(
    States, LHStatusMenuTest,
    ::testing::Values(
        MenuCase{"Plain", facts([](LHStatusMenuFacts&) {}), {L("update.check")}},
        MenuCase{"AutomaticOff", facts([](LHStatusMenuFacts& f) { f.automatic = false; }), {L("update.check")}},
        MenuCase{"UpdateAvailable", facts([](LHStatusMenuFacts& f) { f.availableVersion = QStringLiteral("9.30.1"); }),
                 {LHLocalizedFormat(QStringLiteral("update.available"), {QStringLiteral("9.30.1")})}},
        MenuCase{"UpdateWindowBusy", facts([](LHStatusMenuFacts& f) {
                     f.updateBusy = true;
                     f.availableVersion = QStringLiteral("9.30.1");
                 }),
                 {L("update.feature.inProgress")}},
        MenuCase{"InterruptedUpdate", facts([](LHStatusMenuFacts& f) { f.interrupted = QStringLiteral("9.26.13 9.27.0"); }),
                 {L("update.interrupted.menu"), L("update.check")}},
        MenuCase{"Restoring", facts([](LHStatusMenuFacts& f) {
                     f.restoring = true;
                     f.interrupted = QStringLiteral("9.26.13 9.27.0");
                 }),
                 {L("update.interrupted.restoring") + QStringLiteral(" [off]"), L("update.check")}},
        MenuCase{"CertificateExpiringWithoutMkcert", facts([](LHStatusMenuFacts& f) {
                     f.certificate = LHStatusMenuFacts::Certificate::Expiring;
                     f.certificateDate = QStringLiteral("1 March 2027");
                 }),
                 {L("update.check"), LHLocalizedFormat(QStringLiteral("cert.menu.expiring"), {QStringLiteral("1 March 2027")}) + QStringLiteral(" [off]")}},
        MenuCase{"CertificateRenewable", facts([](LHStatusMenuFacts& f) {
                     f.certificate = LHStatusMenuFacts::Certificate::Renew;
                     f.certificateDate = QStringLiteral("1 March 2027");
                 }),
                 {L("update.check"), LHLocalizedFormat(QStringLiteral("cert.menu.renew"), {QStringLiteral("1 March 2027")})}},
        MenuCase{"CertificateToTrust", facts([](LHStatusMenuFacts& f) { f.certificate = LHStatusMenuFacts::Certificate::Trust; }),
                 {L("update.check"), L("cert.menu.trust")}}),
    LHCaseName());

// Triggering each fixed item must reach its hook in order. The busy update item presents an empty
// chain, and the automatic item flips the setting and announces the new value.
TEST_F(LHStatusControllerTest, MenuItemsDoWhatTheySay)
{
    makeControlScript();
    m_controller->install();
    m_controller->rebuildContextMenu(LHStatusMenuFacts{});
    for (const char* key : {"menu.openWindow", "menu.viewLogs", "menu.setup", "btn.quit"})
        menuItem(L(key))->trigger();
    EXPECT_EQ(m_calls, (QStringList{QStringLiteral("main window"), QStringLiteral("logs"), QStringLiteral("setup"), QStringLiteral("quit")}));

    // The busy update window is brought forward with an empty chain.
    LHStatusMenuFacts busy;
    busy.updateBusy = true;
    m_controller->rebuildContextMenu(busy);
    menuItem(L("update.feature.inProgress"))->trigger();
    EXPECT_EQ(m_presentedChains, QVariantList{QVariant(QVariantList())});

    // Automatic checks switched from the menu, and said so.
    const bool before = LHUpdateCheck::shared().automatic();
    m_controller->rebuildContextMenu(LHStatusMenuFacts{});
    menuItem(L("update.automatic"))->trigger();
    EXPECT_EQ(LHUpdateCheck::shared().automatic(), !before);
    EXPECT_EQ(m_messages.last(), L(before ? "update.automatic.off" : "update.automatic.on"));
    // LHUpdateCheck::shared() outlives the test, so the setting is put back for the tests that
    // follow.
    LHUpdateCheck::shared().setAutomatic(before);
}

// Without setup wizard hook the setup item is there but disabled, never a dead click.
TEST_F(LHStatusControllerTest, AMissingWindowLeavesItsItemDisabled)
{
    // Cleared before install, so the menu is built without that hook from the start.
    m_controller->hooks().openSetupWizard = {};
    makeControlScript();
    m_controller->install();
    m_controller->rebuildContextMenu(LHStatusMenuFacts{});
    ASSERT_NE(menuItem(L("menu.setup")), nullptr);
    EXPECT_FALSE(menuItem(L("menu.setup"))->isEnabled());
}

// A non-empty chain is presented and no page is opened. With no chain, only an https URL with a
// host is opened: plain http, file, a host-less https link, an empty string and a javascript link
// are all dropped. While an update window is busy, an empty chain is presented instead of opening
// the page.
TEST_F(LHStatusControllerTest, DownloadShowsTheChainOrOpensOnlyAnHttpsPage)
{
    const QVariantList chain{QVariantMap{{QStringLiteral("version"), QStringLiteral("9.30.1")}}};
    m_controller->menuDownloadUpdate(chain, QStringLiteral("https://example.org/download/"));
    EXPECT_EQ(m_presentedChains, QVariantList{QVariant(chain)});
    EXPECT_TRUE(m_opened.isEmpty());

    m_presentedChains.clear();
    for (const char* url : {"http://example.org/download/", "file:///etc/passwd", "https:///nohost", "", "javascript:alert(1)"})
        m_controller->menuDownloadUpdate({}, QString::fromLatin1(url));
    EXPECT_TRUE(m_opened.isEmpty()) << "only an https page with a host is opened";
    m_controller->menuDownloadUpdate({}, QStringLiteral("https://example.org/download/"));
    EXPECT_EQ(m_opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/download/"))});
    EXPECT_TRUE(m_presentedChains.isEmpty());

    // While an update window is busy it is brought forward instead.
    m_updateBusy = true;
    m_controller->menuDownloadUpdate({}, QStringLiteral("https://example.org/download/"));
    EXPECT_EQ(m_presentedChains, QVariantList{QVariant(QVariantList())});
    EXPECT_EQ(m_opened.size(), 1);
}

// The facts come from the guard, the command object and the certificate as they are now.
TEST_F(LHStatusControllerTest, FactsAreReadJustBeforeTheMenuShows)
{
    makeControlScript();
    m_controller->install();
    m_stack.setInterrupted(true);
    m_updateBusy = true;
    Q_EMIT m_controller->contextMenu()->aboutToShow();
    EXPECT_NE(menuItem(L("update.interrupted.menu")), nullptr);
    EXPECT_NE(menuItem(L("update.feature.inProgress")), nullptr);

    m_stack.setInterrupted(false);
    m_updateBusy = false;
    Q_EMIT m_controller->contextMenu()->aboutToShow();
    EXPECT_EQ(menuItem(L("update.interrupted.menu")), nullptr);
    EXPECT_EQ(menuItem(L("update.feature.inProgress")), nullptr);
}

// The certificate entry from real files: openssl reads the expiry, mkcert names its authority.
class LHStatusCertificateTest : public ::testing::Test {
protected:
    // Points the installation root at the work folder, so certificatePath resolves inside it.
    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        LHPaths::setRootCandidatesForTesting({m_work.path()});
    }
    void TearDown() override
    {
        LHCertificate::setMkcertCandidatesForTesting({});
        LHPaths::setRootCandidatesForTesting({});
    }
    void install(const QString& name)
    {
        // QFile::copy does not overwrite an existing file, so the previous certificate is removed
        // first.
        QDir().mkpath(QFileInfo(LHCertificate::certificatePath()).path());
        QFile::remove(LHCertificate::certificatePath());
        ASSERT_TRUE(QFile::copy(m_work.filePath(name + QStringLiteral(".pem")), LHCertificate::certificatePath()));
    }
    LHStatusMenuFacts read()
    {
        // Reads against the current time, so the fixtures' lifetimes in days decide whether a
        // certificate counts as expiring.
        LHStatusMenuFacts facts;
        LHStatusMenu::readCertificate(facts, QDateTime::currentDateTime());
        return facts;
    }
    QTemporaryDir m_work;
};

// A certificate expiring in 10 days without mkcert is Expiring, with its date; one lasting 400
// days is None. With an mkcert whose authority did not sign it, the 400-day certificate is Trust
// and the 10-day one is Renew. A 400-day certificate signed by that authority is None.
TEST_F(LHStatusCertificateTest, ExpiringWithoutMkcertTrustWithItsAuthority)
{
    using namespace LHCertificateFixtures;
    const QDir dir(m_work.path());
    ASSERT_TRUE(selfSigned(dir, QStringLiteral("soon"), 10, QString()));
    ASSERT_TRUE(selfSigned(dir, QStringLiteral("later"), 400, QString()));
    // Points at a file that does not exist, so no mkcert is found.
    LHCertificate::setMkcertCandidatesForTesting({m_work.filePath(QStringLiteral("no-mkcert"))});

    install(QStringLiteral("soon"));
    LHStatusMenuFacts f = read();
    EXPECT_EQ(f.certificate, LHStatusMenuFacts::Certificate::Expiring);
    const auto expiry = LHCertificate::expiryOfCertificateAtPath(LHCertificate::certificatePath());
    EXPECT_EQ(f.certificateDate, LHCertificate::displayDate(expiry));
    install(QStringLiteral("later"));
    EXPECT_EQ(read().certificate, LHStatusMenuFacts::Certificate::None);

    // mkcert with an authority that did not sign the certificate: offer a trusted one.
    ASSERT_TRUE(selfSigned(dir, QStringLiteral("rootCA"), 1000, QString()));
    const QString authority = m_work.filePath(QStringLiteral("authority"));
    QDir().mkpath(authority);
    ASSERT_TRUE(QFile::copy(m_work.filePath(QStringLiteral("rootCA.pem")), authority + QStringLiteral("/rootCA.pem")));
    ASSERT_TRUE(QFile::copy(m_work.filePath(QStringLiteral("rootCA.key")), authority + QStringLiteral("/rootCA-key.pem")));
    const QString fake = m_work.filePath(QStringLiteral("bin/mkcert"));
    // The fake mkcert prints the authority folder only for -CAROOT and fails for anything else.
    ASSERT_TRUE(LHTestSupport::writeFile(fake, "#!/bin/sh\n[ \"$1\" = -CAROOT ] || exit 1\necho '" + authority.toUtf8() + "'\n"));
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    LHCertificate::setMkcertCandidatesForTesting({fake});
    EXPECT_EQ(read().certificate, LHStatusMenuFacts::Certificate::Trust);
    install(QStringLiteral("soon"));
    f = read();
    EXPECT_EQ(f.certificate, LHStatusMenuFacts::Certificate::Renew);
    EXPECT_EQ(f.certificateDate, LHCertificate::displayDate(LHCertificate::expiryOfCertificateAtPath(LHCertificate::certificatePath())));

    // Signed by that authority and far from expiry: nothing to offer.
    ASSERT_TRUE(signedBy(dir, QStringLiteral("rootCA"), QStringLiteral("trusted"), 400));
    install(QStringLiteral("trusted"));
    EXPECT_EQ(read().certificate, LHStatusMenuFacts::Certificate::None);
}

}  // namespace
