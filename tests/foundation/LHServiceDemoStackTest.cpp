// The monitor against a real demo stack (Apache and MariaDB) laid out in a temporary folder.
// Needs root, as on CI: the control script starts servers that drop to their own users.

#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "testmain/TestSupport.h"

#include "LHLoopbackListener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/stat.h>

#include <gtest/gtest.h>

using LHTestSupport::waitUntil;

namespace {

QString tail(const QString& text)
{
    return text.right(2000);
}

// Processes whose program lies under `root`.
QList<qint64> processesUnder(const QString& root)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (exe.startsWith(root + QLatin1Char('/')))
            pids.append(pid);
    }
    return pids;
}

class LHServiceDemoStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LHTestSupport::runningAsRoot())
            GTEST_SKIP() << "needs root: the demo stack's servers start as root and drop to their own users";
        m_makeStack = QStringLiteral(NORBA_SOURCE_DIR "/stackkit/make-stack");
        if (!QFileInfo(m_makeStack).isFile())
            GTEST_SKIP() << "stackkit/make-stack is missing";
        ASSERT_TRUE(m_dir.isValid());
        // The servers' own users must be able to reach the stack.
        ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
        m_root = m_dir.path() + QStringLiteral("/stack");
        LHSetDiagnosticSinkForTesting([this](const QString& line) {
            QMutexLocker lock(&m_logMutex);
            m_log.append(line);
        });
    }
    void TearDown() override
    {
        LHSetDiagnosticSinkForTesting({});
        LHPaths::setRootCandidatesForTesting({});
        if (m_root.isEmpty())
            return;
        // Always stop the servers, also after a failure half-way.
        if (QFileInfo(m_root + QStringLiteral("/norba")).isExecutable())
            LHTaskRunner::run(m_root + QStringLiteral("/norba"), {QStringLiteral("stop")});
        QList<qint64> left = processesUnder(m_root);
        for (const qint64 pid : left)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        for (int i = 0; i < 50 && !processesUnder(m_root).isEmpty(); ++i)
            QThread::msleep(100);
        for (const qint64 pid : processesUnder(m_root))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    // One refresh of the monitor, waited for.
    void refresh(LHServiceMonitor& monitor)
    {
        int notes = 0;
        QObject context;
        LHNotificationCenter::shared().addObserver(LHServicesDidChangeNotification, &monitor, &context,
                                                   [&](const LHNotification&) { ++notes; });
        monitor.refreshNow();
        ASSERT_TRUE(waitUntil([&] { return notes == 1; }, 30000));
    }

    QTemporaryDir m_dir;
    QString m_makeStack;
    QString m_root;
    QMutex m_logMutex;
    QStringList m_log;
};

TEST_F(LHServiceDemoStackTest, RefreshSeesBothServersStartAndStop)
{
    // Three ports nothing listens on, all different.
    quint16 http = 0, https = 0, mysqlPort = 0;
    {
        LHLoopbackListener a(QStringLiteral("127.0.0.1")), b(QStringLiteral("127.0.0.1")), c(QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(a.isValid() && b.isValid() && c.isValid());
        http = quint16(a.port());
        https = quint16(b.port());
        mysqlPort = quint16(c.port());
    }
    const LHTaskResult made = LHTaskRunner::run(
        QStringLiteral("/bin/bash"),
        {m_makeStack, m_root, QStringLiteral("--http-port"), QString::number(http), QStringLiteral("--https-port"),
         QString::number(https), QStringLiteral("--mysql-port"), QString::number(mysqlPort)});
    ASSERT_TRUE(made.succeeded()) << tail(made.output).toStdString();
    // With SSL on, Apache listens on both of its configured ports.
    ASSERT_TRUE(LHTestSupport::writeFile(m_root + QStringLiteral("/etc/norba/startssl"), {}));

    LHPaths::setRootCandidatesForTesting({m_root});
    LHServiceMonitor monitor(LHService::allServices());
    LHService* apache = monitor.serviceForKey(QStringLiteral("apache"));
    LHService* mysql = monitor.serviceForKey(QStringLiteral("mysql"));
    ASSERT_TRUE(apache && mysql);

    const LHTaskResult started = LHTaskRunner::run(m_root + QStringLiteral("/norba"), {QStringLiteral("start")});
    ASSERT_TRUE(started.succeeded()) << tail(started.output).toStdString();

    refresh(monitor);
    EXPECT_EQ(apache->state(), LHService::Running);
    EXPECT_EQ(mysql->state(), LHService::Running);
    EXPECT_TRUE(monitor.allRunning());
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(apache->pid())), m_root + QStringLiteral("/bin/httpd"));
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(mysql->pid())), m_root + QStringLiteral("/sbin/mysqld"));
    EXPECT_EQ(apache->configuredPorts(), (LHPortList{http, https}));
    EXPECT_EQ(apache->listeningPorts(), (LHPortList{http, https}));
    EXPECT_EQ(mysql->configuredPorts(), LHPortList{mysqlPort});
    EXPECT_EQ(mysql->listeningPorts(), LHPortList{mysqlPort});
    {
        QMutexLocker lock(&m_logMutex);
        EXPECT_TRUE(m_log.isEmpty()) << "MySQL's port should come from the kernel table: "
                                     << m_log.join(QLatin1Char('\n')).toStdString();
    }

    const LHTaskResult stopped = LHTaskRunner::run(m_root + QStringLiteral("/norba"), {QStringLiteral("stop")});
    ASSERT_TRUE(stopped.succeeded()) << tail(stopped.output).toStdString();

    refresh(monitor);
    for (LHService* service : {apache, mysql}) {
        EXPECT_EQ(service->state(), LHService::Stopped) << service->key().toStdString();
        EXPECT_EQ(service->pid(), 0) << service->key().toStdString();
        EXPECT_TRUE(service->listeningPorts().isEmpty()) << service->key().toStdString();
    }
    EXPECT_FALSE(monitor.anyRunning());
}

}  // namespace
