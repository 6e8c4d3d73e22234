// The monitor against a real demo stack (Apache and MariaDB) laid out in a temporary folder.
// Needs root, as on CI: the control script starts servers that drop to their own users.

#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

#include <QFile>
#include <QMutex>


#include <gtest/gtest.h>

using LHTestSupport::waitUntil;

namespace {

// Keeps the last 2000 characters of the control script's output, where its errors end up, so
// failure messages stay short. Shorter text is returned whole.
QString tail(const QString& text)
{
    return text.right(2000);
}

class LHServiceDemoStackTest : public LHSharedDemoStackTest {
protected:
    void SetUp() override
    {
        LHSharedDemoStackTest::SetUp();
        // Without a ready stack, SetUp stops before installing the sink.
        if (!stackReady())
            return;
        // Diagnostic lines can arrive from other threads, so the mutex guards m_log. The stack
        // test expects no lines at all.
        LHSetDiagnosticSinkForTesting([this](const QString& line) {
            QMutexLocker lock(&m_logMutex);
            m_log.append(line);
        });
    }
    void TearDown() override
    {
        // The sink is removed first because its lambda holds this, and m_log is about to be
        // destroyed.
        LHSetDiagnosticSinkForTesting({});
        LHPaths::setRootCandidatesForTesting({});
    }

    // One refresh of the monitor, waited for.
    void refresh(LHServiceMonitor& monitor)
    {
        // notes counts notifications for this one refresh, and the wait requires exactly one.
        int notes = 0;
        QObject context;
        LHNotificationCenter::shared().addObserver(LHServicesDidChangeNotification, &monitor, &context,
                                                   [&](const LHNotification&) { ++notes; });
        monitor.refreshNow();
        // The patient timeout allows for a real stack whose servers take time to show up.
        ASSERT_TRUE(waitUntil([&] { return notes == 1; }, LHDemoStack::kPatientWaitMs));
    }

    QMutex m_logMutex;
    QStringList m_log;
};

TEST_F(LHServiceDemoStackTest, RefreshSeesBothServersStartAndStop)
{
    const QString root = m_stack.root();
    const quint16 http = m_stack.httpPort(), https = m_stack.httpsPort(), mysqlPort = m_stack.mysqlPort();
    // With SSL on, Apache listens on both of its configured ports.
    ASSERT_TRUE(LHTestSupport::writeFile(root + QStringLiteral("/etc/norba/startssl"), {}));

    // The monitor and its services read the configuration files of this demo stack.
    LHPaths::setRootCandidatesForTesting({root});
    LHServiceMonitor monitor(LHService::allServices());
    LHService* apache = monitor.serviceForKey(QStringLiteral("apache"));
    LHService* mysql = monitor.serviceForKey(QStringLiteral("mysql"));
    ASSERT_TRUE(apache && mysql);

    QString output;
    ASSERT_TRUE(m_stack.control(QStringLiteral("start"), &output)) << tail(output).toStdString();

    refresh(monitor);
    EXPECT_EQ(apache->state(), LHService::Running);
    EXPECT_EQ(mysql->state(), LHService::Running);
    EXPECT_TRUE(monitor.allRunning());
    // /proc/<pid>/exe resolves to the running binary. This checks that each pid belongs to the
    // stack's own server, not to some other process.
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(apache->pid())), root + QStringLiteral("/bin/httpd"));
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(mysql->pid())), root + QStringLiteral("/sbin/mysqld"));
    EXPECT_EQ(apache->configuredPorts(), (LHPortList{http, https}));
    EXPECT_EQ(apache->listeningPorts(), (LHPortList{http, https}));
    EXPECT_EQ(mysql->configuredPorts(), LHPortList{mysqlPort});
    EXPECT_EQ(mysql->listeningPorts(), LHPortList{mysqlPort});
    {
        QMutexLocker lock(&m_logMutex);
        // Any diagnostic means a fallback path was taken instead of the kernel's listener table.
        EXPECT_TRUE(m_log.isEmpty()) << "MySQL's port should come from the kernel table: "
                                     << m_log.join(QLatin1Char('\n')).toStdString();
    }

    ASSERT_TRUE(m_stack.control(QStringLiteral("stop"), &output)) << tail(output).toStdString();

    refresh(monitor);
    // After stop, each service must report the stopped state, pid 0 and no listening ports, not
    // values left over from the run.
    for (LHService* service : {apache, mysql}) {
        EXPECT_EQ(service->state(), LHService::Stopped) << service->key().toStdString();
        EXPECT_EQ(service->pid(), 0) << service->key().toStdString();
        EXPECT_TRUE(service->listeningPorts().isEmpty()) << service->key().toStdString();
    }
    EXPECT_FALSE(monitor.anyRunning());
}

}  // namespace
