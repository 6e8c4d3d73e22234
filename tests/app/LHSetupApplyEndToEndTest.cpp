// The setup wizard's apply chain against a real demo stack (needs root): the MySQL root password is
// set and logs in, Apache listens where chosen, the host-name lines go into a hosts file of the
// test's own and the stack folder loses its quarantine mark. The real /etc/hosts is never touched.

#include "app/LHSetupWizard.h"
#include "foundation/LHPaths.h"
#include "platform/LHDefaults.h"
#include "stack/apache/LHExposure.h"
#include "stack/projects/LHDatabase.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHDemoStack.h"
#include "testmain/LHMemorySecretStore.h"
#include "testmain/TestSupport.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sets the quarantine user attribute on a path through setfattr. It returns true only if the tool
// exits normally with status 0 within 10 seconds, so a missing tool or a file system without user
// attributes gives false.
bool setQuarantine(const QString& path)
{
    QProcess set;
    set.start(QStringLiteral("setfattr"), {QStringLiteral("-n"), QStringLiteral("user.com.apple.quarantine"),
                                           QStringLiteral("-v"), QStringLiteral("0081;norba"), path});
    return set.waitForFinished(10000) && set.exitStatus() == QProcess::NormalExit && set.exitCode() == 0;
}

// Runs on the shared demo stack with a quiet monitor, a command scope, a hosts file of the test's
// own and in-memory secrets.
class LHSetupApplyEndToEndTest : public LHSharedDemoStackTest {
protected:
    void SetUp() override
    {
        LHSharedDemoStackTest::SetUp();
        // Nothing else is set up while the shared stack is not ready.
        if (!stackReady())
            return;
        QString output;
        ASSERT_TRUE(m_stack.control(QStringLiteral("start"), &output)) << output.toStdString();
        // Paths now resolve under the demo stack's root, so the wizard's checks and writes land
        // there.
        LHPaths::setRootCandidatesForTesting({m_stack.root()});
        // The scoped hosts file is emplaced here and reset in TearDown before the root candidates
        // are cleared.
        m_hostsFile.emplace(false);
        ASSERT_TRUE(m_hostsFile->ready());
        // The command scope is built over the non-polling monitor and kept in an optional, so
        // TearDown can end it first.
        m_monitor = LHQuietMonitor();
        m_scope.emplace(*m_monitor);
        // The interrupted-update refusal is cleared and modal alerts answer 0 without showing
        // anything.
        m_scope->hooks().refuseStartIfInterrupted = {};
        m_scope->hooks().runModalAlert = [](const LHAlertContent&) { return 0; };
    }
    // Undoes SetUp in reverse order, then removes the SetupCompleted flag the wizard writes.
    void TearDown() override
    {
        m_scope.reset();
        m_hostsFile.reset();
        LHPaths::setRootCandidatesForTesting({});
        LHDefaults::standard().remove(QStringLiteral("SetupCompleted"));
    }

    std::optional<LHTestSupport::ScopedHostsFile> m_hostsFile;
    std::unique_ptr<LHServiceMonitor> m_monitor;
    std::optional<LHCommandObjectScope> m_scope;
    // The stored password read at the end comes from this in-memory store, which exists for the
    // test's duration.
    LHMemorySecretStoreScope m_secrets;
};

TEST_F(LHSetupApplyEndToEndTest, ApplyingSetsPasswordExposureHostNameAndClearsTheQuarantine)
{
    // The HTTP port is read before the exposure changes, so the listening check below uses it.
    const quint16 http = m_stack.httpPort();
    // Preconditions: exposed to this computer only and host name localhost, so each change seen at
    // the end comes from the wizard.
    ASSERT_EQ(LHExposure::currentScope(), LHExposure::ThisMac);
    QFile hosts(m_hostsFile->path());
    ASSERT_TRUE(hosts.open(QIODevice::ReadOnly));
    // The hosts file's bytes before the wizard runs, so the end can check that only the wizard's
    // lines were appended.
    const QByteArray hostsBefore = hosts.readAll();
    hosts.close();
    ASSERT_EQ(LHPaths::localHostname(), QStringLiteral("localhost"));
    // MySQL must answer before the wizard opens, because the password page offers a field only for
    // a reachable database.
    ASSERT_TRUE(LHTestSupport::waitUntil([] { return LHDatabase::isReachable(); }, LHDemoStack::kPatientWaitMs));
    // The quarantine step is optional. When setfattr fails, the check before the wizard is
    // skipped, but the final not-quarantined check still runs.
    const bool quarantined = setQuarantine(m_stack.root());
    if (quarantined) {
        ASSERT_TRUE(LHSetupWizard::stackIsQuarantined(m_stack.root()));
    }

    // The real services, apart from the alerts and the relaunch.
    LHSetupServices services = LHSetupServices::real();
    QList<LHAlertContent> alerts;
    // Every alert is recorded and answered 1; the test expects none.
    services.runModal = [&alerts](const LHAlertContent& content) {
        alerts << content;
        return 1;
    };
    // Automatic updates and relaunch are stubbed, so the run neither changes that setting nor
    // restarts the process.
    services.setAutomaticUpdates = [](bool) {};
    services.relaunch = [] {};
    LHSetupWizard wizard(services);
    EXPECT_EQ(wizard.initialExposure(), LHExposure::ThisMac);
    // Step 2 is the password page.
    while (wizard.step() < 2)
        wizard.goNext();
    ASSERT_NE(wizard.passwordField(), nullptr) << "MySQL runs";
    const QString password = QStringLiteral("n3w 'root' pass");
    wizard.passwordField()->setText(password);
    wizard.goNext();
    // Network is chosen through exposureChanged rather than by clicking a radio button.
    wizard.exposureChanged(LHExposure::Network);
    // Moves to the summary; the extra goNext after it starts the apply chain.
    while (wizard.step() < LHSetupWizard::kLastStep)
        wizard.goNext();
    wizard.goNext();
    // The chain finishes asynchronously; on timeout the status label's text is printed.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return wizard.finished(); }, LHDemoStack::kPatientWaitMs))
        << wizard.statusLabel()->text().toStdString();

    EXPECT_TRUE(wizard.problems().isEmpty()) << wizard.problems().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(alerts.isEmpty());
    // The new password logs in; none no longer does.
    EXPECT_TRUE(LHDatabase::passwordWorks(password));
    // std::nullopt stands for no password, which must no longer log in.
    EXPECT_FALSE(LHDatabase::passwordWorks(std::nullopt));
    EXPECT_EQ(LHDatabase::storedPassword(), std::optional<QString>(password));
    // Apache listens on every address now.
    EXPECT_EQ(LHExposure::currentScope(), LHExposure::Network);
    const QStringList open = LHDemoStack::listeningAddresses(http);
    ASSERT_EQ(open.size(), 1);
    // The count of '0' characters must equal the length, so the single listening address consists
    // of zeros only.
    EXPECT_EQ(open[0].count(QLatin1Char('0')), open[0].size()) << open[0].toStdString();
    // The host-name lines, in the test's file only.
    ASSERT_TRUE(hosts.open(QIODevice::ReadOnly));
    // The wizard's lines are appended byte for byte after the old content.
    EXPECT_EQ(hosts.readAll(), hostsBefore + LHTestSupport::kWizardHostsLines);
    EXPECT_EQ(LHPaths::localHostname(), QStringLiteral("virtualhost"));
    EXPECT_FALSE(LHSetupWizard::stackIsQuarantined(m_stack.root()));
    // The completed flag is set; TearDown removes it.
    EXPECT_EQ(LHDefaults::standard().boolValue(QStringLiteral("SetupCompleted")), std::optional<bool>(true));
}

}  // namespace
