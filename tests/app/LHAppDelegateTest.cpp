/*
 * Drives the application delegate through a table of recording launch steps, with its alerts sent
 * to a runner that answers modal ones and holds sheets open. Each test checks which steps ran, in
 * what order, and which alert appeared on which window. The quit tests fill the shared LHQuit
 * refusal hooks and call LHQuit::request or LHQuit::relaunch, which lead to the delegate's save
 * prompt and its terminate step. Storage notices come through the shared notification center and
 * are shown only on a later event-loop turn. TearDown empties the static hooks, launcher and
 * runner, because they outlive each test.
 */
#include "app/LHAppDelegate.h"
#include "foundation/ui/LHAlertRunner.h"
#include "foundation/ui/LHAlerts.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHQuit.h"
#include "platform/LHStrings.h"
#include "testmain/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Looks up a localized string by its key, so expected titles follow the string tables.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// Answers alerts instead of showing them: modal ones at once with the button told, sheets stay
// open until the test ends them.
class AnsweringRunner : public LHAlertRunner {
public:
    // One alert as the runner saw it; buttons holds the button titles ordered by their
    // norbaButtonIndex property.
    struct Shown {
        QString title;
        QString informative;
        QStringList buttons;
        QMessageBox::Icon icon;
        QWidget* host = nullptr;  // null: modal
    };

    // A modal alert is recorded, then answered by clicking the button whose norbaButtonIndex
    // equals answer; with no such button nothing is clicked.
    void runModal(QMessageBox* alert) override
    {
        record(alert, nullptr);
        for (QAbstractButton* button : alert->buttons())
            if (button->property("norbaButtonIndex").toInt() == answer)
                button->click();
    }
    // A sheet is recorded with its host and left open: its completion waits for endSheets, so a
    // test can see what the delegate does while a notice is still on screen.
    void beginSheet(QMessageBox* alert, QWidget* host, std::function<void()> completion) override
    {
        record(alert, host);
        sheetEnds.append(std::move(completion));
    }
    // std::exchange swaps in an empty list before the completions run, so a completion that begins
    // a new sheet appends to the fresh list rather than the one being walked, and that sheet stays
    // open.
    void endSheets()
    {
        for (auto& end : std::exchange(sheetEnds, {}))
            end();
    }

    // Index of the button runModal clicks; in the save prompt 0 is Cancel and 1 is Quit Anyway.
    int answer = 0;
    QList<Shown> shown;
    QList<std::function<void()>> sheetEnds;

private:
    // Each title is inserted at its button's index, so the recorded list reads in index order.
    void record(QMessageBox* alert, QWidget* host)
    {
        QStringList titles;
        for (QAbstractButton* button : alert->buttons())
            titles.insert(button->property("norbaButtonIndex").toInt(), button->text());
        shown.append({alert->text(), alert->informativeText(), titles, alert->icon(), host});
    }
};

// A delegate whose every step records its name; the tracker and windows are fakes too.
class LHAppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_runner = std::make_shared<AnsweringRunner>();
        // Every alert the delegate raises in this fixture goes to m_runner.
        LHAlerts::setRunner(m_runner);
        m_main = std::make_unique<QWidget>();
        m_other = std::make_unique<QWidget>();
        LHLaunchSteps steps;
        // Each recording step appends its name to m_calls; the name is a string literal, so the
        // captured pointer stays valid.
        const auto record = [this](const char* name) { return [this, name] { m_calls << QString::fromLatin1(name); }; };
        steps.applyTheme = record("theme");
        steps.buildMainMenu = record("menu");
        steps.installErrorPresenter = record("errors");
        steps.installStatusItem = record("status");
        steps.startPoolKeeper = record("pools");
        steps.startServiceMonitor = record("monitor");
        steps.startUpdateCheck = record("updates");
        steps.startCoreUpdateCheck = record("core");
        // Presenting also shows m_main, so later code finds a visible main window to host sheets.
        steps.presentMainWindow = [this] {
            m_calls << QStringLiteral("window");
            m_main->show();
        };
        steps.presentSetupWizardIfNeeded = record("wizard");
        steps.presentRestoreOffer = record("restore");
        steps.warnCertificateAtLaunch = record("certificate");
        // Read at call time, so a test can change the notice after launch; with 2, quitting saves
        // first, as the save-prompt test shows.
        steps.storageNotice = [this] { return m_notice; };
        steps.storageNoticePath = [this] { return m_noticePath; };
        steps.saveTimeSheet = [this] {
            ++m_saves;
            return m_saveWorks;
        };
        steps.mainWindow = [this] { return m_main.get(); };
        steps.activateApplication = [] {};
        // Terminating only counts, so the test process keeps running and m_terminations tells
        // whether a quit went through.
        steps.terminate = [this] { ++m_terminations; };
        m_delegate = std::make_unique<LHAppDelegate>(steps);
    }
    void TearDown() override
    {
        // The delegate goes first; the shared quit hooks, the launcher and the runner are then
        // cleared, since these statics would otherwise carry lambdas that capture this fixture
        // into the next test.
        m_delegate.reset();
        LHQuit::refusals() = {};
        LHQuit::setInstanceLauncher({});
        LHAlerts::setRunner(nullptr);
    }

    std::shared_ptr<AnsweringRunner> m_runner;
    std::unique_ptr<QWidget> m_main;
    std::unique_ptr<QWidget> m_other;
    std::unique_ptr<LHAppDelegate> m_delegate;
    QStringList m_calls;
    int m_notice = 0;
    QString m_noticePath;
    bool m_saveWorks = true;
    int m_saves = 0;
    int m_terminations = 0;
};

TEST_F(LHAppDelegateTest, StartUpRunsEveryStepInItsOrder)
{
    // The tracker raises its notice while the main window is built.
    m_notice = 1;
    m_noticePath = QStringLiteral("/data/timesheet.json.corrupt-1700000000");
    // Launch runs the first ten steps at once; restore, the storage alert and the certificate
    // warning are left for the event loop.
    m_delegate->applicationDidFinishLaunching();
    EXPECT_EQ(m_calls, (QStringList{"theme", "menu", "errors", "status", "pools", "monitor", "updates", "core",
                                    "window", "wizard"}))
        << "the queued steps wait for the event loop";
    EXPECT_TRUE(m_runner->shown.isEmpty());
    ASSERT_TRUE(LHTestSupport::waitUntil([this] { return m_calls.contains(QStringLiteral("restore")); }));
    ASSERT_TRUE(LHTestSupport::waitUntil([this] { return !m_runner->shown.isEmpty(); }));
    ASSERT_EQ(m_runner->shown.size(), 1) << "exactly one storage alert for a notice raised before the observer";
    EXPECT_EQ(m_runner->shown[0].title, L("tracker.notice.title"));
    EXPECT_TRUE(m_runner->shown[0].informative.contains(m_noticePath));
    EXPECT_EQ(m_runner->shown[0].icon, QMessageBox::Warning);
    // The limit is raised to 8000 ms because the certificate warning comes seconds after start-up.
    EXPECT_TRUE(LHTestSupport::waitUntil([this] { return m_calls.contains(QStringLiteral("certificate")); }, 8000))
        << "4 s later, with no modal window open";
}

TEST_F(LHAppDelegateTest, StorageNoticesComeOneAtATimeAndNeverFromThePoster)
{
    m_delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(LHTestSupport::waitUntil([this] { return m_calls.contains(QStringLiteral("restore")); }));
    // Drains events left from start-up, so the next alert can only come from the post below.
    QApplication::processEvents();
    m_notice = 2;
    // With an empty path the body shows an em dash in its place, as the expected text formatted
    // with U+2014 shows.
    m_noticePath.clear();
    LHNotificationCenter::shared().post(LHTrackerStorageNoticeNotification);
    // post returns before any alert: showing is deferred to a later event-loop turn.
    EXPECT_TRUE(m_runner->shown.isEmpty()) << "not from inside the poster's call";
    ASSERT_TRUE(LHTestSupport::waitUntil([this] { return m_runner->shown.size() == 1; }));
    EXPECT_EQ(m_runner->shown[0].informative,
              LHLocalizedFormat(QStringLiteral("tracker.notice.savefailed.body"), {QStringLiteral("\u2014")}));
    // Notice 0 means no problem, so posting it adds no alert.
    m_notice = 0;
    LHNotificationCenter::shared().post(LHTrackerStorageNoticeNotification);
    QApplication::processEvents();
    EXPECT_EQ(m_runner->shown.size(), 1) << "notice 0 shows nothing";
}

// refusing picks which hooks refuse; ownWindowVisible shows m_other, the window that both the
// update hook and the core hook name.
struct RefusalCase {
    const char* name;
    int refusing;  // 0 update install, 1 core operation, 2 update flag
    const char* text;
    bool ownWindowVisible;
};

class LHQuitGuardTest : public LHAppDelegateTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LHQuitGuardTest, RefusesWithOneNoticeOnTheRightWindow)
{
    const RefusalCase& c = GetParam();
    int remembered = 0;
    LHQuit::Refusals& refuse = LHQuit::refusals();
    // The hooks overlap: in case 0 the install and the core operation both refuse, and every case
    // holds the update flag, so the expected titles show the order of the checks: install first,
    // then core operation, then flag.
    refuse.updateInstalling = [&c] { return c.refusing == 0; };
    // Every refusal during an install asks to quit once the install finishes, so two refused
    // requests count 2.
    refuse.quitWhenInstallFinishes = [&remembered] { ++remembered; };
    refuse.updateWindow = [this] { return m_other.get(); };
    refuse.coreOperationRunning = [&c] { return c.refusing <= 1; };
    refuse.coreWindow = [this] { return m_other.get(); };
    refuse.updateFlagHeld = [] { return true; };
    if (c.ownWindowVisible)
        m_other->show();
    // A failing save with notice 2 would raise the save prompt; the zero save count below shows
    // that the refusal stops the request before any save.
    m_notice = 2;  // never reached: a refusal comes first
    m_saveWorks = false;

    EXPECT_FALSE(LHQuit::request());
    // The second refusal adds no notice while the first sheet is still open.
    EXPECT_FALSE(LHQuit::request()) << "a second attempt is refused too";
    EXPECT_EQ(m_terminations, 0);
    EXPECT_EQ(m_saves, 0);
    ASSERT_EQ(m_runner->shown.size(), 1) << "one notice at a time";
    EXPECT_EQ(m_runner->shown[0].title, L(c.text));
    EXPECT_EQ(m_runner->shown[0].buttons, QStringList{L("btn.ok")});
    // The notice sits on the refusing window only when that window is visible and exists (the flag
    // has none); otherwise it goes on the main window, which is presented first, as the "window"
    // step shows.
    QWidget* host = c.ownWindowVisible && c.refusing < 2 ? m_other.get() : m_main.get();
    EXPECT_EQ(m_runner->shown[0].host, host);
    EXPECT_EQ(m_calls.contains(QStringLiteral("window")), host == m_main.get()) << "the main window is presented first";
    EXPECT_EQ(remembered, c.refusing == 0 ? 2 : 0);

    // Ending the held sheet clears the on-screen notice, so the next refusal may show its own.
    m_runner->endSheets();
    EXPECT_FALSE(m_delegate->quitNoticeOnScreen());
    EXPECT_FALSE(LHQuit::request());
    EXPECT_EQ(m_runner->shown.size(), 2) << "after the sheet ended, the next refusal shows its notice";
}

INSTANTIATE_TEST_SUITE_P(Cases, LHQuitGuardTest,
                         ::testing::Values(RefusalCase{"UpdateInstallsWindowVisible", 0, "update.feature.quit.title", true},
                                           RefusalCase{"UpdateInstallsWindowHidden", 0, "update.feature.quit.title", false},
                                           RefusalCase{"CoreOperation", 1, "update.core.quit", true},
                                           RefusalCase{"CoreOperationHidden", 1, "update.core.quit", false},
                                           RefusalCase{"UpdateFlagHeld", 2, "update.interrupted.quit", true}),
                         LHCaseName());

TEST_F(LHAppDelegateTest, AFailedSaveIsRetriedAndOnlyQuitAnywayQuits)
{
    struct Case {
        int notice;
        bool saveWorks;
        int answer;
        bool quits;
        bool asks;
    };
    // Fields are notice, saveWorks, answer, quits, asks. Notices 0 and 1 quit without saving.
    // Notice 2 saves once and quits when the save works; when it fails, the Critical prompt
    // appears, and answer 0 (Cancel) keeps the application open while 1 (Quit Anyway) quits.
    for (const Case& c : {Case{0, false, 0, true, false}, Case{1, false, 0, true, false}, Case{2, true, 0, true, false},
                          Case{2, false, 0, false, true}, Case{2, false, 1, true, true}}) {
        m_notice = c.notice;
        m_noticePath = QStringLiteral("/data/timesheet.json");
        m_saveWorks = c.saveWorks;
        m_runner->answer = c.answer;
        // Records and counters are reset for each case; no refusal hook is set, so nothing blocks
        // the request.
        m_runner->shown.clear();
        m_saves = 0;
        m_terminations = 0;
        EXPECT_EQ(LHQuit::request(), c.quits) << c.notice << c.saveWorks << c.answer;
        EXPECT_EQ(m_terminations, c.quits ? 1 : 0);
        EXPECT_EQ(m_saves, c.notice == 2 ? 1 : 0);
        ASSERT_EQ(m_runner->shown.size(), c.asks ? 1 : 0);
        if (c.asks) {
            EXPECT_EQ(m_runner->shown[0].title, L("tracker.quit.title"));
            EXPECT_EQ(m_runner->shown[0].buttons, (QStringList{L("btn.cancel"), L("btn.quitAnyway")}));
            EXPECT_EQ(m_runner->shown[0].icon, QMessageBox::Critical);
            EXPECT_TRUE(m_runner->shown[0].informative.contains(m_noticePath));
        }
    }
}

TEST_F(LHAppDelegateTest, RelaunchStartsANewInstanceOnlyWhenQuittingGoesOn)
{
    int launched = 0;
    LHQuit::setInstanceLauncher([&launched] {
        ++launched;
        return true;
    });
    LHQuit::refusals().updateFlagHeld = [] { return true; };
    // A held update flag refuses the relaunch before any new instance is started.
    EXPECT_FALSE(LHQuit::relaunch());
    EXPECT_EQ(launched, 0);
    EXPECT_EQ(m_terminations, 0);
    // Ends the refusal sheet so the next attempt is not held back by a notice on screen; the hook
    // is then emptied so nothing refuses.
    m_runner->endSheets();
    LHQuit::refusals().updateFlagHeld = {};
    // The relaunch starts the new instance and then terminates.
    EXPECT_TRUE(LHQuit::relaunch());
    EXPECT_EQ(launched, 1);
    EXPECT_EQ(m_terminations, 1);
    // Without a launcher the application still quits.
    LHQuit::setInstanceLauncher({});
    EXPECT_TRUE(LHQuit::relaunch());
    EXPECT_EQ(m_terminations, 2);
}

TEST_F(LHAppDelegateTest, ReopenPresentsTheMainWindowAndClosingTheLastWindowNeverQuits)
{
    EXPECT_FALSE(LHAppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    // applicationDidFinishLaunching never ran here, so the only recorded step is the one that
    // reopen runs.
    EXPECT_TRUE(m_delegate->applicationShouldHandleReopen());
    EXPECT_EQ(m_calls, QStringList{QStringLiteral("window")});
    EXPECT_TRUE(m_main->isVisible());
}

}  // namespace
