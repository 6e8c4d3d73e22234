// The configuration scripts against a real demo stack when something is swapped under them: a target
// swapped for a FIFO while a rollback puts it back, the lock's old name swapped for a FIFO while a
// change holds the lock, and NORBA's own recovery killed half way. The files, Apache and the message
// tell the truth, and two changes never run at once. Needs root, as on CI.

#include "foundation/LHPaths.h"
#include "platform/LHPrivilege.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "stack/actions/LHApacheUpStackTest.h"
#include "stack/actions/LHConfigurationFaultSupport.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHStagedConfiguration.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace LHConfigurationFault;

// Runs NORBA's root lines in a process group of their own, so that a test can kill one whole, as a
// user's logout or a crash would.
class KillableRoot {
public:
    KillableRoot()
    {
        LHPrivilege::setRunnerForTesting([this](const QString& line, const QStringList& environment) {
            QProcess run;
            run.setProgram(QStringLiteral("/bin/sh"));
            run.setArguments({QStringLiteral("-c"), line});
            run.setChildProcessModifier([] { ::setpgid(0, 0); });
            return runRootLine(run, environment, m_group);
        });
    }
    ~KillableRoot() { LHPrivilege::setRunnerForTesting({}); }
    // Kills the root line running now, whole; false when none runs.
    bool kill() const
    {
        const qint64 group = m_group;
        return group > 1 && ::kill(-static_cast<pid_t>(group), SIGKILL) == 0;
    }

private:
    std::atomic<qint64> m_group{0};
};

class LHConfigurationSwapStackTest : public LHApacheUpStackTest {
protected:
    // The hosts file with a host of its own on `port`, which answers only while Apache runs it.
    QByteArray withHost(const QByteArray& text, quint16 port) const
    {
        return text + QStringLiteral("\nListen 127.0.0.1:%1\n<VirtualHost *:%1>\n    DocumentRoot \"%2/www\"\n</VirtualHost>\n")
                          .arg(port)
                          .arg(root())
                          .toUtf8();
    }
    static bool isFifo(const QString& name)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(name).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    }
    static bool makeFifo(const QString& name)
    {
        QFile::remove(name);
        return ::mkfifo(QFile::encodeName(name).constData(), 0644) == 0;
    }
    // Whether a process waits in /proc/locks for the lock on `folder` (held by another one).
    static bool waitedFor(const QString& folder)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return false;
        const QByteArray inode = ':' + QByteArray::number(static_cast<qulonglong>(st.st_ino)) + ' ';
        for (const QByteArray& line : readAll(QStringLiteral("/proc/locks")).split('\n'))
            if (line.contains(" -> ") && line.contains(inode))
                return true;
        return false;
    }
};

struct WrongTargetCase {
    const char* name;
    const char* step;  // restore-0 comes before the shell's checks, restore-checked after them
};

// A target swapped for a FIFO while the rollback is about to put it back is refused, and the
// message names the target as the file that was wrong, not its backup as one NORBA did not make.
// Nothing is read from the FIFO or written through it, Apache is left alone, and once the file is
// a file again the next start puts it back.
TEST_F(LHConfigurationSwapStackTest, ARollbackRefusesATargetSwappedForAFifoNamingIt)
{
    const WrongTargetCase cases[] = {{"before the checks", "restore-0"}, {"after the checks", "restore-checked"}};
    for (const WrongTargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray oldVhosts = readAll(vhosts());
        const QByteArray failing = oldVhosts + "\nNotADirectiveOfApache\n";
        const qint64 pidBefore = apachePid();
        m_messages.clear();
        std::optional<bool> done;
        ASSERT_NO_FATAL_FAILURE(holdAChangeAt(root(), QString::fromLatin1(c.step), {{vhosts(), failing}}, done));
        ASSERT_TRUE(makeFifo(vhosts()));
        resumeIn(root());
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong));

        EXPECT_EQ(done, false);
        EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.restore.wrong"), {vhosts()}));
        EXPECT_TRUE(isFifo(vhosts())) << "left as it is, as the message says";
        EXPECT_EQ(apachePid(), pidBefore) << "the syntax test failed: no restart";
        EXPECT_TRUE(serves(m_stack.httpPort()));
        EXPECT_TRUE(QFileInfo::exists(journal())) << "kept for the next recovery";
        EXPECT_TRUE(QDir(path(QStringLiteral("etc/extra"))).entryList({QStringLiteral(".norba-new.*")}, QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty());

        // The file as the change left it, in place of the FIFO: the next start puts the backup back.
        ASSERT_TRUE(QFile::remove(vhosts()));
        ASSERT_TRUE(LHTestSupport::writeFile(vhosts(), failing));
        EXPECT_EQ(recover(), true) << lastMessage().toStdString();
        EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.recovered")));
        EXPECT_EQ(readAll(vhosts()), oldVhosts);
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(m_stack.httpPort()); }, kLong));
        EXPECT_EQ(leftoversIn(root()), QStringList());
    }
}

// The lock's old name, change.lock, swapped for a FIFO while a change holds the lock: a second
// change waits for the first one instead of running beside it, then runs. Each tells the truth: the
// first is installed and the second installed over it, and Apache serves the second.
TEST_F(LHConfigurationSwapStackTest, ALockNameSwappedForAFifoNeverLetsTwoChangesRunAtOnce)
{
    const QString lockName = norbaDirOf(root()) + QStringLiteral("/change.lock");
    const QByteArray oldVhosts = readAll(vhosts());
    const quint16 firstPort = LHDemoStack::freePort();
    const quint16 secondPort = LHDemoStack::freePort();
    ASSERT_NE(firstPort, secondPort);
    const QByteArray first = withHost(oldVhosts, firstPort);
    const QByteArray second = withHost(oldVhosts, secondPort);
    const auto staged = LHStageConfiguration({{vhosts(), first}});
    ASSERT_TRUE(staged.has_value());
    std::optional<bool> done;
    {
        ASSERT_TRUE(pauseAt(root(), QStringLiteral("backup")));
        GroupRun firstRun(staged->script);
        ASSERT_TRUE(LHTestSupport::waitUntil([this] { return pausedIn(root()); }, kLong)) << firstRun.output().toStdString();
        // The first change holds the lock; the second must not pause at all.
        ASSERT_TRUE(pauseAt(root(), QStringLiteral("none")));
        ASSERT_TRUE(makeFifo(lockName));

        m_actions.replaceConfigurationWith({{vhosts(), second}}, QString(), QStringLiteral("installed"), [&](bool ok) { done = ok; });
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value() || waitedFor(norbaDirOf(root())); }, kLong));
        EXPECT_FALSE(done.has_value()) << "ran beside the first change: " << lastMessage().toStdString();
        EXPECT_EQ(readAll(vhosts()), oldVhosts) << "the second change touched nothing yet";

        resumeIn(root());
        ASSERT_TRUE(firstRun.finish());
        EXPECT_TRUE(firstRun.output().contains(QStringLiteral("NORBA_OK\n"))) << firstRun.output().toStdString();
    }
    QDir(staged->folder).removeRecursively();
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong));
    EXPECT_EQ(done, true) << lastMessage().toStdString();
    EXPECT_EQ(lastMessage(), QStringLiteral("installed"));
    EXPECT_EQ(readAll(vhosts()), second);
    EXPECT_TRUE(serves(secondPort));
    EXPECT_FALSE(serves(firstPort));
    EXPECT_TRUE(isFifo(lockName)) << "never opened, never removed";
    EXPECT_FALSE(QFileInfo::exists(journal()));
    EXPECT_EQ(leftoversIn(root()), QStringList());

    ASSERT_TRUE(QFile::remove(lockName));
    EXPECT_EQ(replace({{vhosts(), oldVhosts}}), true) << lastMessage().toStdString();
}

// NORBA's recovery at start-up killed after it put the files back and before it restarted Apache on
// them: the old files are on disk while Apache serves the new ones. The message says that the
// recovery was cut short and is finished at the next start, and the next start does finish it.
TEST_F(LHConfigurationSwapStackTest, AKilledRecoverySaysSoAndTheNextStartFinishesIt)
{
    const QByteArray oldVhosts = readAll(vhosts());
    const quint16 port = LHDemoStack::freePort();
    const QByteArray changed = withHost(oldVhosts, port);
    // A change killed once Apache runs its new file.
    {
        const auto staged = LHStageConfiguration({{vhosts(), changed}});
        ASSERT_TRUE(staged.has_value());
        ASSERT_TRUE(pauseAt(root(), QStringLiteral("verify")));
        GroupRun run(staged->script);
        ASSERT_TRUE(LHTestSupport::waitUntil([this] { return pausedIn(root()); }, kLong)) << run.output().toStdString();
        run.killGroup();
        resumeIn(root());
        QDir(staged->folder).removeRecursively();
    }
    ASSERT_TRUE(QFileInfo::exists(journal()));
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return serves(port); }, kLong));

    m_messages.clear();
    std::optional<bool> done;
    {
        KillableRoot rootLines;
        ASSERT_TRUE(pauseAt(root(), QStringLiteral("recovery-restart")));
        m_actions.recoverInterruptedConfigurationChange([&](bool ok) { done = ok; });
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return pausedIn(root()) || done.has_value(); }, kLong));
        ASSERT_TRUE(pausedIn(root())) << lastMessage().toStdString();
        EXPECT_EQ(readAll(vhosts()), oldVhosts) << "put back, not yet restarted on";
        ASSERT_TRUE(rootLines.kill());
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong));
        resumeIn(root());
    }
    EXPECT_EQ(done, false);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.recovery.interrupted")));
    EXPECT_TRUE(m_messages.last().value(QStringLiteral("isError")).toBool());
    // What the message says: the old file on disk, Apache still on the new one, the work left.
    EXPECT_EQ(readAll(vhosts()), oldVhosts);
    EXPECT_TRUE(serves(port));
    EXPECT_TRUE(QFileInfo::exists(journal()));
    EXPECT_TRUE(LHRootChangeNeedsRecovery());

    m_messages.clear();
    EXPECT_EQ(recover(), true) << lastMessage().toStdString();
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.recovered")));
    EXPECT_EQ(readAll(vhosts()), oldVhosts);
    EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(m_stack.httpPort()); }, kLong));
    EXPECT_FALSE(serves(port));
    EXPECT_FALSE(QFileInfo::exists(journal()));
    EXPECT_EQ(leftoversIn(root()), QStringList());
}

}  // namespace
