// The update engine cut short at each of its steps, by a kill or by an injected error, as root on a small
// stack of files: an apply, a rollback and the core-package commands. Whatever was cut, a rollback run
// twice leaves the stack as it was before the apply (or as the finished update left it, once every file
// was in place), and the next good update applies. The steps are the engine's test pauses.

#include "LHUpdateEngineFixture.h"

#include <csignal>

#include <unistd.h>

using LHTestSupport::writeFile;

namespace {

// An update that adds nested folders, a large file, a hard link and links, replaces a file of another
// owner, a link, a program and a configuration file (the last two with modes others could write), and
// removes a file. Its entries are the apply's steps 1 to 10 in this order.
const QStringList kRichUpdate{
    "f .norba-update from=9.26.13\nto=9.26.14\nremove=www/gone.txt\n",
    "d www/new",
    "d www/new/sub",
    "f www/new/sub/page.html page",
    "z www/new/big 3000000",  // three writes of the engine's size
    "f www/index.html new index",
    "l www/link new/sub/page.html",
    "f:0777 bin/httpd #!/bin/sh\necho new",
    "f:0666 etc/httpd.conf new configuration",
    "h www/new/copy.html www/new/sub/page.html",
    "l www/new/up ..",
};

enum class Expect { Before, After };

class LHUpdateEngineRecoveryTest : public LHUpdateEngineTest {
protected:
    void SetUp() override
    {
        LHUpdateEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // What the update replaces and removes, as a user and the stack left them.
        ASSERT_TRUE(writeFile(path("bin/httpd"), "#!/bin/sh\necho old\n"));
        ASSERT_EQ(::chmod(QFile::encodeName(path("bin/httpd")).constData(), 0755), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path("www/index.html")).constData(), 1000, 1000), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path("www/index.html")).constData(), 0664), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path("etc/httpd.conf")).constData(), 0640), 0);
        ASSERT_TRUE(QFile::link(QStringLiteral("index.html"), path("www/link")));
        ASSERT_TRUE(writeFile(path("www/gone.txt"), "removed by the update\n"));
        m_rich = archive(kArchive, kRichUpdate);
    }

    // Every entry below `root` (the engine's lock, phase and pause files aside): its kind, mode, owner,
    // modification time (with `times`; never a folder's), and a file's SHA-256 or a link's target.
    static QMap<QString, QString> listing(const QString& root, bool times = true)
    {
        QMap<QString, QString> all;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString name = file.mid(root.size() + 1);
            if (name == QLatin1String("etc/norba/update.lock") || name == QLatin1String("etc/norba/update-status") ||
                name == QLatin1String("etc/norba/pause-at") || name == QLatin1String("etc/norba/paused"))
                continue;
            struct stat st {};
            if (::lstat(QFile::encodeName(file).constData(), &st) != 0) {
                all.insert(name, QStringLiteral("unreadable"));
                continue;
            }
            QString line = QStringLiteral("%1 %2 %3:%4").arg(st.st_mode & S_IFMT, 0, 8).arg(st.st_mode & 07777, 0, 8)
                               .arg(st.st_uid).arg(st.st_gid);
            if (times && !S_ISDIR(st.st_mode))
                line += QStringLiteral(" %1.%2").arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec, 9, 10,
                                                                            QLatin1Char('0'));
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                const ssize_t size = ::readlink(QFile::encodeName(file).constData(), target, sizeof target);
                line += QStringLiteral(" -> ") + QString::fromUtf8(target, size < 0 ? 0 : size);
            } else if (S_ISREG(st.st_mode))
                line += QLatin1Char(' ') +
                        QString::fromLatin1(QCryptographicHash::hash(readAll(file), QCryptographicHash::Sha256)
                                                .toHex());
            all.insert(name, line);
        }
        return all;
    }
    QMap<QString, QString> listing() const { return listing(path(QString())); }

    // The stack as a good apply of the rich update leaves it, from a copy of the stack as it is now
    // (modification times aside: the engine writes its version file when it runs). Every case's stack
    // starts the same, so one such apply serves them all.
    QMap<QString, QString> updatedTwin()
    {
        static QMap<QString, QString> updated;
        if (updated.isEmpty())
            updated = applyToTwin();
        return updated;
    }
    QMap<QString, QString> applyToTwin()
    {
        const QString twin = m_outer.filePath(QStringLiteral("twin"));
        QProcess copy;
        copy.start(QStringLiteral("cp"), {"-a", "--", path(QString()), twin});
        EXPECT_TRUE(copy.waitForFinished(kLong) && copy.exitCode() == 0);
        QProcess engine;
        engine.setProcessChannelMode(QProcess::MergedChannels);
        engine.start(twin + QStringLiteral("/bin/norba-update"), {"apply", m_rich, m_rich + ".sig"});
        EXPECT_TRUE(engine.waitForFinished(kLong) && engine.exitCode() == 0) << engine.readAll().toStdString();
        const QMap<QString, QString> updated = listing(twin, false);
        QDir(twin).removeRecursively();
        return updated;
    }

    // Runs the engine with `arguments`, its test pause set to `step` (one step a line): killed once it
    // waits there, or left to end by itself when a step fails instead ("STEP eio", "STEP fault").
    Run runCutAt(const QString& step, const QStringList& arguments)
    {
        EXPECT_TRUE(writeFile(path("etc/norba/pause-at"), step.toUtf8()));
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(engine(), arguments);
        EXPECT_TRUE(process.waitForStarted(kLong));
        const pid_t pid = static_cast<pid_t>(process.processId());
        const bool paused = LHTestSupport::waitUntil(
            [&] { return QFileInfo::exists(path("etc/norba/paused")) || process.state() == QProcess::NotRunning; },
            kLong);
        Run run;
        // The last step named is the one it must reach: a pause, unless it names a failure.
        const bool mustPause = !step.section(QLatin1Char('\n'), -1).contains(QLatin1Char(' '));
        const bool waits = paused && QFileInfo::exists(path("etc/norba/paused"));
        EXPECT_EQ(waits, mustPause) << "step " << step.toStdString();
        if (waits)
            ::kill(pid, SIGKILL);
        if (process.state() != QProcess::NotRunning) {
            EXPECT_TRUE(process.waitForFinished(kLong));
        }
        if (process.exitStatus() == QProcess::NormalExit)
            run.status = process.exitCode();
        run.output = QString::fromUtf8(process.readAll());
        QFile::remove(path("etc/norba/pause-at"));
        QFile::remove(path("etc/norba/paused"));
        return run;
    }

    // Two rollbacks: the first ends what was cut short, the second finds nothing left to do.
    void rollBackTwice()
    {
        const Run first = run({"rollback"});
        EXPECT_EQ(first.status, 0) << first.output.toStdString();
        EXPECT_TRUE(first.output.contains(QStringLiteral("NORBA_UPDATE_OK "))) << first.output.toStdString();
        const Run second = run({"rollback"});
        EXPECT_EQ(second.status, 0) << second.output.toStdString();
        EXPECT_TRUE(second.output.contains(QStringLiteral("NORBA_UPDATE_OK nothing to roll back")))
            << second.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("etc/norba/update-in-progress")));
    }

    QString m_rich;
};

// Each step of an apply at which it is killed, or fails, and where a rollback run after it is killed
// or fails in turn (none: not cut), and what the stack is once two rollbacks have run.
struct CutCase {
    const char* name;
    const char* applyStep;
    const char* rollbackStep;
    Expect expect;
};

class LHUpdateEngineCutTest : public LHUpdateEngineRecoveryTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(LHUpdateEngineCutTest, TwoRollbacksLeaveTheStackAsBeforeOrAsUpdatedAndTheNextUpdateApplies)
{
    const CutCase& c = GetParam();
    const QMap<QString, QString> before = listing();
    const QMap<QString, QString> updated = updatedTwin();
    ASSERT_NE(listing(path(QString()), false), updated) << "the update changes the stack";

    const Run applied = runCutAt(QString::fromLatin1(c.applyStep), {"apply", m_rich, m_rich + ".sig"});
    EXPECT_NE(applied.status, 0) << applied.output.toStdString();
    if (c.rollbackStep) {
        const Run cut = runCutAt(QString::fromLatin1(c.rollbackStep), {"rollback"});
        EXPECT_NE(cut.status, 0) << cut.output.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(rollBackTwice());

    if (c.expect == Expect::Before) {
        EXPECT_EQ(listing(), before);
        const Run good = apply(m_rich);
        EXPECT_EQ(good.status, 0) << good.output.toStdString();
        EXPECT_EQ(listing(path(QString()), false), updated);
    } else {
        EXPECT_EQ(listing(path(QString()), false), updated);
        const QString next = archive("next/9.26.15.update.tar", {"f .norba-update from=9.26.14\nto=9.26.15\n",
                                                                 "f www/next.html next"});
        const Run good = apply(next);
        EXPECT_EQ(good.status, 0) << good.output.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateEngineCutTest,
    ::testing::Values(
        // Killed while the apply runs.
        CutCase{"killedVerifying", "verify", nullptr, Expect::Before},
        CutCase{"killedWithAnEmptyJournal", "backup", nullptr, Expect::Before},
        CutCase{"killedBeforeTheFirstEntry", "apply-1", nullptr, Expect::Before},
        CutCase{"killedAfterTheFirstNewFolder", "folder-www/new", nullptr, Expect::Before},
        CutCase{"killedBeforeTheNestedFolder", "apply-2", nullptr, Expect::Before},
        CutCase{"killedBeforeTheFirstFile", "apply-3", nullptr, Expect::Before},
        CutCase{"killedMidWrite", "write-www/new/big", nullptr, Expect::Before},
        CutCase{"killedBeforeReplacingAFileOfAnotherOwner", "apply-5", nullptr, Expect::Before},
        CutCase{"killedMidReplacingAFile", "write-www/index.html", nullptr, Expect::Before},
        CutCase{"killedReplacingALink", "write-www/link", nullptr, Expect::Before},
        CutCase{"killedBeforeTheLastEntry", "apply-10", nullptr, Expect::Before},
        CutCase{"killedBeforeARemoval", "remove-1", nullptr, Expect::Before},
        CutCase{"killedBeforeTheVersion", "version", nullptr, Expect::Before},
        CutCase{"killedMidWritingTheVersion", "write-etc/norba/version", nullptr, Expect::Before},
        CutCase{"killedWithEveryFileInPlace", "restart", nullptr, Expect::After},
        CutCase{"killedOnceDone", "done", nullptr, Expect::After},
        CutCase{"killedClosingTheJournal", "close-journal", nullptr, Expect::After},
        // Failing while the apply runs: the apply puts everything back itself.
        CutCase{"ioErrorBackingUp", "backup eio", nullptr, Expect::Before},
        CutCase{"ioErrorAtAFolder", "folder-www/new/sub eio", nullptr, Expect::Before},
        CutCase{"ioErrorAtTheThirdEntry", "apply-3 eio", nullptr, Expect::Before},
        CutCase{"ioErrorMidWrite", "write-www/new/big eio", nullptr, Expect::Before},
        CutCase{"engineFaultAtAnEntry", "apply-6 fault", nullptr, Expect::Before},
        // A rollback killed, or failing, in turn.
        CutCase{"rollbackKilledAtItsStart", "version", "rollback", Expect::Before},
        CutCase{"rollbackKilledAtTheFirstChange", "version", "restore-1", Expect::Before},
        CutCase{"rollbackKilledHalfway", "version", "restore-6", Expect::Before},
        CutCase{"rollbackKilledAtTheNestedFolder", "version", "restore-11", Expect::Before},
        CutCase{"rollbackKilledAtTheLastChange", "version", "restore-12", Expect::Before},
        CutCase{"rollbackKilledMidRestoringAFile", "version", "write-www/index.html", Expect::Before},
        CutCase{"rollbackKilledMidRestoringALink", "version", "write-www/link", Expect::Before},
        CutCase{"rollbackKilledClosingTheJournal", "version", "close-journal", Expect::Before},
        CutCase{"rollbackOfAFewEntriesKilled", "folder-www/new/sub", "restore-3", Expect::Before},
        CutCase{"rollbackFailingAtAChange", "write-www/new/big", "restore-4 eio", Expect::Before},
        // The apply's own rollback, after an error, killed.
        CutCase{"applysRollbackKilledAtItsStart", "apply-6 eio\nrollback", nullptr, Expect::Before},
        CutCase{"applysRollbackKilledHalfway", "apply-8 fault\nrestore-4", nullptr, Expect::Before},
        CutCase{"applysRollbackKilledClosingTheJournal", "apply-3 eio\nclose-journal", nullptr, Expect::Before},
        CutCase{"finishingRollbackKilledClosingTheJournal", "restart", "close-journal", Expect::After},
        CutCase{"finishingRollbackFailingToCloseTheJournal", "done", "close-journal eio", Expect::After}),
    LHCaseName());

// The core-package commands cut short: "over" installs 8.3.15 over an installed 8.3.14, "fresh"
// installs it where no 8.3 is, "remove" removes the installed 8.3.14; `recoveryStep` kills the run of
// the engine that puts back what the first run left, in turn. Then two rollbacks leave the old build,
// the new one or none, and installing 8.3.15 works.
enum class Core { Over, Fresh, Remove };
enum class Left { Old, New, None };

struct CoreCutCase {
    const char* name;
    Core command;
    const char* step;
    const char* recoveryStep;
    Left left;
};

class LHCoreEngineCutTest : public LHUpdateEngineRecoveryTest, public ::testing::WithParamInterface<CoreCutCase> {
protected:
    // A core package whose files name its version; bin/php-fpm.data is written in several pieces.
    QStringList install(const QString& version)
    {
        const QString tar = archive("core-" + version + "/core.tar",
                                    {"d bin", "d sbin", "f bin/php #!/bin/sh\necho " + version,
                                     "z bin/php-fpm.data 3000000", "f sbin/php-fpm #!/bin/sh\necho fpm " + version,
                                     "f etc/php.ini ; " + version, "l bin/php-cgi php"});
        QFile file(tar);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        return {"install-core", tar, tar + ".sig", "php-8.3", version, digest};
    }
    // The names in the stack's php folder: its builds and whatever a core command left beside them.
    QStringList phpFolder() const
    {
        return QDir(path("php")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

TEST_P(LHCoreEngineCutTest, TwoRollbacksLeaveTheOldBuildOrTheNewOneAndTheNextInstallWorks)
{
    const CoreCutCase& c = GetParam();
    ASSERT_TRUE(QDir().mkpath(path("php")));
    if (c.command != Core::Fresh) {
        const Run first = run(install("8.3.14"));
        ASSERT_EQ(first.status, 0) << first.output.toStdString();
    }
    const QMap<QString, QString> before = listing();
    const QStringList command = c.command == Core::Remove ? QStringList{"remove-core", "php-8.3"} : install("8.3.15");

    const Run cut = runCutAt(QString::fromLatin1(c.step), command);
    EXPECT_NE(cut.status, 0) << cut.output.toStdString();
    if (c.recoveryStep) {
        const Run recovery = runCutAt(QString::fromLatin1(c.recoveryStep), {"rollback"});
        EXPECT_NE(recovery.status, 0) << recovery.output.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(rollBackTwice());

    switch (c.left) {
    case Left::Old:
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(phpFolder(), QStringList{"8.3"});
        break;
    case Left::New:
        EXPECT_EQ(phpFolder(), QStringList{"8.3"});
        EXPECT_EQ(readAll(path("php/8.3/bin/php")), "#!/bin/sh\necho 8.3.15");
        EXPECT_TRUE(readAll(path("php/8.3/.norba-core")).contains("version=8.3.15\n"));
        break;
    case Left::None:
        EXPECT_EQ(phpFolder(), QStringList{});
        break;
    }
    const Run good = run(install("8.3.15"));
    EXPECT_EQ(good.status, 0) << good.output.toStdString();
    EXPECT_EQ(phpFolder(), QStringList{"8.3"});
    EXPECT_EQ(readAll(path("php/8.3/bin/php")), "#!/bin/sh\necho 8.3.15");
    EXPECT_EQ(readAll(path("php/8.3/bin/php-fpm.data")), QByteArray(3000000, '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHCoreEngineCutTest,
    ::testing::Values(CoreCutCase{"overAfterTheFirstNewFolder", Core::Over, "folder-bin", nullptr, Left::Old},
                      CoreCutCase{"overMidWrite", Core::Over, "write-bin/php-fpm.data", nullptr, Left::Old},
                      CoreCutCase{"overBeforeTheFirstRename", Core::Over, "core-staged", nullptr, Left::Old},
                      CoreCutCase{"overBetweenTheRenames", Core::Over, "core-aside", nullptr, Left::Old},
                      CoreCutCase{"overAfterTheSecondRename", Core::Over, "core-placed", nullptr, Left::New},
                      CoreCutCase{"overIoErrorMidWrite", Core::Over, "write-bin/php eio", nullptr, Left::Old},
                      CoreCutCase{"overRecoveryKilledBeforePuttingTheOldBack", Core::Over, "core-aside",
                                  "core-restore", Left::Old},
                      CoreCutCase{"overRecoveryFailingToPutTheOldBack", Core::Over, "core-aside", "core-restore eio",
                                  Left::Old},
                      CoreCutCase{"freshBeforeTheRename", Core::Fresh, "core-staged", nullptr, Left::None},
                      CoreCutCase{"freshAfterTheRename", Core::Fresh, "core-placed", nullptr, Left::New},
                      CoreCutCase{"removeBeforeTheRename", Core::Remove, "core-remove", nullptr, Left::Old},
                      CoreCutCase{"removeAfterTheRename", Core::Remove, "core-removed", nullptr, Left::None}),
    LHCaseName());

// A stack a kill between the two renames of an earlier engine left with only the new build and the
// replaced one beside the version's place: any command of the engine puts the replaced one back.
TEST_F(LHUpdateEngineRecoveryTest, AnyCommandPutsBackAPhpBuildLeftAside)
{
    const QString update = archive("any/" + kArchive, {kManifest, "f www/a a"});
    for (const QStringList& command : {QStringList{"rollback"}, QStringList{"remove-core", "php-8.4"},
                                       QStringList{"apply", update, update + ".sig"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        QDir(path("php")).removeRecursively();
        ASSERT_TRUE(writeFile(path("php/.8.3.old-41/bin/php"), "the user's PHP"));
        ASSERT_TRUE(
            writeFile(path("php/.8.3.old-41/.norba-core"), "id=php-8.3\nversion=8.3.1\narch=x86_64\nbuilt=x\n"));
        ASSERT_TRUE(writeFile(path("php/.8.3.new-41/bin/php"), "half of the new one"));
        ASSERT_TRUE(writeFile(path("php/.8.4.removed-7/bin/php"), "a removed one"));
        const Run r = run(command);
        EXPECT_EQ(r.status, 0) << r.output.toStdString();
        EXPECT_EQ(readAll(path("php/8.3/bin/php")), "the user's PHP") << r.output.toStdString();
        EXPECT_EQ(QDir(path("php")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"8.3"});
    }
}

// A user's folder removed after the apply was killed, with the file the update had replaced in it: the
// rollback puts back everything else and ends, instead of failing on that file every time it runs.
TEST_F(LHUpdateEngineRecoveryTest, ARollbackEndsWhenTheFolderOfAReplacedFileIsGone)
{
    ASSERT_TRUE(writeFile(path("www/projects/site/index.php"), "the user's page"));
    const QMap<QString, QString> before = listing();
    const QString update = archive("site/" + kArchive, {kManifest, "f www/projects/site/index.php new", "f www/a a"});
    const Run cut = runCutAt(QStringLiteral("apply-2"), {"apply", update, update + ".sig"});
    EXPECT_NE(cut.status, 0) << cut.output.toStdString();
    ASSERT_TRUE(QDir(path("www/projects/site")).removeRecursively());

    ASSERT_NO_FATAL_FAILURE(rollBackTwice());
    QMap<QString, QString> expected = before;
    expected.remove(QStringLiteral("www/projects/site"));
    expected.remove(QStringLiteral("www/projects/site/index.php"));
    EXPECT_EQ(listing(), expected);
    const Run good = apply(update);
    EXPECT_EQ(good.status, 0) << good.output.toStdString();
}

// A kill while the phase file is written leaves its temporary in etc/norba: the next command removes it,
// so that the stack ends as it was.
TEST_F(LHUpdateEngineRecoveryTest, ACutShortWriteOfThePhaseLeavesNothingBehind)
{
    const QMap<QString, QString> before = listing();
    ASSERT_TRUE(writeFile(path("etc/norba/.update-status.new-41"), "verif"));
    const Run r = run({"rollback"});
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    EXPECT_EQ(listing(), before);
}

// What an apply reports when something fails after its files began to change, and what a rollback
// then finds: an error the engine does not expect while writing is undone like any other, and one
// after every file is in place is reported as what it is, not as an unexpected stop.
struct FailureCase {
    const char* name;
    const char* step;
    int status;
    const char* sentence;
    Expect expect;
};

class LHUpdateEngineFailureTest : public LHUpdateEngineRecoveryTest,
                                  public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LHUpdateEngineFailureTest, ReportsWhatIsTrueAndLeavesARollbackToFinish)
{
    const FailureCase& c = GetParam();
    const QMap<QString, QString> before = listing();
    const Run r = runCutAt(QString::fromLatin1(c.step), {"apply", m_rich, m_rich + ".sig"});
    EXPECT_EQ(r.status, c.status) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QString::fromLatin1(c.sentence))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("unexpected error"))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("NORBA_UPDATE_OK"))) << r.output.toStdString();
    ASSERT_NO_FATAL_FAILURE(rollBackTwice());
    if (c.expect == Expect::Before)
        EXPECT_EQ(listing(), before);
    else
        EXPECT_EQ(readAll(path("etc/norba/version")), "9.26.14\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHUpdateEngineFailureTest,
    ::testing::Values(
        FailureCase{"engineFaultWhileWriting", "apply-3 fault", 1,
                    "NORBA_UPDATE_FAILED The update failed while writing its files (RuntimeError: fault injected at "
                    "apply-3); everything was put back as it was.",
                    Expect::Before},
        FailureCase{"ioErrorWhileWriting", "write-www/new/big eio", 1,
                    "NORBA_UPDATE_FAILED The update failed while writing its files ([Errno 5] Input/output error "
                    "(injected at write-www/new/big)); everything was put back as it was.",
                    Expect::Before},
        // The same step fails again as the apply puts the file back: the next rollback does it.
        FailureCase{"ioErrorWhileWritingAndPuttingBack", "write-www/index.html eio", 2,
                    "the update could not be fully undone (www/index.html (Input/output error (injected at "
                    "write-www/index.html))). Run: sudo ",
                    Expect::Before},
        FailureCase{"backupFailing", "backup eio", 3,
                    "NORBA_UPDATE_FAILED The update could not back up the files it replaces (Input/output error "
                    "(injected at backup)); nothing was changed.",
                    Expect::Before},
        FailureCase{"serversNotStartedAfterAnEngineFault", "restart fault", 2,
                    "NORBA_UPDATE_FAILED The update to 9.26.14 is in place, but the servers could not be started "
                    "again (RuntimeError: fault injected at restart). Run: sudo ",
                    Expect::After},
        FailureCase{"journalNotRemoved", "close-journal eio", 2,
                    "NORBA_UPDATE_FAILED The update to 9.26.14 is in place, but the update's journal could not be "
                    "removed (Input/output error (injected at close-journal)). Run: sudo ",
                    Expect::After}),
    LHCaseName());

}  // namespace
