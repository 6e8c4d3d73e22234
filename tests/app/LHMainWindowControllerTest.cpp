/*
 * Tests LHMainWindowController across several areas: the hidden window and its section column,
 * equal-width button grids, control buttons and the status badge under each service state and the
 * update guard, the Apache-based services key, and the message bar's colours and clearing timers.
 * It also covers rebuilding on a theme change, polling speed on present and close, and clicks that
 * run control-script words through a fake privilege. The fixture pins the theme preference to 1
 * around every controller. Tests set service states directly and then post
 * LHServicesDidChangeNotification, which is what makes the controller refresh.
 */
#include "LHServiceTestStack.h"

#include "app/LHMainWindowController.h"
#include "app/LHMainWindowViews.h"
#include "app/LHSegmentedControl.h"
#include "foundation/LHPaths.h"
#include "app/LHServiceRowView.h"
#include "foundation/LHTaskRunner.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "tracking/ui/LHTimerSectionView.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

QString L(const char* key)
{
    // Looks up the localized string for a Latin-1 key.
    return LHLocalized(QString::fromLatin1(key));
}

// The views of one class under a widget, in creation order (our views carry no meta-object of their
// own, so findChildren cannot tell them apart).
template <class T>
QList<T*> viewsOf(QWidget* root)
{
    // findChildren searches recursively by default, so views at any depth are found, and
    // dynamic_cast keeps only those of type T.
    QList<T*> found;
    for (QWidget* child : root->findChildren<QWidget*>())
        if (auto* view = dynamic_cast<T*>(child))
            found.append(view);
    return found;
}

QVariantMap message(const QString& text, bool isError = false, bool isWarning = false)
{
    // The map shape that both actionDidReport and the action-message notification read: text plus
    // the two flags, which default to false.
    return {{QStringLiteral("message"), text}, {QStringLiteral("isError"), isError},
            {QStringLiteral("isWarning"), isWarning}};
}

class LHMainWindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the controller exists, so it is built in theme 1.
        LHTheme::setPreference(1);
        m_controller = std::make_unique<LHMainWindowController>(*m_stack.monitor);
    }
    void TearDown() override
    {
        // The controller goes first, so restoring the preference cannot trigger a rebuild on a
        // controller that is being torn down.
        m_controller.reset();
        LHTheme::setPreference(1);
    }

    // Only changes the services' states. The window follows only after postServicesChanged.
    void setStates(qint64 apache, qint64 mysql)
    {
        LHServiceTestStack::setState(m_stack.apache(), apache);
        LHServiceTestStack::setState(m_stack.mysql(), mysql);
    }
    static void postServicesChanged() { LHNotificationCenter::shared().post(LHServicesDidChangeNotification); }

    // Declared before the controller, so the stack outlives it; the controller is built on the
    // stack's monitor.
    LHServiceTestStack m_stack;
    std::unique_ptr<LHMainWindowController> m_controller;
};

TEST_F(LHMainWindowControllerTest, CreatingBuildsTheHiddenWindowWithItsColumn)
{
    QWidget* window = m_controller->window();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("NORBA"));
    // The size is checked before any show, so these are the dimensions the controller sets at
    // construction.
    EXPECT_EQ(window->size(), QSize(620, 760));
    EXPECT_EQ(window->minimumSize(), QSize(560, 460));
    ASSERT_EQ(m_controller->rows().size(), 2);
    EXPECT_EQ(m_controller->rows()[0]->service(), &m_stack.apache());
    EXPECT_EQ(m_controller->rows()[1]->service(), &m_stack.mysql());
    // The application version at once; the PHP versions follow from the background.
    EXPECT_TRUE(m_controller->subtitleLabel()->text().startsWith(
        LHLocalizedFormat(QStringLiteral("app.subtitle.short"), {QStringLiteral(NORBA_VERSION)})));
    EXPECT_TRUE(m_controller->messageLabel()->text().isEmpty());
    // An empty bar has no clearing timer.
    EXPECT_EQ(m_controller->messageTimer(), nullptr);

    QStringList headings;
    for (const LHSectionHeading* heading : viewsOf<LHSectionHeading>(m_controller->column()))
        headings << heading->titleLabel()->text();
    // Section headings are shown upper-cased, and this list fixes their order in the column.
    EXPECT_EQ(headings, (QStringList{L("section.services").toUpper(), L("section.control").toUpper(),
                                     L("section.projects").toUpper(), L("section.timer").toUpper(),
                                     L("section.links").toUpper(), L("section.tools").toUpper(),
                                     L("section.config").toUpper(), L("section.appearance").toUpper()}));
    ASSERT_NE(m_controller->timerSection(), nullptr);
    EXPECT_EQ(m_controller->timerSection()->parentWidget(), m_controller->column());
    // A rebuild for a new theme makes a new timer section in the new column.
    const QPointer<QWidget> firstSection = m_controller->timerSection();
    m_controller->themeDidChange();
    EXPECT_NE(m_controller->timerSection(), firstSection.data());
    EXPECT_EQ(m_controller->timerSection()->parentWidget(), m_controller->column());
    EXPECT_EQ(m_controller->statusBadge()->parentWidget()->parentWidget(), m_controller->column())
        << "the badge is the services heading's accessory";
}

TEST_F(LHMainWindowControllerTest, GridsKeepEqualWidthsAndShortRowsArePadded)
{
    QWidget* window = m_controller->window();
    // Shown, with events processed, so the layouts hand out real widths before they are measured.
    window->show();
    QApplication::processEvents();
    QList<int> widths;
    QStringList titles;
    for (const LHButton* button : viewsOf<LHButton>(m_controller->column())) {
        // Grid buttons sit in a row widget directly under the column. Buttons inside a service row
        // also match that shape and are excluded.
        const bool inGridRow = button->parentWidget()->parentWidget() == m_controller->column()
                               && !dynamic_cast<LHServiceRowView*>(button->parentWidget());
        if (inGridRow) {
            widths << button->width();
            titles << button->title();
        }
    }
    // Three control buttons, the new-project button, four links, four tools.
    ASSERT_EQ(widths.size(), 12);
    EXPECT_EQ(titles[3], L("btn.newProject"));
    // The new-project button stands alone, so it is dropped. That leaves indexes 0–2 for control,
    // 3–6 for links and 7–10 for tools, which makes titles[6] the fourth and last link.
    widths.removeAt(3);
    titles.removeAt(3);
    EXPECT_EQ(titles[6], L("link.viewLogs")) << "the last link opens the log viewer";
    // Equal up to the pixel a layout hands out when the width does not divide evenly.
    const auto spread = [](const QList<int>& w) { return *std::max_element(w.begin(), w.end()) - *std::min_element(w.begin(), w.end()); };
    EXPECT_LE(spread(widths.mid(0, 3)), 1) << "control row";
    EXPECT_LE(spread(widths.mid(3)), 1) << "links and tools";
    EXPECT_GT(widths[3], widths[0] + 50) << "two columns are wider than three";
    window->hide();
}

// One row of the table: the input states and guard, the expected enabled state of start all, stop
// all and restart, and the badge's string key and colour.
struct ControlCase {
    const char* name;
    qint64 apache;
    qint64 mysql;
    bool interrupted;
    bool startAll;
    bool stopAll;
    bool restart;
    const char* badge;
    // A function pointer, so the colour is read from the theme in force when the check runs.
    QColor (*badgeColour)();
};

class LHMainWindowControlTest : public LHMainWindowControllerTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(LHMainWindowControlTest, ButtonsAndBadgeFollowTheServices)
{
    const ControlCase& c = GetParam();
    // The guard is set before the states, and the notification comes last, so one refresh sees the
    // whole case.
    m_stack.setInterrupted(c.interrupted);
    setStates(c.apache, c.mysql);
    postServicesChanged();

    EXPECT_EQ(m_controller->startAllButton()->isEnabled(), c.startAll);
    EXPECT_EQ(m_controller->stopAllButton()->isEnabled(), c.stopAll);
    EXPECT_EQ(m_controller->restartButton()->isEnabled(), c.restart);
    // The guard tooltip goes only on start all and restart. Stop all never gets it.
    const QString guard = c.interrupted ? LHUpdateRestore::disabledTooltip() : QString();
    EXPECT_EQ(m_controller->startAllButton()->toolTip(), guard);
    EXPECT_EQ(m_controller->restartButton()->toolTip(), guard);
    EXPECT_EQ(m_controller->stopAllButton()->toolTip(), QString());
    EXPECT_EQ(m_controller->statusBadge()->text(), L(c.badge));
    EXPECT_EQ(m_controller->statusBadge()->textColor(), c.badgeColour());
    // The first row's toggle is hidden exactly when Apache is busy, which shows the rows refresh
    // along with the buttons.
    EXPECT_EQ(m_controller->rows()[0]->toggleButton()->isHidden(), c.apache == LHService::Busy)
        << "the rows are refreshed too";
}

// Short names that keep each table row on one line.
constexpr qint64 S = LHService::Stopped;
constexpr qint64 R = LHService::Running;
constexpr qint64 B = LHService::Busy;

INSTANTIATE_TEST_SUITE_P(
    Cases, LHMainWindowControlTest,
    ::testing::Values(ControlCase{"allStopped", S, S, false, true, false, false, "status.allStopped", &LHTheme::textMuted},
                      ControlCase{"partial", R, S, false, true, true, true, "status.partial", &LHTheme::amber},
                      ControlCase{"allRunning", R, R, false, false, true, true, "status.allRunning", &LHTheme::running},
                      ControlCase{"apacheBusy", B, R, false, false, false, false, "status.busy", &LHTheme::amber},
                      ControlCase{"mysqlBusy", S, B, false, false, false, false, "status.busy", &LHTheme::amber},
                      ControlCase{"interruptedApacheRunning", R, S, true, false, true, false, "status.partial",
                                  &LHTheme::amber},
                      ControlCase{"interruptedAllStopped", S, S, true, false, false, false, "status.allStopped",
                                  &LHTheme::textMuted}),
    LHCaseName());

TEST_F(LHMainWindowControllerTest, GuardTooltipAppearsAndGoesWithTheJournal)
{
    setStates(R, S);
    postServicesChanged();
    EXPECT_TRUE(m_controller->restartButton()->isEnabled());

    // No services notification is posted, so the buttons change through the guard's own
    // announcement alone.
    m_stack.setInterrupted(true);  // the guard announces the change itself
    EXPECT_FALSE(m_controller->startAllButton()->isEnabled());
    EXPECT_FALSE(m_controller->restartButton()->isEnabled());
    EXPECT_EQ(m_controller->startAllButton()->toolTip(), LHUpdateRestore::disabledTooltip());
    EXPECT_EQ(m_controller->restartButton()->toolTip(), LHUpdateRestore::disabledTooltip());
    EXPECT_TRUE(m_controller->stopAllButton()->isEnabled());
    EXPECT_FALSE(m_controller->rows()[1]->toggleButton()->isEnabled()) << "stopped MySQL's start is refused too";

    // Clearing the guard re-enables both buttons and empties every guard tooltip, including the
    // stopped MySQL row's toggle.
    m_stack.setInterrupted(false);
    EXPECT_TRUE(m_controller->startAllButton()->isEnabled());
    EXPECT_TRUE(m_controller->restartButton()->isEnabled());
    EXPECT_EQ(m_controller->startAllButton()->toolTip(), QString());
    EXPECT_EQ(m_controller->restartButton()->toolTip(), QString());
    EXPECT_EQ(m_controller->rows()[1]->toggleButton()->toolTip(), QString());
}

TEST_F(LHMainWindowControllerTest, ServicesKeyFollowsApacheAndTheFirstNotificationOnlyRecordsIt)
{
    // Null until the first services notification arrives.
    EXPECT_TRUE(m_controller->lastServicesKey().isNull());
    setStates(R, S);
    postServicesChanged();
    // The key is "apache=" followed by Apache's numeric state. Running gives 1 here and busy gives
    // 2 below.
    EXPECT_EQ(m_controller->lastServicesKey(), QStringLiteral("apache=1"));

    setStates(R, R);  // MySQL alone leaves the key as it was
    // currentServicesKey is computed from the live state, while lastServicesKey changes only when
    // a notification arrives.
    EXPECT_EQ(m_controller->currentServicesKey(), QStringLiteral("apache=1"));
    setStates(B, R);
    EXPECT_EQ(m_controller->currentServicesKey(), QStringLiteral("apache=2"));
    postServicesChanged();
    EXPECT_EQ(m_controller->lastServicesKey(), QStringLiteral("apache=2"));

    // A monitor without Apache gives -1.
    std::vector<std::unique_ptr<LHService>> onlyMysql;
    onlyMysql.push_back(std::make_unique<LHService>(QStringLiteral("mysql"), QStringLiteral("MySQL"), QString(),
                                                    QString(), QString(), QString()));
    // A separate monitor, so the stack's monitor is left untouched.
    LHServiceMonitor monitor(std::move(onlyMysql), LHNoPollTimer);
    LHMainWindowController withoutApache(monitor);
    EXPECT_EQ(withoutApache.currentServicesKey(), QStringLiteral("apache=-1"));
}

struct RecheckCase {
    const char* name;
    // Null means no notification has arrived yet.
    const char* last;  // null: no notification yet
    const char* now;
    bool onScreen;
    bool recheck;
};

class LHServicesKeyRecheckTest : public ::testing::TestWithParam<RecheckCase> {};

TEST_P(LHServicesKeyRecheckTest, OnlyAChangedKeyWhileOnScreenReChecks)
{
    const RecheckCase& c = GetParam();
    // A null pointer becomes a null QString, the form the controller uses for "nothing recorded
    // yet".
    const QString last = c.last ? QString::fromLatin1(c.last) : QString();
    EXPECT_EQ(LHMainWindowController::servicesKeyCallsForRecheck(last, QString::fromLatin1(c.now), c.onScreen), c.recheck);
}

// A recheck needs a recorded key, a different current key and the window on screen. The first key
// is only recorded, and a hidden window never rechecks, while Apache disappearing (-1) counts as a
// change.
INSTANTIATE_TEST_SUITE_P(Cases, LHServicesKeyRecheckTest,
                         ::testing::Values(RecheckCase{"first", nullptr, "apache=1", true, false},
                                           RecheckCase{"unchanged", "apache=1", "apache=1", true, false},
                                           RecheckCase{"changed", "apache=0", "apache=2", true, true},
                                           RecheckCase{"changedWhileHidden", "apache=2", "apache=1", false, false},
                                           RecheckCase{"apacheGone", "apache=1", "apache=-1", true, true}),
                         LHCaseName());

// The expected colour and clearing delay for one combination of message and flags.
struct MessageCase {
    const char* name;
    bool hasMessage;
    bool isError;
    bool isWarning;
    QColor (*colour)();
    int seconds;  // 0: no timer
};

class LHMessageBarTest : public LHMainWindowControllerTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(LHMessageBarTest, ColourAndLifetimeFollowTheKindOfMessage)
{
    const MessageCase& c = GetParam();
    // An earlier message is on the bar first, so the missing-text cases show the bar being emptied
    // rather than left alone.
    m_controller->actionDidReport(message(QStringLiteral("earlier")));
    QVariantMap info{{QStringLiteral("isError"), c.isError}, {QStringLiteral("isWarning"), c.isWarning},
                     {QStringLiteral("background"), true}};
    if (c.hasMessage)
        info.insert(QStringLiteral("message"), QStringLiteral("Port 80 is in use"));
    // Posted through the notification centre, so this exercises the controller's subscription
    // rather than a direct call.
    LHNotificationCenter::shared().post(LHActionMessageNotification, nullptr, info);

    EXPECT_EQ(m_controller->messageLabel()->text(), c.hasMessage ? QStringLiteral("Port 80 is in use") : QString());
    EXPECT_EQ(m_controller->messageLabel()->textColor(), c.colour());
    if (c.seconds == 0) {
        EXPECT_EQ(m_controller->messageTimer(), nullptr) << "an empty message schedules nothing";
        return;
    }
    ASSERT_NE(m_controller->messageTimer(), nullptr);
    EXPECT_TRUE(m_controller->messageTimer()->isActive());
    EXPECT_TRUE(m_controller->messageTimer()->isSingleShot());
    // Seconds to milliseconds: an error's 12 becomes 12000.
    EXPECT_EQ(m_controller->messageTimer()->interval(), c.seconds * 1000);
    // Firing clears the text and drops the timer but keeps the colour.
    m_controller->fireMessageTimerForTesting();
    EXPECT_TRUE(m_controller->messageLabel()->text().isEmpty());
    EXPECT_EQ(m_controller->messageLabel()->textColor(), c.colour()) << "the colour stays";
    EXPECT_EQ(m_controller->messageTimer(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHMessageBarTest,
    ::testing::Values(MessageCase{"ordinary", true, false, false, &LHTheme::textMuted, 6},
                      MessageCase{"error", true, true, false, &LHTheme::danger, 12},
                      MessageCase{"warning", true, false, true, &LHTheme::amber, 12},
                      MessageCase{"errorAndWarning", true, true, true, &LHTheme::danger, 12},
                      MessageCase{"missingText", false, false, false, &LHTheme::textMuted, 0},
                      MessageCase{"missingTextOfAnError", false, true, false, &LHTheme::danger, 0}),
    LHCaseName());

TEST_F(LHMainWindowControllerTest, AnOrdinaryMessageReplacesAnErrorAndItsTimer)
{
    m_controller->actionDidReport(message(QStringLiteral("failed"), true));
    // A QPointer, because the replaced timer may be deleted rather than only stopped.
    QPointer<QTimer> errorTimer = m_controller->messageTimer();
    ASSERT_TRUE(errorTimer);
    EXPECT_EQ(errorTimer->interval(), 12000);

    m_controller->actionDidReport(message(QStringLiteral("Done.")));
    EXPECT_TRUE(!errorTimer || !errorTimer->isActive()) << "the error's timer was invalidated";
    EXPECT_EQ(m_controller->messageLabel()->text(), QStringLiteral("Done."));
    EXPECT_EQ(m_controller->messageLabel()->textColor(), LHTheme::textMuted());
    ASSERT_NE(m_controller->messageTimer(), nullptr);
    // The new timer uses the ordinary message's 6 s, not whatever was left of the error's 12 s.
    EXPECT_EQ(m_controller->messageTimer()->interval(), 6000);
    m_controller->fireMessageTimerForTesting();
    EXPECT_TRUE(m_controller->messageLabel()->text().isEmpty());
}

TEST_F(LHMainWindowControllerTest, MessageStaysWhileAMenuOrAModalAlertIsOpen)
{
    m_controller->actionDidReport(message(QStringLiteral("Done.")));
    QMenu menu;
    menu.addAction(QStringLiteral("item"));
    menu.popup(QPoint(10, 10));
    // The popup becomes active through the event loop, so the test polls for it instead of
    // checking at once.
    ASSERT_TRUE(LHTestSupport::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    m_controller->fireMessageTimerForTesting();
    EXPECT_EQ(m_controller->messageLabel()->text(), QStringLiteral("Done."));
    // The clearing is put off rather than dropped, so the timer is still there.
    ASSERT_NE(m_controller->messageTimer(), nullptr) << "it looks again later";
    menu.close();

    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    ASSERT_TRUE(LHTestSupport::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    // An application-modal dialog holds the message back in the same way as the menu.
    m_controller->fireMessageTimerForTesting();
    EXPECT_EQ(m_controller->messageLabel()->text(), QStringLiteral("Done."));
    modal.close();

    // Once both are gone the still pending timer clears the bar by itself.
    EXPECT_TRUE(LHTestSupport::waitUntil([&] { return m_controller->messageLabel()->text().isEmpty(); }, 3000));
}

TEST_F(LHMainWindowControllerTest, ThemeChangeRebuildsTheColumnAndDropsTheMessage)
{
    setStates(R, S);
    postServicesChanged();
    m_controller->actionDidReport(message(QStringLiteral("Done.")));
    const QPointer<LHServiceRowView> oldRow = m_controller->rows()[0];
    const QPointer<LHTextLabel> oldBar = m_controller->messageLabel();
    const QPointer<QWidget> oldColumn = m_controller->column();

    // Changing the preference alone triggers the rebuild, with no call to themeDidChange.
    LHTheme::setPreference(2);
    EXPECT_NE(m_controller->column(), oldColumn.data());
    ASSERT_EQ(m_controller->rows().size(), 2);
    EXPECT_NE(m_controller->rows()[0], oldRow.data());
    EXPECT_NE(m_controller->messageLabel(), oldBar.data());
    EXPECT_TRUE(m_controller->messageLabel()->text().isEmpty()) << "the new bar starts empty";
    EXPECT_EQ(m_controller->messageLabel()->textColor(), LHTheme::textMuted());
    // The badge is recomputed from the current services after the rebuild, so Apache running and
    // MySQL stopped still shows amber.
    EXPECT_EQ(m_controller->statusBadge()->textColor(), LHTheme::amber()) << "refreshed after the rebuild";
    EXPECT_EQ(m_controller->statusBadge()->textColor(), QColor(0x7E4207)) << "in the light palette";
    EXPECT_TRUE(m_controller->stopAllButton()->isEnabled());
    EXPECT_EQ(m_controller->window()->palette().color(QPalette::Window), LHTheme::bg());

    // The old column goes once control returns to the event loop (no loop runs here: deliver its
    // deferred deletion by hand); the pending timer clears the new bar.
    EXPECT_FALSE(oldColumn.isNull()) << "not deleted under the caller's feet";
    // Delivers the deleteLater events the rebuild queued, standing in for a return to the event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldColumn.isNull());
    EXPECT_TRUE(oldRow.isNull());
    // The timer outlives the rebuild and clears the new, already empty bar.
    ASSERT_NE(m_controller->messageTimer(), nullptr);
    m_controller->fireMessageTimerForTesting();
    EXPECT_TRUE(m_controller->messageLabel()->text().isEmpty());
}

TEST_F(LHMainWindowControllerTest, PresentPollsFastAndClosingSlowsDownButKeepsTheWindow)
{
    // The presenting window is shared global state, so it is saved here and restored at the end.
    QObject* previousPresenter = LHActions::shared().presentingWindow();
    LHServiceMonitor& monitor = *m_stack.monitor;
    EXPECT_EQ(monitor.interval(), LHServiceMonitor::kNormalInterval);

    m_controller->present();
    QPointer<QWidget> window = m_controller->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(m_controller->windowIsOnScreen());
    EXPECT_EQ(monitor.interval(), LHServiceMonitor::kFastInterval);
    EXPECT_TRUE(monitor.refreshing()) << "present asks for a refresh";
    EXPECT_EQ(LHActions::shared().presentingWindow(), window.data());
    // Waits for the refresh that present started, so its notification has time to update the key.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return !monitor.refreshing(); }));
    EXPECT_EQ(m_controller->lastServicesKey(), QStringLiteral("apache=0")) << "the refresh's notification arrived";

    // A minimized window is not on screen, yet it keeps the fast interval.
    window->setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(m_controller->windowIsOnScreen());
    EXPECT_EQ(monitor.interval(), LHServiceMonitor::kFastInterval) << "minimizing leaves polling alone";
    m_controller->present();
    EXPECT_FALSE(window->isMinimized());

    // close() returns true and only hides the window. The interval drops back to normal, and the
    // widget survives an event-loop pass.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(monitor.interval(), LHServiceMonitor::kNormalInterval);
    ASSERT_FALSE(window.isNull()) << "closing hides the window and keeps it";
    QApplication::processEvents();
    EXPECT_FALSE(window.isNull());
    // Closing may start a refresh on the stack's monitor, so it is allowed to finish before the
    // global state is restored.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return !monitor.refreshing(); }));
    LHActions::shared().setPresentingWindow(previousPresenter);
}

// The rows and the control buttons hand their clicks to the command object, which runs the
// control-script word as root (here through the fake) and reports in the message bar.
struct CommandCase {
    const char* name;
    qint64 apache;
    const char* word;
    // An accessor rather than a stored button, because each test builds its own controller.
    LHButton* (*button)(LHMainWindowController&);
};

class LHMainWindowCommandTest : public LHMainWindowControllerTest, public ::testing::WithParamInterface<CommandCase> {
protected:
    void SetUp() override
    {
        LHMainWindowControllerTest::SetUp();
        // Built after the base SetUp so it wraps the stack's monitor. Assigning default hooks
        // leaves none of them overriding the real command path.
        m_scope.emplace(*m_stack.monitor);
        m_scope->hooks() = LHActionsHooks{};
    }
    void TearDown() override
    {
        // The command's follow-up refreshes go to this monitor: let them finish first.
        LHTestSupport::waitUntil([&] { return !m_stack.monitor->refreshing(); });
        // The scope goes before the controller and the theme are torn down.
        m_scope.reset();
        LHMainWindowControllerTest::TearDown();
    }

    // Optional, so it can be built in SetUp and destroyed at a chosen point in TearDown.
    std::optional<LHCommandObjectScope> m_scope;
    LHFakePrivilege m_fake;
};

TEST_P(LHMainWindowCommandTest, ClickRunsTheControlScriptWordAndTheBarReportsIt)
{
    const CommandCase& c = GetParam();
    setStates(c.apache, S);
    postServicesChanged();
    // Shown, so the mouse click reaches a visible button.
    m_controller->window()->show();
    LHButton* button = c.button(*m_controller);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);

    // The busy badge is visible right after the click, before the command finishes.
    EXPECT_EQ(m_controller->statusBadge()->text(), L("status.busy")) << "the command marked services busy";
    // The command completes asynchronously, so the test polls until the bar shows the done
    // message.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return m_controller->messageLabel()->text() == L("msg.done"); }));
    const QString script = LHShellQuote(m_stack.root() + QStringLiteral("/norba"));
    // Exactly one privileged line is run: the quoted script path, a space and the word. For the
    // Apache row stopping, that is the quoted root + "/norba" followed by " stopapache".
    EXPECT_EQ(m_fake.lines(), QStringList{LHTaskRunner::privilegedShellCommandFor(script + QLatin1Char(' ')
                                                                                  + QString::fromLatin1(c.word))});
    m_controller->window()->hide();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHMainWindowCommandTest,
    ::testing::Values(
        CommandCase{"startAll", S, "start", [](LHMainWindowController& c) { return c.startAllButton(); }},
        CommandCase{"stopAll", R, "stop", [](LHMainWindowController& c) { return c.stopAllButton(); }},
        CommandCase{"restart", R, "restart", [](LHMainWindowController& c) { return c.restartButton(); }},
        CommandCase{"apacheRowStarts", S, "startapache",
                    [](LHMainWindowController& c) { return c.rows()[0]->toggleButton(); }},
        CommandCase{"apacheRowStops", R, "stopapache",
                    [](LHMainWindowController& c) { return c.rows()[0]->toggleButton(); }}),
    LHCaseName());

}  // namespace

namespace {

// The configuration section offers the files that exist, opens each in the desktop's editor, and
// says so when there is none; the appearance picker shows the stored theme and switches it live.
TEST(LHMainWindowSectionsTest, ConfigurationFilesOpenInTheEditorAndTheThemeSwitchesLive)
{
    QTemporaryDir root;
    for (const char* relative : {"etc/httpd.conf", "etc/my.cnf"})
        ASSERT_TRUE(LHTestSupport::writeFile(root.filePath(QString::fromLatin1(relative)), "# test\n"));
    QStringList opened;
    // Replaces the desktop opener, so clicked paths are recorded instead of opened.
    LHMainWindowController::setFileOpener([&opened](const QString& path) { opened << path; });
    LHServiceTestStack stack;
    // The root override covers only construction, and the config buttons still exist after it is
    // removed, so the files are looked up when the controller is built.
    LHPaths::setRootCandidatesForTesting({root.path()});
    LHTheme::setPreference(1);
    auto controller = std::make_unique<LHMainWindowController>(*stack.monitor);
    LHPaths::setRootCandidatesForTesting({});

    ASSERT_EQ(controller->configButtons().size(), 2);
    EXPECT_EQ(controller->configButtons()[0]->title(), QStringLiteral("httpd.conf"));
    EXPECT_EQ(controller->configButtons()[1]->title(), QStringLiteral("my.cnf"));
    EXPECT_NE(controller->norbaFolderButton(), nullptr);
    EXPECT_EQ(controller->configNoneLabel(), nullptr);
    controller->window()->show();
    QApplication::processEvents();
    // Clicks at the button's centre, after showing and processing events so the button has its
    // laid-out size.
    QTest::mouseClick(controller->configButtons()[1], Qt::LeftButton, {}, controller->configButtons()[1]->rect().center());
    EXPECT_EQ(opened, QStringList{root.filePath(QStringLiteral("etc/my.cnf"))});

    // The picker: the stored preference; a choice rebuilds the column in the new theme.
    ASSERT_NE(controller->themePicker(), nullptr);
    // The picker's selected segment matches the preference of 1 set above.
    EXPECT_EQ(controller->themePicker()->selectedSegment(), 1);
    QWidget* before = controller->column();
    // Clicking segment 2 stores preference 2 and rebuilds the column in that theme.
    controller->themePicker()->segment(2)->click();
    EXPECT_EQ(LHTheme::preference(), 2);
    EXPECT_NE(controller->column(), before) << "rebuilt whole";
    EXPECT_EQ(controller->themePicker()->selectedSegment(), 2);
    controller->window()->hide();
    // The controller is destroyed before the preference and the opener are restored.
    controller.reset();
    LHTheme::setPreference(1);
    LHMainWindowController::setFileOpener({});

    // No configuration file: the label alone, no stack-folder button.
    QTemporaryDir empty;
    // An empty root has neither configuration file.
    LHPaths::setRootCandidatesForTesting({empty.path()});
    LHMainWindowController bare(*stack.monitor);
    LHPaths::setRootCandidatesForTesting({});
    EXPECT_TRUE(bare.configButtons().isEmpty());
    EXPECT_EQ(bare.norbaFolderButton(), nullptr);
    ASSERT_NE(bare.configNoneLabel(), nullptr);
    EXPECT_EQ(bare.configNoneLabel()->text(), L("config.none"));
}

}  // namespace
