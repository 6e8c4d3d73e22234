// The update-engine driver with a fake administrator-password helper: the apply chain's command
// line, the exclusive flag, the phase watch, the outcome handed over, and the restore offer with its
// result alerts.

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHPrivilege.h"
#include "platform/LHStrings.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/LHUpdateRestore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

using LHTestSupport::writeFile;

namespace {

// Fixture that points LHPaths at a fresh temporary root for each test, so the download folder,
// status file and journal of one test never reach another.
class LHUpdateDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LHPaths::setRootCandidatesForTesting({m_root.path()});
        // The download folder is emptied and recreated, so archives left by an earlier test can
        // never be offered to the chain builder.
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        // The installer's phase interval is shortened for the phase test, which writes each phase
        // and then waits for it to be reported; TearDown sets it back to 0.
        LHUpdateInstaller::setPhaseIntervalForTesting(20);
    }
    void TearDown() override
    {
        // Teardown undoes SetUp in reverse: the interval, then the root candidates, then the
        // folder.
        LHUpdateInstaller::setPhaseIntervalForTesting(0);
        LHPaths::setRootCandidatesForTesting({});
        QDir(folder()).removeRecursively();
    }

    static QString folder() { return LHUpdateDownloader::defaultFolder().toLocalFile(); }
    // Writes a placeholder archive, and optionally its signature, into the download folder and
    // returns its file URL; for "9.26.14" that is folder/9.26.14.update.tar plus
    // folder/9.26.14.update.tar.sig.
    static QUrl download(const QString& version, bool withSignature = true)
    {
        const QString archive = folder() + QLatin1Char('/') + version + QStringLiteral(".update.tar");
        writeFile(archive, "tar");
        if (withSignature)
            writeFile(archive + QStringLiteral(".sig"), "sig");
        return QUrl::fromLocalFile(archive);
    }
    // The engine path under the temporary root, shell-quoted in the same way the chain quotes it,
    // so expected command lines can be built from it.
    QString engine() const { return LHShellQuote(m_root.path() + QStringLiteral("/bin/norba-update")); }

    // The values a completion handed over, plus whether the exclusive flag was still set while the
    // completion ran.
    struct Outcome {
        int code = -1;
        QString message;
        bool flagHeldAtCompletion = false;
    };
    // Starts an install, checks that the completion did not run inline, and waits up to 60000 for
    // it; the result is empty if the wait ran out, which is why callers assert on it.
    std::optional<Outcome> install(LHUpdateInstaller& installer, const QList<QUrl>& archives, QStringList* phases = nullptr)
    {
        std::optional<Outcome> result;
        installer.install(
            archives, [phases](const QString& phase) { if (phases) phases->append(phase); },
            [&result](int code, const QString& message) {
                // isRunning is read inside the completion, so a true value means the flag was
                // cleared only after the caller was told.
                result = Outcome{code, message, LHUpdateInstaller::isRunning()};
            });
        // If install finished synchronously, result would already be set here and callers could
        // not rely on install returning first.
        EXPECT_FALSE(result.has_value()) << "the completion always comes later";
        LHTestSupport::waitUntil([&] { return result.has_value(); }, 60000);
        return result;
    }

    QTemporaryDir m_root;
};

// Only signed archives that lie directly in the download folder, are named version.update.tar and
// are each listed once may become a chain; every other list gives a null command.
TEST_F(LHUpdateDriverTest, BuildsTheChainOnlyFromSignedArchivesOfTheDownloadFolder)
{
    const QUrl a = download(QStringLiteral("9.26.14"));
    const QUrl b = download(QStringLiteral("9.27.0"));
    const QString real = folder();
    // Expected fragment for one archive: a start marker, then the engine's apply on the archive
    // and its signature, then a done marker, each step joined by &&.
    const auto piece = [&](const QString& v) {
        const QString archive = LHShellQuote(real + QLatin1Char('/') + v + QStringLiteral(".update.tar"));
        return QStringLiteral("printf 'NORBA_UPDATE_ARCHIVE_START %s\\n' '%1' && %2 apply %3 %4 && "
                              "printf '\\nNORBA_UPDATE_ARCHIVE_DONE %s\\n' '%1'")
            .arg(v, engine(), archive, LHShellQuote(real + QLatin1Char('/') + v + QStringLiteral(".update.tar.sig")));
    };
    // With two archives the fragments are joined by &&, so a failing apply stops the chain, and ";
    // exit $?" passes the last status out.
    EXPECT_EQ(LHUpdateInstaller::shellCommandForArchives({a, b}),
              piece(QStringLiteral("9.26.14")) + QStringLiteral(" && ") + piece(QStringLiteral("9.27.0")) +
                  QStringLiteral("; exit $?"));

    QTemporaryDir elsewhere;
    writeFile(elsewhere.filePath(QStringLiteral("9.28.0.update.tar")), "tar");
    writeFile(elsewhere.filePath(QStringLiteral("9.28.0.update.tar.sig")), "sig");
    // A symlinked directory inside the download folder, leading to signed archives kept outside
    // it.
    ASSERT_TRUE(QFile::link(elsewhere.path(), real + QStringLiteral("/via-link")));
    const QUrl noSignature = download(QStringLiteral("9.29.0"), false);
    // An archive whose .sig is a symlink to a signature kept outside the folder.
    const QUrl linkedSignature = download(QStringLiteral("9.30.0"), false);
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("9.28.0.update.tar.sig")),
                            linkedSignature.toLocalFile() + QStringLiteral(".sig")));
    // Signed, but its version part "9.27.0-beta" is not a plain version.
    writeFile(real + QStringLiteral("/9.27.0-beta.update.tar"), "tar");
    writeFile(real + QStringLiteral("/9.27.0-beta.update.tar.sig"), "sig");
    // Refused in order: an empty list, a duplicate, the wrong suffix, an archive outside the
    // folder, one reached through the symlinked directory, one without a signature, one with a
    // linked signature, the beta name, and a remote URL.
    const QList<QList<QUrl>> refused = {
        {},
        {a, a},
        {QUrl::fromLocalFile(real + QStringLiteral("/9.26.14.tar"))},
        {QUrl::fromLocalFile(elsewhere.filePath(QStringLiteral("9.28.0.update.tar")))},
        {QUrl::fromLocalFile(real + QStringLiteral("/via-link/9.28.0.update.tar"))},
        {a, noSignature},
        {linkedSignature},
        {QUrl::fromLocalFile(real + QStringLiteral("/9.27.0-beta.update.tar"))},
        {QUrl(QStringLiteral("https://example.org/9.26.14.update.tar"))},
    };
    for (const QList<QUrl>& archives : refused)
        EXPECT_TRUE(LHUpdateInstaller::shellCommandForArchives(archives).isNull()) << archives.size();
}

TEST_F(LHUpdateDriverTest, WrapsEveryEngineCommand)
{
    // The chain runs in a subshell with stderr merged into stdout; its status is printed on its
    // own marker line, and the outer shell always exits 0.
    EXPECT_EQ(LHUpdateInstaller::wrappedCommandFor(QStringLiteral("x; exit $?")),
              QStringLiteral("( x; exit $? ) 2>&1; printf '\\nNORBA_UPDATE_EXIT %s\\n' \"$?\"; exit 0"));
    // Run for real: the status of the inner command comes out on its own line, and the line exits 0.
    const LHTaskResult r = LHTaskRunner::run(QStringLiteral("/bin/sh"),
                                             {QStringLiteral("-c"), LHUpdateInstaller::wrappedCommandFor(QStringLiteral("echo hi >&2; exit 7"))});
    // Traced: "hi" goes to stderr and is merged, the inner exit 7 is printed as "NORBA_UPDATE_EXIT
    // 7", and the shell itself reports 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, QStringLiteral("hi\n\nNORBA_UPDATE_EXIT 7\n"));
}

TEST_F(LHUpdateDriverTest, OneUpdateOperationAtATime)
{
    // The fake helper records each command line it is asked to run, so the test can show nothing
    // ran.
    LHFakePrivilege fake;
    ASSERT_TRUE(LHUpdateInstaller::beginExclusiveOperation());
    EXPECT_FALSE(LHUpdateInstaller::beginExclusiveOperation());
    bool offThread = true;
    // A second thread cannot take the flag, and its end call does not clear it while the flag
    // belongs to this thread.
    std::thread([&] { offThread = LHUpdateInstaller::beginExclusiveOperation(); LHUpdateInstaller::endExclusiveOperation(); }).join();
    EXPECT_FALSE(offThread);
    EXPECT_TRUE(LHUpdateInstaller::isRunning()) << "another thread cannot clear the flag";

    LHUpdateInstaller installer;
    // With the flag held, install completes with code 3 and the busy sentence instead of running
    // anything.
    const auto busy = install(installer, {download(QStringLiteral("9.26.14"))});
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->code, 3);
    EXPECT_EQ(busy->message, QStringLiteral("Another update operation is in progress."));
    std::optional<int> restore;
    // The restore is refused with code 8 while the flag is held.
    LHUpdateInstaller::restoreWithCompletion([&](int code, const QString&, const QString&) { restore = code; });
    LHTestSupport::waitUntil([&] { return restore.has_value(); });
    EXPECT_EQ(restore, 8);
    EXPECT_TRUE(fake.lines().isEmpty()) << "nothing ran while the flag was held";
    // Only the thread that took the flag clears it here.
    LHUpdateInstaller::endExclusiveOperation();
    EXPECT_FALSE(LHUpdateInstaller::isRunning());

    // An archive outside the download folder is refused as invalid with code 3, still without
    // running a command.
    const auto invalid = install(installer, {QUrl::fromLocalFile(QStringLiteral("/tmp/9.26.14.update.tar"))});
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->code, 3);
    EXPECT_EQ(invalid->message, QStringLiteral("The downloaded update files are not valid. Download the update again."));
    EXPECT_TRUE(fake.lines().isEmpty());
}

// The status file is polled while the chain runs; each phase is reported once, in order, and the
// final outcome is handed over after the flag is cleared.
TEST_F(LHUpdateDriverTest, ReportsEachPhaseOnceAndHandsOverTheOutcome)
{
    const QString status = LHPaths::updateStatusPath();
    // A "done" already present before the install must not be reported as a phase of this run.
    ASSERT_TRUE(writeFile(status, "done\n"));  // left by an earlier run: never reported
    std::atomic<int> reported{0};
    std::mutex mutex;
    QStringList phases;
    QStringList lines;
    // The runner stands in for the privileged helper and plays the engine: it writes phases to the
    // status file, then returns the chain's marker output.
    LHPrivilege::setRunnerForTesting([&](const QString& line, const QStringList&) {
        {
            std::lock_guard lock(mutex);
            lines.append(line);
        }
        // The engine writes its phases; each is replaced whole, as the engine does.
        const auto write = [&](const char* word, int waitFor) {
            QFile::remove(status);
            writeFile(status, QByteArray(word) + "\n");
            for (int i = 0; i < 3000 && waitFor > 0 && reported.load() < waitFor; ++i)
                QThread::msleep(5);
        };
        write("verify", 1);
        write("backup", 2);
        write("apply", 3);
        // "apply" is written a second time; the expected list holds it once, so an unchanged phase
        // must not be reported again.
        write("apply", 0);
        write("restart", 4);
        write("done", 0);  // the last one is caught by the final tick
        LHPrivilegeResult r;
        // Marker output for one successful archive, with exit status 0 from the wrapper.
        r.output = "NORBA_UPDATE_ARCHIVE_START 9.26.14\nNORBA_UPDATE_OK 9.26.14\n\nNORBA_UPDATE_ARCHIVE_DONE 9.26.14\n"
                   "\nNORBA_UPDATE_EXIT 0\n";
        return r;
    });
    LHUpdateInstaller installer;
    const QUrl archive = download(QStringLiteral("9.26.14"));
    std::optional<Outcome> result;
    // install is called directly here because the phase callback must also count reports for the
    // fake engine to wait on.
    installer.install(
        {archive}, [&](const QString& phase) { phases.append(phase); ++reported; },
        [&](int code, const QString& message) { result = Outcome{code, message, LHUpdateInstaller::isRunning()}; });
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return result.has_value(); }, 60000));
    // The test runner is removed before the checks, so a failed ASSERT cannot leave it set for
    // later tests.
    LHPrivilege::setRunnerForTesting({});
    EXPECT_EQ(result->code, 0);
    EXPECT_FALSE(result->flagHeldAtCompletion);
    EXPECT_EQ(result->message, QString());
    EXPECT_EQ(phases, QStringList({"verify", "backup", "apply", "restart", "done"}));
    EXPECT_EQ(installer.appliedVersion(), QStringLiteral("9.26.14"));
    // A successful change of the stack removes the downloaded archive.
    EXPECT_FALSE(QFile::exists(archive.toLocalFile())) << "the downloads are removed once the stack changed";
    // The whole chain goes through the helper as one wrapped command line.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("NORBA_UPDATE_EXIT"))) << "the chain runs inside the wrapper";
}

// Status 2 with the update in place: the sentence handed over says so, alone or after the chain's
// completed updates, and never that the update could not be undone.
TEST_F(LHUpdateDriverTest, AnUpdateInPlaceThatNeedsAttentionIsReportedAsInPlace)
{
    const QByteArray inPlace = "The update to 9.26.15 is in place, but the update's journal could not be removed "
                               "(Input/output error). Run: sudo /srv/stack/bin/norba-update rollback";
    const struct {
        QStringList versions;
        QByteArray output;
        QString message;
        QString applied;
    } cases[] = {
        {{"9.26.15"}, "NORBA_UPDATE_ARCHIVE_START 9.26.15\nNORBA_UPDATE_FAILED " + inPlace + "\n\nNORBA_UPDATE_EXIT 2\n",
         QString::fromUtf8(inPlace), QString()},
        {{"9.26.14", "9.26.15"},
         "NORBA_UPDATE_ARCHIVE_START 9.26.14\nNORBA_UPDATE_OK 9.26.14\n\nNORBA_UPDATE_ARCHIVE_DONE 9.26.14\n"
         "NORBA_UPDATE_ARCHIVE_START 9.26.15\nNORBA_UPDATE_FAILED " + inPlace + "\n\nNORBA_UPDATE_EXIT 2\n",
         QStringLiteral("Updated to 9.26.14; the update to 9.26.15 needs attention: ") + QString::fromUtf8(inPlace),
         QStringLiteral("9.26.14")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.versions.join(QLatin1Char(' ')).toStdString());
        LHFakePrivilege fake;
        // The fake reports that the command ran and returns this marker output.
        fake.answer(LHFakePrivilege::Answer::Ran, c.output);
        QList<QUrl> archives;
        for (const QString& version : c.versions)
            archives << download(version);
        LHUpdateInstaller installer;
        const auto result = install(installer, archives);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code, 2);
        EXPECT_EQ(result->message, c.message);
        EXPECT_FALSE(result->message.contains(QStringLiteral("could not be fully undone")));
        EXPECT_EQ(installer.appliedVersion(), c.applied);
    }
}

// A dismissed password dialog gives code 4, clears the flag before the completion, applies nothing
// and keeps the downloads.
TEST_F(LHUpdateDriverTest, ADismissedPasswordDialogChangesNothing)
{
    LHFakePrivilege fake;
    fake.answer(LHFakePrivilege::Answer::Cancelled);
    LHUpdateInstaller installer;
    const QUrl archive = download(QStringLiteral("9.26.14"));
    const auto result = install(installer, {archive});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, 4);
    EXPECT_FALSE(result->flagHeldAtCompletion) << "the flag is cleared before the completion";
    EXPECT_TRUE(installer.appliedVersion().isNull());
    EXPECT_TRUE(QFile::exists(archive.toLocalFile())) << "the downloads stay for the next try";
}

// The real privileged runner, with a stand-in pkexec that refuses before the root shell starts, or
// with no helper at all: nothing ran, so the update is "not updated" and the restore "not started".
TEST_F(LHUpdateDriverTest, AHelperThatNeverStartedTheRootShellChangedNothing)
{
    // A script named pkexec that prints an authorization error and exits 127 without running
    // anything.
    QTemporaryDir helper;
    const QString refusing = helper.filePath(QStringLiteral("pkexec"));
    ASSERT_TRUE(writeFile(refusing, "#!/bin/sh\necho 'Error executing command as another user: Not authorized' >&2\nexit 127\n"));
    // The script needs the execute bit for the runner to start it.
    ASSERT_EQ(::chmod(QFile::encodeName(refusing).constData(), 0755), 0);
    for (const QString& standIn : {refusing, helper.filePath(QStringLiteral("missing"))}) {
        SCOPED_TRACE(standIn.toStdString());
        LHPrivilege::setPkexecForTesting(standIn);
        LHUpdateInstaller installer;
        const QUrl archive = download(QStringLiteral("9.26.14"));
        const auto result = install(installer, {archive});
        std::optional<int> restore;
        QString restoreMessage;
        LHUpdateInstaller::restoreWithCompletion([&](int code, const QString&, const QString& message) {
            restore = code;
            restoreMessage = message;
        });
        LHTestSupport::waitUntil([&] { return restore.has_value(); }, 60000);
        // The pkexec override is cleared before the assertions, so a failed ASSERT cannot carry it
        // into later tests.
        LHPrivilege::setPkexecForTesting({});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code, 3) << result->message.toStdString();
        EXPECT_TRUE(result->message.startsWith(QStringLiteral("The update could not start: "))) << result->message.toStdString();
        EXPECT_TRUE(QFile::exists(archive.toLocalFile())) << "the downloads stay for the next try";
        EXPECT_EQ(restore, 5) << restoreMessage.toStdString();
        EXPECT_TRUE(restoreMessage.startsWith(QStringLiteral("The restore could not start: "))) << restoreMessage.toStdString();
        EXPECT_FALSE(LHUpdateInstaller::isRunning());
    }
}

// The restore offer on the shared guard, with sheets a test answers.
class LHRestoreOfferTest : public LHUpdateDriverTest {
protected:
    // The shared guard is reset and its sheets are captured instead of shown: each sheet's content
    // is kept and its completion held until a test answers it.
    void SetUp() override
    {
        LHUpdateDriverTest::SetUp();
        m_guard.resetForTesting();
        m_guard.setSheetRunner([this](const LHAlertContent& content, std::function<void(int)> done) {
            m_sheets.append(content);
            m_done = std::move(done);
        });
        m_guard.setRelaunch([this] { ++m_relaunches; });
        // Diagnostic lines are collected so a test can check what was logged.
        LHSetDiagnosticSinkForTesting([this](const QString& line) { m_log.append(line); });
    }
    void TearDown() override
    {
        // A sheet still waiting is answered with button 1, so no completion is left pending on the
        // shared guard after the test.
        if (m_done)
            m_done(1);
        m_guard.setSheetRunner({});
        m_guard.setRelaunch({});
        LHSetDiagnosticSinkForTesting({});
        LHUpdateDriverTest::TearDown();
        // The guard is reset again after the base teardown has removed the folder and the test
        // paths.
        m_guard.resetForTesting();
    }
    void interrupt()
    {
        // Writing the from and to files makes the update journal present, which the guard treats
        // as an interrupted update.
        writeFile(LHPaths::updateJournalPath() + QStringLiteral("/from"), "9.26.12\n");
        writeFile(LHPaths::updateJournalPath() + QStringLiteral("/to"), "9.26.13\n");
    }
    void answer(int button)
    {
        // The completion is moved out before it is called, so a sheet it presents can store a new
        // completion without overwriting the one still running.
        auto done = std::move(m_done);
        m_done = nullptr;
        done(button);
    }

    LHUpdateRestore& m_guard = LHUpdateRestore::shared();
    QList<LHAlertContent> m_sheets;
    std::function<void(int)> m_done;
    int m_relaunches = 0;
    QStringList m_log;
};

// Shorthand for a localized string by its Latin-1 key.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

TEST_F(LHRestoreOfferTest, RestoreRunsTheRollbackShowsTheResultAndRelaunches)
{
    LHFakePrivilege fake;
    fake.answer(LHFakePrivilege::Answer::Ran, "NORBA_UPDATE_OK rolled back to 9.26.12\n\nNORBA_UPDATE_EXIT 0\n");
    interrupt();
    // An interrupted journal refuses the start and presents the offer sheet, whose first button is
    // restore.
    EXPECT_TRUE(m_guard.refuseStartIfInterrupted());
    ASSERT_EQ(m_sheets.size(), 1);
    EXPECT_EQ(m_sheets[0].buttons.first(), L("update.interrupted.restore"));
    // Button 0 starts the rollback.
    answer(0);
    EXPECT_TRUE(m_guard.restoring());
    EXPECT_TRUE(m_guard.refuseStartIfInterrupted()) << "starts are refused while it runs";
    EXPECT_EQ(m_sheets.size(), 1) << "silently";
    // The engine puts the stack back meanwhile.
    QDir(LHPaths::updateJournalPath()).removeRecursively();
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return m_sheets.size() == 2; }, 60000));
    ASSERT_EQ(fake.lines().size(), 1);
    // The rollback runs through the same exit-status wrapper as the apply chain.
    EXPECT_TRUE(fake.lines()[0].contains(QStringLiteral("rollback; exit $?")));
    const LHAlertContent& result = m_sheets[1];
    // The version in the title is taken from the engine's "rolled back to 9.26.12" line.
    EXPECT_EQ(result.title, LHLocalizedFormat(QStringLiteral("update.interrupted.result.rolledBack"), {QStringLiteral("9.26.12")}));
    EXPECT_EQ(result.informativeText, L("update.interrupted.result.restart"));
    EXPECT_EQ(result.buttons, QStringList{L("update.feature.restartNow")});
    EXPECT_EQ(result.style, LHAlertContent::Style::Informational);
    EXPECT_EQ(m_relaunches, 0);
    // Only the restart button of the result sheet relaunches, and the journal is gone afterwards.
    answer(0);
    EXPECT_EQ(m_relaunches, 1);
    EXPECT_TRUE(m_guard.interrupted().isNull());
    EXPECT_FALSE(m_guard.alertOnScreen());
    ASSERT_FALSE(m_log.isEmpty());
    // The last diagnostic line carries the restore's code and the engine's output.
    EXPECT_TRUE(m_log.last().startsWith(QStringLiteral("NORBA: ripristino dell'aggiornamento interrotto, esito 0: NORBA_UPDATE_OK rolled back to 9.26.12")))
        << m_log.last().toStdString();
}

TEST_F(LHRestoreOfferTest, ACancelledPasswordDialogShowsNothingAndTheOfferReturns)
{
    LHFakePrivilege fake;
    fake.answer(LHFakePrivilege::Answer::Cancelled);
    interrupt();
    m_guard.presentOffer();
    answer(0);
    // A cancelled dialog ends the restore without a result sheet; the offer is presented again at
    // the next refused start.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return !m_guard.restoring(); }, 60000));
    EXPECT_EQ(m_sheets.size(), 1) << "no result alert for a dismissed dialog";
    EXPECT_TRUE(m_guard.refuseStartIfInterrupted());
    EXPECT_EQ(m_sheets.size(), 2) << "the offer comes back at the next refusal";
}

// One result row: the code and message given to restoreFinished, whether the journal is still
// there, the expected title and button keys, the exact text, and whether the sheet relaunches and
// is informational.
struct ResultCase {
    const char* name;
    int code;
    bool journalLeft;
    const char* message;
    const char* title;       // key
    QString text;            // exact informative text
    const char* button;      // key
    bool relaunches;
    bool informational;
};

class LHRestoreResultTest : public LHRestoreOfferTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(LHRestoreResultTest, ShowsTheResultForItsOutcome)
{
    const ResultCase& c = GetParam();
    // A journal still present marks a restore that did not finish putting the stack back.
    if (c.journalLeft)
        interrupt();
    // restoreFinished is called directly, so each outcome is checked without running a command.
    m_guard.restoreFinished(c.code, QStringLiteral("9.26.12"), QString::fromUtf8(c.message));
    ASSERT_EQ(m_sheets.size(), 1);
    const LHAlertContent& shown = m_sheets[0];
    // Only the title's part before its first % is compared, since the title may have a value
    // filled in; for "Put back %1" that part is "Put back ".
    EXPECT_TRUE(shown.title.startsWith(L(c.title).section(QLatin1Char('%'), 0, 0))) << shown.title.toStdString();
    EXPECT_EQ(shown.informativeText, c.text);
    EXPECT_EQ(shown.buttons, QStringList{L(c.button)});
    EXPECT_EQ(shown.style == LHAlertContent::Style::Informational, c.informational);
    answer(0);
    EXPECT_EQ(m_relaunches, c.relaunches ? 1 : 0);
}

const char* const kServiceDown = "The files were put back, but MySQL did not start again.";

// Code 4 without a journal names the service from the engine's sentence, or a generic service when
// none is found; code 4 with the journal left is a failure that shows the message and detail and
// does not relaunch. An unlisted code such as 42 falls back to the unknown title.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHRestoreResultTest,
    ::testing::Values(
        ResultCase{"serviceDown", 4, false, kServiceDown, "update.interrupted.result.putBack",
                   LHLocalizedFormat(QStringLiteral("update.interrupted.result.serviceDown"), {QStringLiteral("MySQL")}) +
                       QStringLiteral("\n\n") + L("update.interrupted.result.restart"),
                   "update.feature.restartNow", true, true},
        ResultCase{"serviceUnnamed", 4, false, "Something else happened.", "update.interrupted.result.putBack",
                   LHLocalizedFormat(QStringLiteral("update.interrupted.result.serviceDown"),
                                     {L("update.interrupted.result.aService")}) +
                       QStringLiteral("\n\n") + L("update.interrupted.result.restart"),
                   "update.feature.restartNow", true, true},
        ResultCase{"notCompleted", 4, true, kServiceDown, "update.interrupted.result.failed",
                   QString::fromUtf8(kServiceDown) + QStringLiteral("\n\n") + L("update.interrupted.result.failed.detail"),
                   "btn.ok", false, false},
        ResultCase{"nothing", 2, false, "", "update.interrupted.result.nothing", QString(), "btn.ok", false, true},
        ResultCase{"stale", 3, false, "", "update.interrupted.result.stale", L("update.interrupted.result.restart"),
                   "update.feature.restartNow", true, true},
        ResultCase{"completed", 1, false, "", "update.interrupted.result.completed",
                   L("update.interrupted.result.restart"), "update.feature.restartNow", true, true},
        ResultCase{"refused", 5, true, "No.", "update.interrupted.result.notStarted",
                   QStringLiteral("No.\n\n") + L("update.interrupted.result.notStarted.detail"), "btn.ok", false, false},
        ResultCase{"busy", 8, true, "Another update operation is in progress.", "update.interrupted.result.busy",
                   QString(), "btn.ok", false, false},
        ResultCase{"outOfRange", 42, true, "", "update.interrupted.result.unknown",
                   QStringLiteral("\n\n") + L("update.interrupted.result.failed.detail"), "btn.ok", false, false}),
    LHCaseName());

TEST(LHRestoreServiceName, FoundOnlyInTheEnginesWording)
{
    // Only the engine's "… but X did not start again." wording yields a name, here "Apache and
    // MySQL"; any other sentence or an empty one gives a null string.
    EXPECT_EQ(LHUpdateRestore::serviceThatDidNotStart(QStringLiteral("x but Apache and MySQL did not start again.")),
              QStringLiteral("Apache and MySQL"));
    EXPECT_TRUE(LHUpdateRestore::serviceThatDidNotStart(QStringLiteral("MySQL failed to start")).isNull());
    EXPECT_TRUE(LHUpdateRestore::serviceThatDidNotStart(QString()).isNull());
}

}  // namespace
