// The demo stack's control script on a crowded machine: with hundreds of unrelated processes, and
// one whose program path begins like the stack's Apache, start and stop find exactly the stack's
// servers. (How long they take is measured by bench/norba_start_stop.sh.) Needs root, as on CI.

#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Idle processes running `program`, ended and reaped when this goes.
class LHIdleProcesses {
public:
    LHIdleProcesses(const QString& program, int count)
    {
        const QByteArray path = QFile::encodeName(program);
        char seconds[] = "100000";
        char* argv[] = {const_cast<char*>(path.constData()), seconds, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, environ) != 0)
                break;
            m_pids.append(pid);
        }
    }
    ~LHIdleProcesses()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    LHIdleProcesses(const LHIdleProcesses&) = delete;
    LHIdleProcesses& operator=(const LHIdleProcesses&) = delete;

    int size() const { return static_cast<int>(m_pids.size()); }
    // How many of them still run (not ended, not a zombie).
    int running() const
    {
        int alive = 0;
        for (const pid_t pid : m_pids) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z "))
                ++alive;
        }
        return alive;
    }

private:
    QList<pid_t> m_pids;
};

QString programOf(qint64 pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

// The pid the control script named in a line such as "Apache started (pid 123)".
qint64 pidIn(const QString& output, const QString& start)
{
    const QRegularExpression line(QStringLiteral("^%1 \\(pid (\\d+)\\)$").arg(QRegularExpression::escape(start)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(output);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

using LHControlScriptCrowdTest = LHSharedDemoStackTest;

TEST_F(LHControlScriptCrowdTest, StartAndStopFindExactlyTheStacksServersAmongHundredsOfProcesses)
{
    const QString root = m_stack.root();
    const QString httpd = root + QStringLiteral("/bin/httpd");
    const QString mysqld = root + QStringLiteral("/sbin/mysqld");
    // A program whose path only begins like Apache's, and hundreds of unrelated idle processes.
    const QString lookalike = httpd + QStringLiteral(".old");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), lookalike));
    ASSERT_TRUE(QFile::setPermissions(lookalike, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    LHIdleProcesses crowd(QStringLiteral("/bin/sleep"), 500);
    LHIdleProcesses lookalikes(lookalike, 2);
    ASSERT_EQ(crowd.size(), 500);
    ASSERT_EQ(lookalikes.size(), 2);

    QString output;
    ASSERT_TRUE(m_stack.control(QStringLiteral("start"), &output)) << output.toStdString();
    const qint64 apache = pidIn(output, QStringLiteral("Apache started"));
    const qint64 mysql = pidIn(output, QStringLiteral("MySQL started"));
    EXPECT_EQ(programOf(apache), httpd) << output.toStdString();
    EXPECT_EQ(programOf(mysql), mysqld) << output.toStdString();
    QFile pidFile(root + QStringLiteral("/logs/httpd.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(pidFile.readAll().trimmed().toLongLong(), apache);

    ASSERT_TRUE(m_stack.control(QStringLiteral("start"), &output)) << output.toStdString();
    EXPECT_EQ(pidIn(output, QStringLiteral("Apache is already running")), apache) << output.toStdString();
    EXPECT_EQ(pidIn(output, QStringLiteral("MySQL is already running")), mysql) << output.toStdString();

    ASSERT_TRUE(m_stack.control(QStringLiteral("stop"), &output)) << output.toStdString();
    EXPECT_EQ(output, QStringLiteral("Apache stopped\nMySQL stopped\n"));
    for (const qint64 pid : LHDemoStack::processesUnder(root))
        EXPECT_EQ(programOf(pid), lookalike) << "pid " << pid << " still runs";
    EXPECT_EQ(lookalikes.running(), 2) << "a program that only looks like Apache's is left alone";
    EXPECT_EQ(crowd.running(), 500);

    ASSERT_TRUE(m_stack.control(QStringLiteral("stop"), &output)) << output.toStdString();
    EXPECT_EQ(output, QStringLiteral("Apache is not running\nMySQL is not running\n"));
}

}  // namespace
