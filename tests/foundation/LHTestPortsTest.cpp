// The reservation of test ports that keeps servers of tests running side by side apart.

#include "testmain/LHTestPorts.h"
#include "testmain/TestSupport.h"

#include <QProcess>
#include <QSet>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

const QString kLocks = QStringLiteral("/tmp/norba-test-ports/%1.lock");

// Whether another process can take the port's lock right now (flock(1), as the shell tests do).
bool lockFreeForOthers(int port)
{
    QProcess flock;
    flock.start(QStringLiteral("flock"), {QStringLiteral("-n"), kLocks.arg(port), QStringLiteral("true")});
    return flock.waitForFinished(60000) && flock.exitStatus() == QProcess::NormalExit && flock.exitCode() == 0;
}

TEST(LHTestPorts, ReservedPortsLieOutsideTheOutgoingRangeAndAreHeld)
{
    const auto [low, high] = LHTestPorts::outgoingRange();
    QSet<int> seen;
    for (int i = 0; i < 5; ++i) {
        const int port = LHTestPorts::reserve();
        ASSERT_GE(port, 1024);
        EXPECT_TRUE(port < low || port > high) << port;
        EXPECT_FALSE(seen.contains(port)) << port;
        seen.insert(port);
        QTcpServer server;
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, quint16(port))) << port;
        EXPECT_FALSE(lockFreeForOthers(port)) << port;
        EXPECT_TRUE(LHTestPorts::reserve(quint16(port)));  // already this process's
    }
    EXPECT_FALSE(LHTestPorts::reserve(quint16(low)));
    EXPECT_FALSE(LHTestPorts::reserve(quint16(80)));
}

// The shell tests' helper keeps its port from this process while its shell runs, and no longer.
TEST(LHTestPorts, ShellHelperHoldsItsPortWhileItRuns)
{
    QProcess shell;
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("source \"$1\" && norba_reserve_port P && echo \"$P\" && read -r _"),
                 QStringLiteral("bash"), QStringLiteral(NORBA_SOURCE_DIR "/tests/testmain/test_ports.sh")});
    ASSERT_TRUE(shell.waitForStarted(60000));
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return shell.canReadLine() || shell.state() == QProcess::NotRunning; },
                                         60000));
    const int port = shell.readLine().trimmed().toInt();
    const auto [low, high] = LHTestPorts::outgoingRange();
    ASSERT_GE(port, 1024);
    EXPECT_TRUE(port < low || port > high) << port;
    EXPECT_FALSE(LHTestPorts::reserve(quint16(port)));
    shell.write("\n");
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(shell.exitCode(), 0);
    EXPECT_TRUE(LHTestPorts::reserve(quint16(port)));
}

}  // namespace
