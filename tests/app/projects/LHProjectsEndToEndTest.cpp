// The projects section against a real demo stack (needs root): a folder made in the projects
// folder shows up by itself, the wizard creates a project whose row then listens on its port, and
// closing the port from its row turns it back into a folder row.

#include "app/LHMainWindowController.h"
#include "app/projects/LHFolderRowView.h"
#include "app/projects/LHProjectWizard.h"
#include "app/projects/LHProjectsSection.h"
#include "app/projects/LHVHostRowView.h"
#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/ui/LHAlertRunner.h"
#include "foundation/ui/LHAlerts.h"
#include "foundation/ui/LHErrorPresenter.h"
#include "foundation/ui/LHTextLabel.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "stack/php/LHPhpVersion.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <gtest/gtest.h>

using LHTestSupport::waitUntil;

namespace {

// Answers every confirmation with its second button (close the port), recording its title.
class ConfirmingAlerts : public LHAlertRunner {
public:
    // Records the alert's main text, then clicks the button at index 1, which answers each
    // confirmation with its second choice.
    void runModal(QMessageBox* alert) override
    {
        titles.append(alert->text());
        alert->buttons().value(1)->click();
    }
    // Runs the sheet as a blocking modal and then calls completion at once, so code that waits on
    // the sheet finishes before beginSheet returns.
    void beginSheet(QMessageBox* alert, QWidget*, std::function<void()> completion) override
    {
        runModal(alert);
        completion();
    }
    QStringList titles;
};

// Each test runs against the shared demo stack, and SetUp wires the main window controller to it
// with alerts and errors routed to recorders.
class LHProjectsEndToEndTest : public LHSharedDemoStackTest {
protected:
    void SetUp() override
    {
        LHSharedDemoStackTest::SetUp();
        // If the stack isn't ready, the members stay empty, and TearDown's resets of empty
        // pointers do nothing.
        if (!stackReady())
            return;
        // Makes path lookups such as projectsRoot resolve inside the demo stack's root.
        LHPaths::setRootCandidatesForTesting({m_stack.root()});
        // Called here and in TearDown so LHPhpVersion state does not carry between tests.
        LHPhpVersion::forget();
        m_monitor = LHQuietMonitor();
        // The scope is built on the monitor, and the controller after both; TearDown resets them
        // in the reverse order.
        m_scope.emplace(*m_monitor);
        m_controller = std::make_unique<LHMainWindowController>(*m_monitor);
        // Confirmations and error alerts go to two separate recorders, so the test can require
        // that no error alert appeared while confirmations were answered.
        LHAlerts::setRunner(m_alerts);
        LHErrorPresenter::shared().setAlertRunner(m_errors);
        LHErrorPresenter::shared().install();
        // Collects every action message, with m_context as the observer's context, so failures can
        // print what the app said through said().
        LHNotificationCenter::shared().addObserver(LHActionMessageNotification, nullptr, &m_context,
                                                   [this](const LHNotification& n) {
                                                       m_messages.append(n.userInfo.value(QStringLiteral("message")).toString());
                                                   });
    }
    void TearDown() override
    {
        // A wizard left open by a failed assertion would outlive the controller, so it is deleted
        // first.
        if (LHProjectWizard* open = LHProjectWizard::openWizard())
            delete open;
        LHAlerts::setRunner(nullptr);
        LHErrorPresenter::shared().setAlertRunner(nullptr);
        m_controller.reset();
        m_scope.reset();
        m_monitor.reset();
        LHPaths::setRootCandidatesForTesting({});
        LHPhpVersion::forget();
    }

    LHProjectsSection& section() { return m_controller->projects(); }

    // Scans the section's current rows and returns the first host row on that port, or nullptr.
    LHVHostRowView* hostRow(int port)
    {
        for (QWidget* row : section().rows())
            if (auto* host = dynamic_cast<LHVHostRowView*>(row); host && host->host().port() == port)
                return host;
        return nullptr;
    }
    LHFolderRowView* folderRow(const QString& name)
    {
        for (QWidget* row : section().rows())
            if (auto* folder = dynamic_cast<LHFolderRowView*>(row); folder && folder->folderName() == name)
                return folder;
        return nullptr;
    }
    // Joins the collected messages with " | " for assertion output.
    QString said() const { return m_messages.join(QStringLiteral(" | ")); }

    std::unique_ptr<LHServiceMonitor> m_monitor;
    std::optional<LHCommandObjectScope> m_scope;
    std::unique_ptr<LHMainWindowController> m_controller;
    std::shared_ptr<ConfirmingAlerts> m_alerts = std::make_shared<ConfirmingAlerts>();
    std::shared_ptr<ConfirmingAlerts> m_errors = std::make_shared<ConfirmingAlerts>();
    QObject m_context;
    QStringList m_messages;
};

TEST_F(LHProjectsEndToEndTest, FolderWizardRowAndClosedPort)
{
    QString output;
    // Apache must run before the wizard, or the new project's row could never reach Listening.
    ASSERT_TRUE(m_stack.control(QStringLiteral("startapache"), &output)) << output.toStdString();
    m_controller->present();
    // The folder is made only once the section watches the projects root, so its appearance proves
    // the watcher picked it up.
    ASSERT_TRUE(waitUntil([&] { return section().isWatching(); }, LHDemoStack::kPatientWaitMs));

    // A folder made elsewhere appears as a row without a reload.
    ASSERT_TRUE(QDir().mkpath(LHPaths::projectsRoot() + QStringLiteral("/made-elsewhere")));
    ASSERT_TRUE(waitUntil([&] { return folderRow(QStringLiteral("made-elsewhere")) != nullptr; }, LHDemoStack::kPatientWaitMs));

    // The wizard creates a project; its row then listens on the port.
    const int port = LHDemoStack::freePort();
    LHProjectWizard::presentFromWindow(m_controller->window());
    LHProjectWizard* wizard = LHProjectWizard::openWizard();
    ASSERT_NE(wizard, nullptr);
    wizard->nameField()->setText(QStringLiteral("e2e-site"));
    wizard->portField()->setText(QString::number(port));
    wizard->create();
    // If create did not report inline, the status label's text is printed.
    ASSERT_TRUE(wizard->reportingInline()) << wizard->statusLabel()->text().toStdString();
    // The wizard closes itself once creation succeeds, so openWizard returning nullptr marks the
    // end.
    ASSERT_TRUE(waitUntil([&] { return LHProjectWizard::openWizard() == nullptr; }, LHDemoStack::kPatientWaitMs))
        << said().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            LHVHostRowView* row = hostRow(port);
            return row && row->host().state() == LHVirtualHost::Listening;
        },
        LHDemoStack::kPatientWaitMs))
        << said().toStdString();
    // Once the project is a host, its folder has no separate folder row.
    EXPECT_EQ(folderRow(QStringLiteral("e2e-site")), nullptr);
    EXPECT_TRUE(m_errors->titles.isEmpty()) << said().toStdString();

    // Closing the port from the row: the confirmation, the close, and the folder row again.
    LHVHostRowView* row = hostRow(port);
    ASSERT_NE(row->closeButton(), nullptr);
    // The confirmation goes through m_alerts, whose second button closes the port.
    row->closePortClicked();
    // Exactly one confirmation is expected for one close.
    ASSERT_EQ(m_alerts->titles.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return hostRow(port) == nullptr && folderRow(QStringLiteral("e2e-site")); },
                          LHDemoStack::kPatientWaitMs))
        << said().toStdString();
    // The static set of ports being closed must drain back to empty.
    EXPECT_TRUE(waitUntil([] { return LHVHostRowView::closingPorts().isEmpty(); }, LHDemoStack::kPatientWaitMs));
    EXPECT_TRUE(m_errors->titles.isEmpty()) << said().toStdString();
    // Leaves the shared stack stopped for the tests that follow.
    m_stack.stopEverything();
}

}  // namespace
