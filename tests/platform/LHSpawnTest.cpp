/*
 * Checks the process runner and the atomic file writer. runShell turns a shell script into one
 * LHSpawnRequest for /bin/sh -c, so each spawn case differs only in its script, whether standard
 * error is dropped, and the time-out. The writer's cases check the file's content and the folder's
 * listing after each write.
 */
#include "platform/LHAtomicWrite.h"
#include "platform/LHSpawn.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Runs the script and waits for it. Cases that expect the script to run to its end pass 0 as the
// time-out, and one of them checks that no time-out is reported.
LHSpawnResult runShell(const char* script, bool discardErrors, double timeout)
{
    LHSpawnRequest r;
    r.program = QStringLiteral("/bin/sh");
    r.arguments = {QStringLiteral("-c"), QString::fromLatin1(script)};
    r.discardStandardError = discardErrors;
    r.timeoutSeconds = timeout;
    return LHSpawnAndWait(r);
}

TEST(LHSpawnTest, StandardErrorIsMergedUnlessDiscarded)
{
    const LHSpawnResult merged = runShell("echo out; echo err >&2", false, 0);
    EXPECT_EQ(merged.output, QByteArray("out\nerr\n"));
    const LHSpawnResult apart = runShell("echo out; echo err >&2; exit 3", true, 0);
    EXPECT_EQ(apart.output, QByteArray("out\n"));
    EXPECT_EQ(apart.status, 3);
    EXPECT_FALSE(apart.timedOut);
}

TEST(LHSpawnTest, AChildThatOutlivesItsTimeOutIsKilled)
{
    const LHSpawnResult hung = runShell("echo started; exec sleep 600", true, 0.3);
    EXPECT_TRUE(hung.launched);
    EXPECT_TRUE(hung.timedOut);
    // 137 is the shell's way of writing a death by signal 9 (SIGKILL), ending the child after the
    // 0.3 s limit; the output written before the kill is still kept.
    EXPECT_EQ(hung.status, 128 + 9);
    EXPECT_EQ(hung.output, QByteArray("started\n"));

    const LHSpawnResult quick = runShell("echo done", true, 30);
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.status, 0);
    EXPECT_EQ(quick.output, QByteArray("done\n"));
}

TEST(LHAtomicWriteTest, ReplacesTheFileOrLeavesItAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/sheet.json");
    // An empty optional means the write worked. The second write replaces the first, and the
    // listing afterwards shows no leftover temporary file.
    ASSERT_FALSE(LHWriteFileAtomically(path, "first"));
    ASSERT_FALSE(LHWriteFileAtomically(path, "second"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("second"));
    file.close();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"sheet.json"}));

    // The temporary file's place is taken by a folder: nothing changes and the error says why.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".saving")));
    const std::optional<LHError> error = LHWriteFileAtomically(path, "third");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->description.contains(QStringLiteral("sheet.json.saving")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("second"));

    // A parent folder that does not exist makes the write fail with an error.
    EXPECT_TRUE(LHWriteFileAtomically(dir.path() + QStringLiteral("/missing/x"), "x"));
}

}  // namespace
