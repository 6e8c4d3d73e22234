// The shared prologue of the root scripts, run as a plain shell script on a stack folder of files
// only: journals it cannot read or need not act on, and the scratch files of killed runs. The
// recoveries that restart Apache are tried on a real stack (LHConfigurationFaultStackTest).

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHStackFiles.h"
#include "stack/apache/LHStagedConfiguration.h"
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
        // The stack in a folder of its own: beside it lies what must never be read into it.
        LHPaths::setRootCandidatesForTesting({root()});
        ASSERT_TRUE(LHTestSupport::writeFile(outside(), "outside the stack\n"));
        ASSERT_TRUE(QDir().mkpath(path("etc/norba")));
        ASSERT_TRUE(QDir().mkpath(path("etc/extra")));
        // A control script that only notes what it was asked: any restart would show here.
        ASSERT_TRUE(writeFile(path("norba"), "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/control.log\"\nexit 1\n"));
        ASSERT_EQ(::chmod(QFile::encodeName(path("norba")).constData(), 0755), 0);
    }
    void TearDown() override { LHPaths::setRootCandidatesForTesting({}); }

    QString root() const { return m_dir.path() + QStringLiteral("/stack"); }
    QString path(const char* relative) const { return root() + QLatin1Char('/') + QLatin1String(relative); }
    QString outside() const { return m_dir.path() + QStringLiteral("/outside/v.norba-1.bak"); }
    QString journal() const { return path("etc/norba/change.journal"); }
    QString recover() const
    {
        const LHTaskResult run = LHTaskRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), LHRootChangeRecoveryScript()});
        return run.output;
    }
    bool restarted() const { return QFileInfo::exists(path("control.log")); }
    // A backup as the scripts make it: a copy that keeps the file's modification time.
    static bool backUp(const QString& file, const QString& backup)
    {
        return QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-p"), QStringLiteral("--"), file, backup}) == 0;
    }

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
    const char* journal;         // "%R" stands for the stack root
    const char* link = nullptr;  // made a link to a file outside the stack (after every backup)
    const char* file = nullptr;  // made a regular file first
};

class LHUnreadableJournalTest : public LHRootChangeTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(LHUnreadableJournalTest, NamesTheNewestBackupsOnceAndBlocksNothingAfter)
{
    const QString httpd = path("etc/httpd.conf");
    ASSERT_TRUE(writeFile(httpd, "current\n"));
    // Older than every backup below, so that it is never the newest one.
    if (GetParam().file) {
        ASSERT_TRUE(writeFile(path(GetParam().file), "a file of the stack\n"));
    }
    const QString older = httpd + QStringLiteral(".norba-20260101-000000.bak");
    const QString newer = httpd + QStringLiteral(".norba-20260102-000000.bak");
    ASSERT_TRUE(writeFile(older, "older backup\n"));
    makeNewerBackup(newer, older);
    const QString vhostsBackup = path("etc/extra/httpd-vhosts.conf.norba-20260102-000000.bak");
    ASSERT_TRUE(writeFile(path("etc/extra/httpd-vhosts.conf"), "hosts\n"));
    ASSERT_TRUE(writeFile(vhostsBackup, "hosts backup\n"));
    // Folders whose names begin as a backup's do: a pattern that lets "*" span "/" climbs out
    // through them.
    ASSERT_TRUE(QDir().mkpath(path("etc/httpd.conf.norba-x")));
    ASSERT_TRUE(QDir().mkpath(path("etc/httpd.conf.norba-20260101-000000-2")));
    if (GetParam().link) {
        ASSERT_TRUE(QFile::link(outside(), path(GetParam().link)));
    }
    const QByteArray text = QString::fromUtf8(GetParam().journal).replace(QStringLiteral("%R"), root()).toUtf8();
    ASSERT_TRUE(writeFile(journal(), text));

    const QString first = recover();
    EXPECT_TRUE(first.contains(QStringLiteral("NEWEST BACKUP: ") + newer + QStringLiteral(" -> ") + httpd)) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("NEWEST BACKUP: ") + vhostsBackup + QStringLiteral(" -> ")
                               + path("etc/extra/httpd-vhosts.conf")));
    EXPECT_FALSE(first.contains(older));
    EXPECT_TRUE(first.contains(QStringLiteral("NORBA_JOURNAL_UNREADABLE")));
    EXPECT_FALSE(first.contains(QStringLiteral("RESTORE FAILED")));
    EXPECT_FALSE(QFileInfo::exists(journal()));
    EXPECT_EQ(readAll(journal() + QStringLiteral(".unreadable")), text) << "kept aside for a look";
    EXPECT_FALSE(LHRootChangeNeedsRecovery());
    EXPECT_EQ(readAll(httpd), QByteArray("current\n")) << "nothing is put back on a guess";
    EXPECT_EQ(readAll(path("etc/extra/httpd-vhosts.conf")), QByteArray("hosts\n"));
    EXPECT_EQ(readAll(outside()), QByteArray("outside the stack\n"));
    if (GetParam().link) {
        EXPECT_TRUE(QFileInfo(path(GetParam().link)).isSymLink()) << "a link is neither written through nor replaced";
        EXPECT_FALSE(first.contains(QStringLiteral("NEWEST BACKUP: ") + path(GetParam().link) + QStringLiteral(" -> ")))
            << "a link is named as no backup";
    }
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
                      UnreadableCase{"targetWithoutBackup", "norba-change-journal 2 1\n%R/etc/httpd.conf\n"},
                      // A backup must be a regular file in its target's own folder, named as the scripts name
                      // backups: the target's name, ".norba-", a time stamp of digits and hyphens, ".bak".
                      UnreadableCase{"backupClimbsOutOfTheStack",
                                     "norba-change-journal 2 1\n%R/etc/httpd.conf\n"
                                     "%R/etc/httpd.conf.norba-x/../../../outside/v.norba-1.bak\n"},
                      UnreadableCase{"backupClimbsOutAfterAStamp",
                                     "norba-change-journal 2 1\n%R/etc/httpd.conf\n"
                                     "%R/etc/httpd.conf.norba-20260101-000000-2/../../../outside/v.norba-1.bak\n"},
                      UnreadableCase{"backupNotNamedAsTheScriptsNameThem",
                                     "norba-change-journal 2 1\n%R/etc/httpd.conf\n%R/etc/httpd.conf.norba-x.bak\n", nullptr,
                                     "etc/httpd.conf.norba-x.bak"},
                      // Between ".norba-" and ".bak" only digits and hyphens, and at least one of them.
                      UnreadableCase{"backupWithAnEmptyStamp",
                                     "norba-change-journal 1\n%R/etc/httpd.conf\n%R/etc/httpd.conf.norba-.bak\n", nullptr,
                                     "etc/httpd.conf.norba-.bak"},
                      UnreadableCase{"backupStampWithALetter",
                                     "norba-change-journal 1\n%R/etc/httpd.conf\n%R/etc/httpd.conf.norba-2026120-21402a.bak\n",
                                     nullptr, "etc/httpd.conf.norba-2026120-21402a.bak"},
                      UnreadableCase{"backupStampWithASlash",
                                     "norba-change-journal 1\n%R/etc/httpd.conf\n%R/etc/httpd.conf.norba-2026120/214021.bak\n",
                                     nullptr, "etc/httpd.conf.norba-2026120/214021.bak"},
                      // Through a folder and back to a backup that is itself a good one: still refused.
                      UnreadableCase{"backupStampClimbsBackToABackup",
                                     "norba-change-journal 1\n%R/etc/httpd.conf\n"
                                     "%R/etc/httpd.conf.norba-20260101-000000-2/../httpd.conf.norba-20260102-000000.bak\n"},
                      UnreadableCase{"backupIsALink",
                                     "norba-change-journal 2 1\n%R/etc/httpd.conf\n%R/etc/httpd.conf.norba-20260103-000000.bak\n",
                                     "etc/httpd.conf.norba-20260103-000000.bak"},
                      UnreadableCase{"backupIsAFolder",
                                     "norba-change-journal 2 1\n%R/etc/httpd.conf\n%R/etc/httpd.conf.norba-20260101-000000-2.bak\n",
                                     nullptr, "etc/httpd.conf.norba-20260101-000000-2.bak/file"},
                      // The target must be one of the files a change may replace, and never a link.
                      UnreadableCase{"targetIsALink",
                                     "norba-change-journal 2 1\n%R/etc/extra/httpd-ssl.conf\n"
                                     "%R/etc/extra/httpd-ssl.conf.norba-20260101-000000.bak\n",
                                     "etc/extra/httpd-ssl.conf", "etc/extra/httpd-ssl.conf.norba-20260101-000000.bak"},
                      UnreadableCase{"targetNoChangeReplaces",
                                     "norba-change-journal 2 1\n%R/etc/my.cnf\n%R/etc/my.cnf.norba-20260101-000000.bak\n",
                                     nullptr, "etc/my.cnf.norba-20260101-000000.bak"},
                      UnreadableCase{"oldJournalWithAClimbingBackup",
                                     "norba-change-journal 1\n%R/etc/httpd.conf\n"
                                     "%R/etc/httpd.conf.norba-x/../../../outside/v.norba-1.bak\n"}),
    LHCaseName());

struct UntouchedCase {
    const char* name;
    const char* head;  // the journal's first line
    bool firstEdited;  // the first target no longer holds its backup's bytes (someone else's edit)
    bool secondEdited;
    // The backups' time stamp; the second backup has a count after it, as a second backup made in
    // the same second has.
    const char* stamp = "20260101-000000";
};

class LHUntouchedJournalTest : public LHRootChangeTest, public ::testing::WithParamInterface<UntouchedCase> {};

// A change cut short before it replaced any file: targets whose install never began are left as
// they are, even when they differ from the backup, a target whose install began but was never
// renamed over is still the very file that was backed up, and with nothing put back Apache is not
// restarted.
TEST_P(LHUntouchedJournalTest, PutsNothingBackAndLeavesApacheAlone)
{
    const UntouchedCase& c = GetParam();
    const QString httpd = path("etc/httpd.conf");
    const QString vhosts = path("etc/extra/httpd-vhosts.conf");
    const QString stamp = QString::fromLatin1(c.stamp);
    const QString httpdBackup = httpd + QStringLiteral(".norba-") + stamp + QStringLiteral(".bak");
    const QString vhostsBackup = vhosts + QStringLiteral(".norba-") + stamp + QStringLiteral("-2.bak");
    ASSERT_TRUE(writeFile(httpd, "httpd before\n"));
    ASSERT_TRUE(backUp(httpd, httpdBackup));
    ASSERT_TRUE(writeFile(vhosts, "hosts before\n"));
    ASSERT_TRUE(backUp(vhosts, vhostsBackup));
    if (c.firstEdited) {
        ASSERT_TRUE(writeFile(httpd, "httpd edited by hand\n"));
    }
    if (c.secondEdited) {
        ASSERT_TRUE(writeFile(vhosts, "hosts edited by hand\n"));
    }
    ASSERT_TRUE(writeFile(journal(), QStringLiteral("%1\n%2\n%3\n%4\n%5\n")
                                         .arg(QString::fromLatin1(c.head), httpd, httpdBackup, vhosts, vhostsBackup)
                                         .toUtf8()));
    const QString output = recover();
    EXPECT_TRUE(output.contains(QStringLiteral("NORBA_NOTHING_PUT_BACK"))) << output.toStdString();
    EXPECT_EQ(readAll(httpd), c.firstEdited ? QByteArray("httpd edited by hand\n") : QByteArray("httpd before\n"));
    EXPECT_EQ(readAll(vhosts), c.secondEdited ? QByteArray("hosts edited by hand\n") : QByteArray("hosts before\n"));
    EXPECT_FALSE(restarted());
    EXPECT_FALSE(QFileInfo::exists(journal()));
}

INSTANTIATE_TEST_SUITE_P(Journals, LHUntouchedJournalTest,
                         ::testing::Values(UntouchedCase{"noInstallBegun", "norba-change-journal 2 0", true, true},
                                           UntouchedCase{"firstInstallFailed", "norba-change-journal 2 1", false, true},
                                           // Killed after the journal said the last install began, before its rename.
                                           UntouchedCase{"lastInstallNeverRenamed", "norba-change-journal 2 2", false, false},
                                           // The NORBA before this one did not count: every target is looked at.
                                           UntouchedCase{"oldJournalNothingReplaced", "norba-change-journal 1", false, false},
                                           // Older NORBAs' project appends put a number in place of the day (the
                                           // formatter read the stamp's %d as the first argument, the project's
                                           // name, as an integer): 0 for a name that is no number, else the number.
                                           UntouchedCase{"oldAppendBackupsOfANamedProject", "norba-change-journal 1", false,
                                                         false, "2026120-214021"},
                                           UntouchedCase{"oldAppendBackupsOfANumberedProject", "norba-change-journal 1", false,
                                                         false, "2026121234567890123-214021"},
                                           UntouchedCase{"oldAppendBackupsOfANegativeNumber", "norba-change-journal 1", false,
                                                         false, "202612-7-214021"}),
                         LHCaseName());

// A backup swapped for a link after the change made it is never read: the change's rollback (here
// after the control script's failed syntax test) names the file it refused to put back, never the
// link as a backup to copy, nothing outside the stack reaches the file, and the next recovery sets
// the journal aside.
TEST_F(LHRootChangeTest, ABackupSwappedForALinkIsNeverRead)
{
    const QString httpd = path("etc/httpd.conf");
    ASSERT_TRUE(writeFile(httpd, "httpd before\n"));
    const std::optional<LHStagedScript> staged = LHStageConfiguration({{httpd, "httpd new\n"}});
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(writeFile(path("etc/norba/pause-at"), "restore-0"));
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), staged->script});
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return QFileInfo::exists(path("etc/norba/paused")); }))
        << run.readAll().toStdString();
    const QList<QByteArray> lines = readAll(journal()).split('\n');
    ASSERT_GE(lines.size(), 3);
    const QString backup = QFile::decodeName(lines[2]);
    EXPECT_EQ(readAll(backup), QByteArray("httpd before\n"));
    ASSERT_TRUE(QFile::remove(backup));
    ASSERT_TRUE(QFile::link(outside(), backup));
    QFile::remove(path("etc/norba/pause-at"));
    QFile::remove(path("etc/norba/paused"));
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString output = QString::fromUtf8(run.readAll());
    QDir(staged->folder).removeRecursively();

    EXPECT_TRUE(output.contains(QStringLiteral("RESTORE REFUSED: ") + httpd + QLatin1Char('\n'))) << output.toStdString();
    EXPECT_FALSE(output.contains(backup)) << "the link is not offered as a backup";
    EXPECT_TRUE(output.contains(QStringLiteral("NORBA_RESTORE_FAILED")));
    EXPECT_FALSE(output.contains(QStringLiteral("NORBA_EARLIER_CHANGE"))) << "the change's own rollback failed";
    EXPECT_EQ(readAll(httpd), QByteArray("httpd new\n"));
    EXPECT_EQ(readAll(outside()), QByteArray("outside the stack\n"));
    EXPECT_TRUE(QFileInfo::exists(journal())) << "kept for the next recovery";

    const QString recovery = recover();
    EXPECT_TRUE(recovery.contains(QStringLiteral("NORBA_JOURNAL_UNREADABLE"))) << recovery.toStdString();
    EXPECT_EQ(readAll(httpd), QByteArray("httpd new\n"));
    EXPECT_FALSE(LHRootChangeNeedsRecovery());
}

// A run killed a moment ago may not have been reaped by its parent yet, and a killed run's pid may
// have been taken by another process since: the run that holds the lock knows that neither is a run
// still at work, and their scratch files go now rather than one run later.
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
    QProcess other;  // a process that now has a killed run's pid
    other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(other.waitForStarted(30000));

    const QString zombieFile = path("etc/.norba-new.zombie");
    const QString otherFile = path("etc/extra/.norba-new.other");
    ASSERT_TRUE(writeFile(zombieFile, "left by a killed run"));
    ASSERT_TRUE(writeFile(otherFile, "left by a killed run too"));
    ASSERT_TRUE(writeFile(path("etc/norba/change.scratch"), QByteArray::number(zombie) + ' ' + QFile::encodeName(zombieFile) + '\n'
                                                                + QByteArray::number(other.processId()) + ' '
                                                                + QFile::encodeName(otherFile) + '\n'));
    EXPECT_TRUE(LHRootChangeNeedsRecovery());

    const QString output = recover();
    EXPECT_TRUE(output.contains(QStringLiteral("NORBA_NOTHING_TO_RECOVER"))) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(zombieFile));
    EXPECT_FALSE(QFileInfo::exists(otherFile));
    EXPECT_FALSE(LHRootChangeNeedsRecovery());

    other.kill();
    other.waitForFinished(30000);
    parent.kill();
    parent.waitForFinished(30000);
}

}  // namespace
