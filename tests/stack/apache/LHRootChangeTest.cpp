// The shared prologue of the root scripts, run as a plain shell script on a stack folder of files
// only: journals it cannot read or need not act on, and the scratch files of killed runs. The
// recoveries that restart Apache are tried on a real stack (LHConfigurationFaultStackTest).

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHStackFiles.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using LHTestSupport::writeFile;

class LHRootChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        LHPaths::setRootCandidatesForTesting({m_dir.path()});
        ASSERT_TRUE(QDir().mkpath(path("etc/norba")));
        ASSERT_TRUE(QDir().mkpath(path("etc/extra")));
        // A control script that only notes what it was asked: any restart would show here.
        ASSERT_TRUE(writeFile(path("norba"), "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/control.log\"\nexit 1\n"));
        ASSERT_EQ(::chmod(QFile::encodeName(path("norba")).constData(), 0755), 0);
    }
    void TearDown() override { LHPaths::setRootCandidatesForTesting({}); }

    QString path(const char* relative) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(relative); }
    QString journal() const { return path("etc/norba/change.journal"); }
    QString recover() const
    {
        const LHTaskResult run = LHTaskRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), LHRootChangeRecoveryScript()});
        return run.output;
    }
    bool restarted() const { return QFileInfo::exists(path("control.log")); }

    // A backup whose change time is later than `older`'s (file times move in clock ticks).
    void makeNewerBackup(const QString& file, const QString& older)
    {
        ASSERT_TRUE(writeFile(file, "newest backup\n"));
        const auto ctime = [](const QString& p) {
            struct stat st {};
            ::stat(QFile::encodeName(p).constData(), &st);
            return st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
        };
        ASSERT_TRUE(LHTestSupport::waitUntil([&] {
            ::chmod(QFile::encodeName(file).constData(), 0644);
            return ctime(file) > ctime(older);
        }));
    }

    QTemporaryDir m_dir;
};

struct UnreadableCase {
    const char* name;
    const char* journal;  // "%R" stands for the stack root
};

class LHUnreadableJournalTest : public LHRootChangeTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(LHUnreadableJournalTest, NamesTheNewestBackupsOnceAndBlocksNothingAfter)
{
    const QString httpd = path("etc/httpd.conf");
    ASSERT_TRUE(writeFile(httpd, "current\n"));
    const QString older = httpd + QStringLiteral(".norba-20260101-000000.bak");
    const QString newer = httpd + QStringLiteral(".norba-20260102-000000.bak");
    ASSERT_TRUE(writeFile(older, "older backup\n"));
    makeNewerBackup(newer, older);
    const QString vhostsBackup = path("etc/extra/httpd-vhosts.conf.norba-20260102-000000.bak");
    ASSERT_TRUE(writeFile(path("etc/extra/httpd-vhosts.conf"), "hosts\n"));
    ASSERT_TRUE(writeFile(vhostsBackup, "hosts backup\n"));
    ASSERT_TRUE(writeFile(journal(), QString::fromUtf8(GetParam().journal).replace(QStringLiteral("%R"), m_dir.path()).toUtf8()));

    const QString first = recover();
    EXPECT_TRUE(first.contains(QStringLiteral("NEWEST BACKUP: ") + newer + QStringLiteral(" -> ") + httpd)) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("NEWEST BACKUP: ") + vhostsBackup + QStringLiteral(" -> ")
                               + path("etc/extra/httpd-vhosts.conf")));
    EXPECT_FALSE(first.contains(older));
    EXPECT_TRUE(first.contains(QStringLiteral("NORBA_JOURNAL_UNREADABLE")));
    EXPECT_FALSE(first.contains(QStringLiteral("RESTORE FAILED")));
    EXPECT_FALSE(QFileInfo::exists(journal()));
    EXPECT_TRUE(QFileInfo::exists(journal() + QStringLiteral(".unreadable"))) << "kept aside for a look";
    EXPECT_FALSE(LHRootChangeNeedsRecovery());
    EXPECT_EQ(readAll(httpd), QByteArray("current\n")) << "nothing is put back on a guess";
    EXPECT_FALSE(restarted());

    const QString second = recover();
    EXPECT_TRUE(second.contains(QStringLiteral("NORBA_NOTHING_TO_RECOVER"))) << second.toStdString();
    EXPECT_FALSE(second.contains(QStringLiteral("NEWEST BACKUP")));
}

INSTANTIATE_TEST_SUITE_P(
    Journals, LHUnreadableJournalTest,
    ::testing::Values(UnreadableCase{"empty", ""}, UnreadableCase{"foreignFirstLine", "something else\n"},
                      UnreadableCase{"countNotANumber", "norba-change-journal 2 x\n%R/etc/httpd.conf\n%R/etc/httpd.conf.norba-1.bak\n"},
                      UnreadableCase{"targetOutsideTheStack", "norba-change-journal 2 1\n/etc/passwd\n/etc/passwd.norba-1.bak\n"},
                      UnreadableCase{"backupNotBesideItsTarget",
                                     "norba-change-journal 2 1\n%R/etc/httpd.conf\n%R/etc/extra/httpd-vhosts.conf.norba-1.bak\n"},
                      UnreadableCase{"targetWithoutBackup", "norba-change-journal 2 1\n%R/etc/httpd.conf\n"}),
    LHCaseName());

struct UntouchedCase {
    const char* name;
    int installed;     // the journal's count of targets whose install had begun
    bool firstIsNew;   // the first target no longer holds its backup's bytes
};

class LHUntouchedJournalTest : public LHRootChangeTest, public ::testing::WithParamInterface<UntouchedCase> {};

// Targets whose install never began are left as they are, even when they differ from the backup
// (someone else's edit), and with nothing put back Apache is not restarted.
TEST_P(LHUntouchedJournalTest, PutsNothingBackAndLeavesApacheAlone)
{
    const UntouchedCase& c = GetParam();
    const QString httpd = path("etc/httpd.conf");
    const QString vhosts = path("etc/extra/httpd-vhosts.conf");
    ASSERT_TRUE(writeFile(httpd + QStringLiteral(".norba-1.bak"), "httpd before\n"));
    ASSERT_TRUE(writeFile(httpd, c.firstIsNew ? "httpd edited by hand\n" : "httpd before\n"));
    ASSERT_TRUE(writeFile(vhosts + QStringLiteral(".norba-1.bak"), "hosts before\n"));
    ASSERT_TRUE(writeFile(vhosts, "hosts edited by hand\n"));
    ASSERT_TRUE(writeFile(journal(), QStringLiteral("norba-change-journal 2 %1\n%2\n%2.norba-1.bak\n%3\n%3.norba-1.bak\n")
                                         .arg(c.installed)
                                         .arg(httpd, vhosts)
                                         .toUtf8()));
    const QString output = recover();
    EXPECT_TRUE(output.contains(QStringLiteral("NORBA_NOTHING_PUT_BACK"))) << output.toStdString();
    EXPECT_EQ(readAll(httpd), c.firstIsNew ? QByteArray("httpd edited by hand\n") : QByteArray("httpd before\n"));
    EXPECT_EQ(readAll(vhosts), QByteArray("hosts edited by hand\n"));
    EXPECT_FALSE(restarted());
    EXPECT_FALSE(QFileInfo::exists(journal()));
}

INSTANTIATE_TEST_SUITE_P(Journals, LHUntouchedJournalTest,
                         ::testing::Values(UntouchedCase{"noInstallBegun", 0, true},
                                           UntouchedCase{"firstInstallFailed", 1, false}),
                         LHCaseName());

// A run killed a moment ago may not have been reaped by its parent yet: that zombie is no live run,
// and its scratch files go now rather than one run later.
TEST_F(LHRootChangeTest, AnUnreapedKilledRunIsNotALiveOne)
{
    QProcess parent;  // starts a child and never reaps it
    parent.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0 & echo $!; exec sleep 60")});
    ASSERT_TRUE(parent.waitForReadyRead(30000));
    const qint64 zombie = parent.readLine().trimmed().toLongLong();
    ASSERT_GT(zombie, 0);
    ASSERT_TRUE(LHTestSupport::waitUntil([&] {
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(zombie));
        return stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    }, 30000));
    QProcess live;
    live.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(live.waitForStarted(30000));

    const QString zombieFile = path("etc/.norba-new.zombie");
    const QString liveFile = path("etc/.norba-new.live");
    ASSERT_TRUE(writeFile(zombieFile, "left by a killed run"));
    ASSERT_TRUE(writeFile(liveFile, "in use"));
    const QByteArray liveLine = QByteArray::number(live.processId()) + ' ' + QFile::encodeName(liveFile) + '\n';
    ASSERT_TRUE(writeFile(path("etc/norba/change.scratch"),
                          QByteArray::number(zombie) + ' ' + QFile::encodeName(zombieFile) + '\n' + liveLine));
    EXPECT_TRUE(LHRootChangeNeedsRecovery());

    const QString output = recover();
    EXPECT_TRUE(output.contains(QStringLiteral("NORBA_NOTHING_TO_RECOVER"))) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(zombieFile));
    EXPECT_TRUE(QFileInfo::exists(liveFile));
    EXPECT_EQ(readAll(path("etc/norba/change.scratch")), liveLine);

    live.kill();
    live.waitForFinished(30000);
    parent.kill();
    parent.waitForFinished(30000);
}

}  // namespace
