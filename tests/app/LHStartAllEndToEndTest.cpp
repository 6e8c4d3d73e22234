// The road of one request: pressing start all in the main window runs the stack's control script
// as root and the rows follow the monitor's refreshes. Against a real demo stack (needs root).

#include "app/LHMainWindowController.h"
#include "app/LHServiceRowView.h"
#include "app/LHSpinner.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/ui/LHAlertRunner.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHErrorPresenter.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateRestore.h"

#include "app/LHMainWindowViews.h"

#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using LHTestSupport::waitUntil;

namespace {

// Records the informative text of each alert in place of showing it. runModal leaves the alert
// alone, while beginSheet deletes it later and runs the completion at once, so the caller carries
// on as if the user had dismissed the sheet straight away.
class RecordingAlerts : public LHAlertRunner {
public:
    void runModal(QMessageBox* alert) override { shown.append(alert->informativeText()); }
    void beginSheet(QMessageBox* alert, QWidget*, std::function<void()> completion) override
    {
        shown.append(alert->informativeText());
        alert->deleteLater();
        completion();
    }
    QStringList shown;
};

// The window, the command object and the guard wired as at start-up, over a stack at `root`.
class WiredWindow {
public:
    // The order matters: the root candidates are set before the monitor is made so that it sees
    // the stack at `root`, and the update guard is reset so that no earlier test's state leaks in.
    // The command-object scope then gets hooks that route to LHUpdateRestore, so the
    // interrupted-update guard applies here as it does at start-up.
    explicit WiredWindow(const QString& root)
    {
        LHPaths::setRootCandidatesForTesting({root});
        LHUpdateRestore::shared().resetForTesting();
        monitor = LHQuietMonitor();
        controller = std::make_unique<LHMainWindowController>(*monitor);
        m_scope.emplace(*monitor);
        m_scope->hooks().actionStartsServices = [](const QString& word) { return LHUpdateRestore::actionStartsServices(word); };
        m_scope->hooks().refuseStartIfInterrupted = [] { return LHUpdateRestore::shared().refuseStartIfInterrupted(); };
        LHUpdateRestore::shared().setSheetRunner([this](const LHAlertContent& content, std::function<void(int)> done) {
            offers.append(content.title);
            done(1);  // "Later": this test is about the refusal, not the restore
        });
        LHErrorPresenter& presenter = LHErrorPresenter::shared();
        presenter.setAlertRunner(alerts);
        presenter.setMainWindowProvider([this] { return controller->window(); });
        presenter.install();
        controller->present();
    }
    // Undoes the constructor. The presenter is unhooked first because its provider lambda captures
    // `this` and reaches the controller. The scope and the controller both take the monitor by
    // reference, so they go before it; the root candidates and the guard are cleared last.
    ~WiredWindow()
    {
        LHErrorPresenter::shared().setAlertRunner(nullptr);
        LHErrorPresenter::shared().setMainWindowProvider({});
        LHUpdateRestore::shared().setSheetRunner({});
        m_scope.reset();
        controller.reset();
        monitor.reset();
        LHPaths::setRootCandidatesForTesting({});
        LHUpdateRestore::shared().resetForTesting();
    }

    LHService& service(const char* key) const { return *monitor->serviceForKey(QString::fromLatin1(key)); }
    bool both(qint64 state) const { return service("apache").state() == state && service("mysql").state() == state; }
    QString message() const { return controller->messageLabel()->text(); }
    void press(LHButton* button) const { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }
    // The monitor is asked to refresh after each command; ask again until the rows agree.
    bool waitForBoth(qint64 state) const
    {
        // Refreshes only while the rows disagree and checks again right after, so it returns as
        // soon as both services reach `state`, or false after kPatientWaitMs.
        return waitUntil(
            [&] {
                if (!both(state))
                    monitor->refreshNow();
                return both(state);
            },
            LHDemoStack::kPatientWaitMs);
    }

    std::unique_ptr<LHServiceMonitor> monitor;
    std::unique_ptr<LHMainWindowController> controller;
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    QStringList offers;

private:
    std::optional<LHCommandObjectScope> m_scope;
};

using LHStartAllEndToEndTest = LHSharedDemoStackTest;

// One round trip: start all marks both services busy, shows a spinner, disables the button and
// shows the progress message; then both run, with their ports in the rows, and stop all leaves no
// process under the root and no alert.
TEST_F(LHStartAllEndToEndTest, StartAllAndStopAllFromTheWindow)
{
    WiredWindow w(m_stack.root());
    ASSERT_TRUE(w.waitForBoth(LHService::Stopped));
    ASSERT_TRUE(w.controller->startAllButton()->isEnabled());

    w.press(w.controller->startAllButton());
    // Checked before the event loop turns again, so the busy state has to be set synchronously by
    // the press itself.
    EXPECT_TRUE(w.both(LHService::Busy)) << "both services are marked busy at once";
    EXPECT_TRUE(w.controller->rows().at(0)->spinner()->isVisible());
    EXPECT_FALSE(w.controller->startAllButton()->isEnabled());
    EXPECT_EQ(w.message(), LHLocalized(QStringLiteral("progress.startingAll")));

    ASSERT_TRUE(w.waitForBoth(LHService::Running)) << w.message().toStdString();
    EXPECT_TRUE(waitUntil([&] { return w.message() == LHLocalized(QStringLiteral("msg.done")); }, LHDemoStack::kPatientWaitMs))
        << w.message().toStdString();
    const QString apacheDetail = w.controller->rows().at(0)->detailText();
    EXPECT_TRUE(apacheDetail.contains(QString::number(m_stack.httpPort()))) << apacheDetail.toStdString();
    EXPECT_TRUE(w.controller->rows().at(1)->detailText().contains(QString::number(m_stack.mysqlPort())));
    // The window follows the monitor's announcement: everything runs, only stopping makes sense.
    // (Both buttons are off while the command is busy, so wait for the pair, not for one of them.)
    EXPECT_TRUE(waitUntil(
        [&] { return !w.controller->startAllButton()->isEnabled() && w.controller->stopAllButton()->isEnabled(); },
        LHDemoStack::kPatientWaitMs))
        << "start all " << w.controller->startAllButton()->isEnabled() << ", stop all "
        << w.controller->stopAllButton()->isEnabled();

    w.press(w.controller->stopAllButton());
    ASSERT_TRUE(w.waitForBoth(LHService::Stopped)) << w.message().toStdString();
    EXPECT_TRUE(LHDemoStack::processesUnder(m_stack.root()).isEmpty());
    EXPECT_TRUE(w.alerts->shown.isEmpty());
}

TEST_F(LHStartAllEndToEndTest, ADismissedPasswordIsAPlainMessageAndAFailureAnAlert)
{
    WiredWindow w(m_stack.root());
    {
        // The fake answers every password prompt as cancelled only inside this block; once it
        // ends, the second press runs the real control script as root.
        LHFakePrivilege fake;
        fake.answer(LHFakePrivilege::Answer::Cancelled);
        w.press(w.controller->startAllButton());
        ASSERT_TRUE(waitUntil([&] { return w.message() == LHLocalized(QStringLiteral("msg.cancelled")); }, LHDemoStack::kPatientWaitMs));
        EXPECT_TRUE(w.alerts->shown.isEmpty());
    }
    // A configuration Apache refuses: the control script fails and says why on its first line.
    LHTestSupport::writeFile(m_stack.root() + QStringLiteral("/etc/httpd.conf"), "NoSuchDirective at all\n");
    // The button is off while the cancelled command winds down, and a click on a disabled button
    // does nothing, so wait for it to come back on.
    ASSERT_TRUE(waitUntil([&] { return w.controller->startAllButton()->isEnabled(); }, LHDemoStack::kPatientWaitMs));
    w.press(w.controller->startAllButton());
    ASSERT_TRUE(waitUntil([&] { return !w.alerts->shown.isEmpty(); }, LHDemoStack::kPatientWaitMs)) << w.message().toStdString();
    const QString shown = w.alerts->shown.first();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Apache"))) << shown.toStdString();
    // Only the script's first line reaches the alert, and the window's message shows the same
    // text.
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    EXPECT_EQ(w.message(), shown);
}

// A folder named update-in-progress under etc/norba marks an interrupted update. Start all is then
// disabled with the guard's tooltip, and calling it directly offers the restore once (the sheet
// runner answers "Later") without marking anything busy or running anything. Stop all still runs
// exactly one command line.
TEST(LHStartAllGuardTest, AnInterruptedUpdateRefusesStartAllAndOffersTheRestore)
{
    QTemporaryDir root;
    QDir().mkpath(root.path() + QStringLiteral("/etc/norba/update-in-progress"));
    WiredWindow w(root.path());
    LHFakePrivilege fake;
    w.controller->refresh();
    EXPECT_FALSE(w.controller->startAllButton()->isEnabled());
    EXPECT_EQ(w.controller->startAllButton()->toolTip(), LHUpdateRestore::disabledTooltip());

    LHActions::shared().startAll();  // as the services menu would
    EXPECT_EQ(w.offers, QStringList{LHLocalized(QStringLiteral("update.interrupted.title"))});
    EXPECT_FALSE(w.both(LHService::Busy));
    // Gives any queued work its turn, so an empty record means nothing was run, not merely that
    // nothing has run yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(fake.lines().isEmpty()) << "nothing is run";

    LHActions::shared().stopAll();  // stopping is never refused
    EXPECT_TRUE(waitUntil([&] { return fake.lines().size() == 1; }, LHDemoStack::kPatientWaitMs));
}

}  // namespace
