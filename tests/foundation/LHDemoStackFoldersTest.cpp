#include "testmain/LHDemoStackFolders.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A stack's folder as make-stack leaves it, with what its maker noted (none: nothing noted).
bool makeStackFolder(const QString& folder, const QByteArray& maker)
{
    if (!LHTestSupport::writeFile(folder + QStringLiteral("/stack/norba"), "#!/bin/sh\n"))
        return false;
    return maker.isNull() || LHTestSupport::writeFile(folder + QStringLiteral("/made-by"), maker);
}

QByteArray madeBy(const QString& program, qint64 pid = 0, const QByteArray& started = {})
{
    QByteArray text = "program=" + QFile::encodeName(program) + '\n';
    if (pid > 0)
        text += "pid=" + QByteArray::number(pid) + "\nstarted=" + started + '\n';
    return text;
}

// A folder standing for /tmp, with stacks as earlier runs and live ones leave them: only those no
// live run can be using go, and a server still running from one is ended first.
TEST(LHDemoStackFolders, RemovesTheStacksOfEndedRunsAndKeepsThoseInUse)
{
    if (!LHTestSupport::runningAsRoot())
        GTEST_SKIP() << "needs root: the stacks' folders are root's";
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // This program, another build's that still exists, and one whose build folder was removed.
    const QString program = base.filePath(QStringLiteral("build/tests/stack_tests"));
    const QString other = base.filePath(QStringLiteral("other-build/tests/stack_tests"));
    const QString gone = base.filePath(QStringLiteral("removed-build/tests/stack_tests"));
    ASSERT_TRUE(LHTestSupport::writeFile(program, "") && LHTestSupport::writeFile(other, ""));

    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());

    const auto shared = [&](const QString& maker, const char* pool) {
        return LHDemoStackFolders::sharedFolder(base.path(), maker, QString::fromLatin1(pool));
    };
    const struct {
        const char* name;
        QString folder;
        QByteArray maker;
        bool removed;
    } cases[] = {
        {"a test process that has ended", base.filePath(QStringLiteral("norba-demo-ended")),
         madeBy(program, endedPid, "12345"), true},
        {"its number now another process's", base.filePath(QStringLiteral("norba-demo-reused")),
         madeBy(program, ::getpid(), "1"), true},
        {"a test process that runs", base.filePath(QStringLiteral("norba-demo-live")), QByteArray(), false},
        {"one being made, nothing noted yet", base.filePath(QStringLiteral("norba-demo-making")), QByteArray(), false},
        {"shared, of a removed build", shared(gone, "Pool"), madeBy(gone), true},
        {"shared, of this program, free", shared(program, "Pool"), madeBy(program), true},
        {"shared, of this program, noted nothing", shared(program, "Old"), QByteArray(), true},
        {"shared, of this program, held", shared(program, "Held"), madeBy(program), false},
        {"shared, of another build", shared(other, "Pool"), madeBy(other), false},
        {"shared, of another build, noted nothing", shared(other, "Old"), QByteArray(), false},
    };
    QStringList expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(makeStackFolder(c.folder, c.maker)) << c.name;
        if (c.folder.startsWith(base.filePath(QStringLiteral("norba-shared-")))) {
            ASSERT_TRUE(LHTestSupport::writeFile(c.folder + QStringLiteral(".lock"), ""));
        }
        if (c.removed)
            expected.append(c.folder);
    }
    ASSERT_TRUE(LHDemoStackFolders::writeMaker(cases[2].folder));
    // A lock whose stack is gone, and a link that only looks like a left stack.
    const QString lockAlone = shared(other, "Gone") + QStringLiteral(".lock");
    ASSERT_TRUE(LHTestSupport::writeFile(lockAlone, ""));
    expected.append(lockAlone);
    const QString linkTarget = base.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(makeStackFolder(linkTarget, madeBy(program, endedPid, "12345")));
    ASSERT_TRUE(QFile::link(linkTarget, base.filePath(QStringLiteral("norba-demo-link"))));

    // A server of the removed build's stack, still running from it.
    const QString server = shared(gone, "Pool") + QStringLiteral("/stack/bin/httpd");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(server).path()) && QFile::copy(QStringLiteral("/bin/sleep"), server));
    QProcess running;
    running.start(server, {QStringLiteral("600")});
    ASSERT_TRUE(running.waitForStarted());
    QString why;
    const int held = LHDemoStackFolders::lockShared(shared(program, "Held"), &why, 0);
    ASSERT_GE(held, 0) << why.toStdString();

    QStringList removed = LHDemoStackFolders::removeLeftovers(base.path(), program);
    ::close(held);
    removed.sort();
    expected.sort();
    EXPECT_EQ(removed, expected);
    for (const auto& c : cases) {
        EXPECT_EQ(QFileInfo::exists(c.folder), !c.removed) << c.name;
        if (c.folder.startsWith(base.filePath(QStringLiteral("norba-shared-")))) {
            EXPECT_EQ(QFileInfo::exists(c.folder + QStringLiteral(".lock")), !c.removed) << c.name << ": its lock";
        }
    }
    EXPECT_FALSE(QFileInfo::exists(lockAlone));
    EXPECT_TRUE(QFileInfo::exists(linkTarget + QStringLiteral("/stack/norba"))) << "a link is not followed";
    // Ended before its folder went, not left running from a removed file.
    EXPECT_TRUE(running.waitForFinished(60000));
    EXPECT_EQ(running.exitStatus(), QProcess::CrashExit);
}

}  // namespace
