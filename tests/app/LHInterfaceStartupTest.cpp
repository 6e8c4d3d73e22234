/*
 * Starts the real interface and checks that posted error messages become modal alerts while the
 * main window is hidden and sheets on it once it is shown. A second test connects the quit
 * refusals and checks that relaunching after an update quits on a later event-loop turn, and only
 * when the launcher reports a start. Both tests replace shared handlers and reset them before they
 * end.
 */
#include "app/LHInterfaceStartup.h"
#include "app/LHMainWindowController.h"
#include "app/LHSetupWizard.h"
#include "foundation/ui/LHAlertRunner.h"
#include "foundation/ui/LHErrorPresenter.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHQuit.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "testmain/TestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records modal alerts instead of running them; sheets are begun for real.
class RecordingRunner : public LHAlertRunner {
public:
    // Modal alerts are recorded by their informative text and never shown, so nothing blocks;
    // sheets are real, so presenter.alert() becomes visible.
    void runModal(QMessageBox* alert) override { modal << alert->informativeText(); }
    void beginSheet(QMessageBox* alert, QWidget* host, std::function<void()> completion) override
    {
        m_real.beginSheet(alert, host, std::move(completion));
    }
    QStringList modal;

private:
    LHQtAlertRunner m_real;
};

TEST(LHInterfaceStartupTest, ErrorAlertsAreHostedByTheMainWindow)
{
    LHPrepareInterface();
    // LHPrepareInterface wraps the Fusion style in a proxy style.
    const auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name(), QStringLiteral("fusion"));
    LHErrorPresenter& presenter = LHErrorPresenter::shared();
    EXPECT_TRUE(presenter.installed());
    auto runner = std::make_shared<RecordingRunner>();
    // From here on the presenter's alerts go to the recording runner.
    presenter.setAlertRunner(runner);

    QWidget* window = LHMainWindowController::shared().window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("NORBA"));
    EXPECT_FALSE(window->isVisible()) << "creating the controller does not show its window";
    EXPECT_FALSE(LHSetupWizard::isOpen());

    // Hidden main window: a modal alert.
    LHNotificationCenter::shared().post(LHActionMessageNotification, nullptr,
                                        {{QStringLiteral("isError"), true}, {QStringLiteral("message"), QStringLiteral("one")}});
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return !runner->modal.isEmpty(); }));
    EXPECT_EQ(runner->modal, QStringList{QStringLiteral("one")});

    // On screen: a sheet on it.
    window->show();
    LHNotificationCenter::shared().post(LHActionMessageNotification, nullptr,
                                        {{QStringLiteral("isError"), true}, {QStringLiteral("message"), QStringLiteral("two")}});
    // The sheet appears asynchronously, so the test waits until the presenter's alert is visible.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return presenter.alert() && presenter.alert()->isVisible(); }));
    EXPECT_EQ(presenter.host(), window);
    // Accepting dismisses the sheet; the window is then hidden and the runner unset before it goes
    // out of scope.
    presenter.alert()->accept();
    window->hide();
    presenter.setAlertRunner(nullptr);
}

}  // namespace

namespace {

// After an update the new instance is started before the guarded quit; when it cannot be started,
// NORBA stays open.
TEST(LHUpdateRelaunchWiring, QuitsOnlyWhenTheNewInstanceStarted)
{
    // Hooks the update parts into the quit guard before relaunchAndQuit is called.
    LHConnectQuitRefusals();
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "started" : "not started");
        int launches = 0;
        int quits = 0;
        // The launcher counts its calls and reports `started` as whether the new instance came up.
        LHQuit::setInstanceLauncher([&] {
            ++launches;
            return started;
        });
        // The first handler counts each quit and allows it.
        LHQuit::setHandlers([&] {
            ++quits;
            return true;
        }, [] { return false; });
        // relaunchAndQuit calls the launcher at once but defers the quit to a later event-loop
        // turn.
        LHUpdateInstaller::relaunchAndQuit();
        EXPECT_EQ(launches, 1);
        EXPECT_EQ(quits, 0) << "the quit comes on a later turn";
        if (started) {
            EXPECT_TRUE(LHTestSupport::waitUntil([&] { return quits == 1; }, 5000));
        }
        // One more turn confirms that a failed start never quits.
        QCoreApplication::processEvents();
        EXPECT_EQ(quits, started ? 1 : 0);
    }
    // Empty handlers and launcher leave none of this test's lambdas in the shared quit state.
    LHQuit::setHandlers({}, {});
    LHQuit::setInstanceLauncher({});
}

}  // namespace
