#include "app/LHInterfaceStartup.h"
#include "app/LHMainWindowController.h"
#include "app/LHSetupWizard.h"
#include "foundation/ui/LHAlertRunner.h"
#include "foundation/ui/LHErrorPresenter.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "testmain/TestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records modal alerts instead of running them; sheets are begun for real.
class RecordingRunner : public LHAlertRunner {
public:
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
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
    LHErrorPresenter& presenter = LHErrorPresenter::shared();
    EXPECT_TRUE(presenter.installed());
    auto runner = std::make_shared<RecordingRunner>();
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
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return presenter.alert() && presenter.alert()->isVisible(); }));
    EXPECT_EQ(presenter.host(), window);
    presenter.alert()->accept();
    window->hide();
    presenter.setAlertRunner(nullptr);
}

}  // namespace
