/*
 * Tests the core-package installer in two layers. The first part calls the static helpers that
 * turn an engine run's status, cancel flag and output into an LHCoreResult, and that build the
 * root shell commands, with no I/O at all. The rest runs LHCoreInstaller against the
 * LHCoreTestSite fixture. Its m_server serves the list and archives, answerRoot queues the root
 * runner's replies and rootCommands reads back what was run. Each asynchronous call fills a shared
 * Run record through its callbacks, and the tests poll that record with waitUntil.
 */
#include "LHCoreTestSite.h"

#include "foundation/LHPaths.h"
#include "platform/LHDispatch.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "stack/actions/LHPhpChoice.h"
#include "testmain/TestSupport.h"
#include "updates/core/LHCoreInstaller.h"
#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateFiles.h"
#include "updates/stack/LHUpdateInstaller.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using LHTestSupport::waitUntil;
using LHTestSupport::writeFile;

namespace {

// Milliseconds allowed for each waitUntil. A completion that never arrives fails the wait instead
// of hanging the run.
constexpr int kWait = 30000;

// ---- the engine's output ----------------------------------------------------------------------

struct OutputCase {
    const char* name;
    bool install;
    int status;
    bool cancelled;
    QString output;
    qint64 outcome;
};

TEST(LHCoreOutputTest, OutcomesOfEngineRuns)
{
    // An install succeeds only with exit 0 and exactly this marker for php-8.3 8.3.14 at the start
    // of a line. Any failure line, any foreign success or removal marker, or a marker after a
    // blank makes the outcome 3.
    const QString ok = QStringLiteral("NORBA_CORE_OK php-8.3 8.3.14");
    const QString removed = QStringLiteral("NORBA_CORE_REMOVED php-8.3");
    const QString failed = QStringLiteral("NORBA_CORE_FAILED The archive is damaged.");
    // Cases built with LHEngineOutput carry an exit line, and the last exit line counts. Exit 1
    // and exit 3 without success give 1 and 2, while exit 2 gives 3. With no exit line, a cancel
    // flag or a cancel text gives 4, and a not-started runner with status 127 gives 2. Once any
    // engine marker has appeared, those same texts give 3 instead. Lines ending in CR LF are read
    // normally. An exit line followed by other text does not count as an exit line.
    const QList<OutputCase> cases{
        {"install done", true, 0, false, LHEngineOutput(ok, 0), 0},
        {"install done and a failure line", true, 0, false, LHEngineOutput(ok + "\n" + failed, 0), 3},
        {"exit 0 without success", true, 0, false, LHEngineOutput("working", 0), 3},
        {"success for another version", true, 0, false, LHEngineOutput("NORBA_CORE_OK php-8.3 8.3.13", 0), 3},
        {"two success lines, one foreign", true, 0, false, LHEngineOutput(ok + "\nNORBA_CORE_OK php-8.2 8.2.1", 0), 3},
        {"removal line during an install", true, 0, false, LHEngineOutput(ok + "\n" + removed, 0), 3},
        {"exit 1 without success", true, 0, false, LHEngineOutput(failed, 1), 1},
        {"exit 3 without success", true, 0, false, LHEngineOutput(failed, 3), 2},
        {"exit 2", true, 0, false, LHEngineOutput(failed, 2), 3},
        {"exit 1 with success", true, 0, false, LHEngineOutput(ok, 1), 3},
        {"exit 3 with success", true, 0, false, LHEngineOutput(ok, 3), 3},
        {"no exit line, status 0", true, 0, false, ok, 3},
        {"no exit line, dismissed dialog", true, 1, true, QString(), 4},
        {"no exit line, dialog text", true, 1, false, QStringLiteral("execution error: User canceled. (-128)"), 4},
        {"no exit line, other failure", true, 1, false, QStringLiteral("not authorized"), 3},
        {"root shell refused", true, 127, false,
         QStringLiteral("Not authorized.\nexecution error: not started (-60005)\n"), 2},
        {"helper not launched", false, -1, false, QStringLiteral("No such file or directory"), 2},
        {"not-started form after a marker", true, 127, false,
         QStringLiteral("NORBA_CORE_NOTE x\nexecution error: not started (-60005)"), 3},
        {"no exit line, marker and cancel text", true, 1, true, QStringLiteral("NORBA_CORE_NOTE x\nUser canceled"), 3},
        {"marker not at line start", true, 0, false, LHEngineOutput(" " + ok, 0), 3},
        {"exit line with trailing text", true, 1, true, QStringLiteral("NORBA_UPDATE_EXIT 0 later"), 3},
        {"later exit line wins", true, 0, false, LHEngineOutput(ok + "\nNORBA_UPDATE_EXIT 1", 0), 0},
        {"CR LF lines", true, 0, false, QStringLiteral("NORBA_CORE_OK php-8.3 8.3.14\r\nNORBA_UPDATE_EXIT 0\r\n"), 0},
        {"removal done", false, 0, false, LHEngineOutput(removed, 0), 0},
        {"removal with an install line", false, 0, false, LHEngineOutput(removed + "\n" + ok, 0), 3},
        {"removal of another package", false, 0, false, LHEngineOutput("NORBA_CORE_REMOVED php-8.2", 0), 3},
        {"removal refused", false, 0, false, LHEngineOutput("NORBA_CORE_FAILED in use", 3), 2},
    };
    for (const OutputCase& c : cases) {
        const LHCoreResult result = c.install
            ? LHCoreInstaller::installResultForStatus(c.status, c.cancelled, c.output, "php-8.3", "8.3.14")
            : LHCoreInstaller::removeResultForStatus(c.status, c.cancelled, c.output, "php-8.3");
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        // The result carries the identifier it was asked about, whatever the outcome.
        EXPECT_EQ(result.identifier, QStringLiteral("php-8.3")) << c.name;
    }
}

TEST(LHCoreOutputTest, ARootShellThatNeverStartedGivesTheRunnersWords)
{
    const LHCoreResult result = LHCoreInstaller::installResultForStatus(
        127, false, QStringLiteral("Not authorized to run this.\nexecution error: not started (-60005)\n"), "php-8.3",
        "8.3.14");
    EXPECT_EQ(result.outcome, LHCoreResult::Refused);
    // The runner's lines are joined with single spaces and the trailing newline is dropped.
    EXPECT_EQ(result.engineMessage, QStringLiteral("Not authorized to run this. execution error: not started (-60005)"));
}

TEST(LHCoreOutputTest, NotesAndFailureText)
{
    const LHCoreResult result = LHCoreInstaller::installResultForStatus(
        0, false,
        LHEngineOutput("NORBA_CORE_NOTE old-kept   /x/y  \nNORBA_CORE_NOTE stale-lock\nNORBA_CORE_NOTE \n"
                       "NORBA_CORE_FAILED first\nNORBA_CORE_FAILED \tsecond \nNORBA_CORE_NOTE leftover a b",
                       1),
        "php-8.3", "8.3.14");
    // Exit 1 without a success marker gives 1. Of the two failure lines the last counts, trimmed
    // of its tab and spaces.
    EXPECT_EQ(result.outcome, 1);
    EXPECT_EQ(result.engineMessage, QStringLiteral("second"));
    // Each note splits at its first run of blanks into a kind and a trimmed rest. An empty note
    // line is dropped, and a kind alone gets an empty rest. Notes are kept even though the run
    // failed.
    const QList<LHCoreNote> expected{{"old-kept", "/x/y"}, {"stale-lock", ""}, {"leftover", "a b"}};
    EXPECT_EQ(result.notes, expected);
    EXPECT_EQ(result.version, QStringLiteral("8.3.14"));
    // A removal result carries no version.
    EXPECT_TRUE(LHCoreInstaller::removeResultForStatus(0, false, {}, "php-8.3").version.isNull());
}

TEST(LHCoreOutputTest, CommandLines)
{
    const QString sha(64, QLatin1Char('a'));
    // Every argument is single-quoted, and an embedded quote becomes '\'' so that a'b.core.tar
    // stays one argument. The shell then exits with the engine's status.
    EXPECT_EQ(LHCoreInstaller::installCommandWithEngine("/s t/bin/norba-update", "/c/a'b.core.tar", "/c/x.sig",
                                                        "php-8.3", "8.3.14", sha),
              QStringLiteral("'/s t/bin/norba-update' install-core '/c/a'\\''b.core.tar' '/c/x.sig' 'php-8.3' '8.3.14' '") +
                  sha + QStringLiteral("'; exit $?"));
    // A null command comes back for a relative engine path, an empty archive path, a version
    // outside the identifier's 8.3 line, or an upper-case digest.
    EXPECT_TRUE(LHCoreInstaller::installCommandWithEngine("bin/norba-update", "/a", "/b", "php-8.3", "8.3.1", sha).isNull());
    EXPECT_TRUE(LHCoreInstaller::installCommandWithEngine("/e", "", "/b", "php-8.3", "8.3.1", sha).isNull());
    EXPECT_TRUE(LHCoreInstaller::installCommandWithEngine("/e", "/a", "/b", "php-8.3", "8.2.1", sha).isNull());
    EXPECT_TRUE(LHCoreInstaller::installCommandWithEngine("/e", "/a", "/b", "php-8.3", "8.3.1", sha.toUpper()).isNull());
    EXPECT_EQ(LHCoreInstaller::removeCommandWithEngine("/e", "php-8.3"), QStringLiteral("'/e' remove-core 'php-8.3'; exit $?"));
    // An identifier that carries shell text is refused, not quoted.
    EXPECT_TRUE(LHCoreInstaller::removeCommandWithEngine("/e", "php-8.3; rm -rf /").isNull());
    // The wrapper merges stderr into stdout, prints the exit line on a fresh line and always exits
    // 0. The engine's status is therefore read from the output, not from the shell.
    EXPECT_EQ(LHUpdateInstaller::wrappedCommandFor("x"),
              QStringLiteral("( x ) 2>&1; printf '\\nNORBA_UPDATE_EXIT %s\\n' \"$?\"; exit 0"));
}

// ---- preflight --------------------------------------------------------------------------------

class LHCoreInstallerTest : public LHCoreTestSite {
protected:
    // Held through shared_ptr by both the callbacks and the test, so it stays alive however late
    // the callbacks run.
    struct Run {
        bool done = false;
        LHCoreResult result;
        QList<qint64> phases;
        QList<QPair<qint64, qint64>> progress;
    };

    std::shared_ptr<Run> install(LHCoreInstaller& installer, const LHCoreEntryPtr& entry)
    {
        auto run = std::make_shared<Run>();
        installer.installEntry(
            entry, [run](qint64 got, qint64 total) { run->progress.append({got, total}); },
            [run](qint64 phase) { run->phases.append(phase); },
            [run](const LHCoreResult& result) {
                EXPECT_FALSE(run->done) << "a second completion";
                run->done = true;
                run->result = result;
            });
        return run;
    }

    std::shared_ptr<Run> remove(LHCoreInstaller& installer, const QString& identifier)
    {
        auto run = std::make_shared<Run>();
        installer.removeIdentifier(identifier, [run](qint64 phase) { run->phases.append(phase); },
                                   [run](const LHCoreResult& result) {
                                       run->done = true;
                                       run->result = result;
                                   });
        return run;
    }

    // The first entry of the list the fixture serves, or null when the fetch fails or the list is
    // empty.
    LHCoreEntryPtr entry()
    {
        const LHCoreListPtr list = fetchList();
        return list && !list->entries.isEmpty() ? list->entries.first() : nullptr;
    }

    // Hidden and system files are counted too, so the emptiness checks miss no file left behind.
    QStringList downloadedFiles() const
    {
        return QDir(downloads()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    void writeHosts(const QString& text) const
    {
        ASSERT_TRUE(writeFile(LHPaths::root(QStringLiteral("etc/extra/httpd-vhosts.conf")), text.toUtf8()));
    }

    // One virtual host whose PHP handler points at the given socket. With commented set, every
    // non-empty line gets a leading #.
    QString hostUsing(const QString& socket, int port, bool commented) const
    {
        QString block = QStringLiteral("<VirtualHost *:%1>\n    ServerName site%1\n    DocumentRoot \"/tmp\"\n"
                                       "    <FilesMatch \"\\.php$\">\n        SetHandler \"proxy:unix:%2|fcgi://localhost\"\n"
                                       "    </FilesMatch>\n</VirtualHost>\n")
                            .arg(port)
                            .arg(socket);
        if (commented) {
            QStringList lines = block.split(QLatin1Char('\n'));
            for (QString& line : lines)
                if (!line.isEmpty())
                    line.prepend(QLatin1Char('#'));
            block = lines.join(QLatin1Char('\n'));
        }
        return block;
    }
};

TEST_F(LHCoreInstallerTest, PreflightRefusals)
{
    // With the fixture's stack version nothing blocks, so the result is 0. 9.26.12 is refused with
    // 4 and 9.26.13 passes. A required 9.26.14 is refused against 9.26.13, and a missing version
    // file also gives 4.
    EXPECT_EQ(LHPreflight({}), 0);
    ASSERT_TRUE(writeFile(LHPaths::stackVersionPath(), "9.26.12\n"));
    EXPECT_EQ(LHPreflight({}), 4);
    ASSERT_TRUE(writeFile(LHPaths::stackVersionPath(), "9.26.13\n"));
    EXPECT_EQ(LHPreflight(QStringLiteral("9.26.14")), 4);
    EXPECT_EQ(LHPreflight(QStringLiteral("9.26.13")), 0);
    QFile::remove(LHPaths::stackVersionPath());
    EXPECT_EQ(LHPreflight({}), 4);
    // 9.30.0 puts back a passing version for the engine checks that follow.
    ASSERT_TRUE(writeFile(LHPaths::stackVersionPath(), "9.30.0\n"));

    // An engine that is a link, or not executable.
    const QString real = m_dir.filePath(QStringLiteral("real-engine"));
    // The engine is moved aside and replaced by a symlink to it. The target is still executable,
    // so only being a link causes the 5.
    ASSERT_TRUE(QFile::rename(engine(), real));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(engine()).constData()), 0);
    EXPECT_EQ(LHPreflight({}), 5);
    // With the link gone there is no engine at all, which also gives 5.
    QFile::remove(engine());
    EXPECT_EQ(LHPreflight({}), 5);
    // A plain copy with mode 0644 is refused with 5. Mode 0755 passes again.
    ASSERT_TRUE(QFile::copy(real, engine()));
    ::chmod(QFile::encodeName(engine()).constData(), 0644);
    EXPECT_EQ(LHPreflight({}), 5);  // even root needs an execute bit
    ::chmod(QFile::encodeName(engine()).constData(), 0755);
    EXPECT_EQ(LHPreflight({}), 0);

    // An interrupted stack update comes first.
    QDir().mkpath(LHPaths::updateJournalPath());
    // Everything else passes at this point, so the journal directory alone causes the 2.
    EXPECT_EQ(LHPreflight({}), 2);
}

// ---- install ----------------------------------------------------------------------------------

TEST_F(LHCoreInstallerTest, InstallDownloadsRunsTheEngineOnceAndCleansUp)
{
    const LHCoreEntryPtr offered = entry();
    ASSERT_TRUE(offered);
    // One queued root reply: the success marker for this id and version, with exit 0.
    answerRoot({LHEngineOutput("NORBA_CORE_OK php-8.3 8.3.14", 0)});
    int refreshed = 0;
    QObject context;
    // A successful install must post exactly one version-change notification.
    LHNotificationCenter::shared().addObserver(LHPhpVersionsDidChangeNotification, nullptr, &context,
                                               [&](const LHNotification&) { ++refreshed; });
    LHCoreInstaller installer;
    auto run = install(installer, offered);
    // Both busy flags are set as soon as installEntry returns, before the download ends.
    EXPECT_TRUE(LHCoreInstaller::isBusy());
    EXPECT_TRUE(LHUpdateInstaller::isRunning());
    ASSERT_TRUE(waitUntil([&] { return run->done; }, kWait));
    EXPECT_EQ(run->result.outcome, 0) << run->result.description().toStdString();
    // An install reports phases 0, 2 and 3. A removal reports 1, 2 and 3. A failed engine run
    // stops after 2.
    EXPECT_EQ(run->phases, (QList<qint64>{0, 2, 3}));
    ASSERT_FALSE(run->progress.isEmpty());
    // The last progress report gives the entry's full byte count as both done and total.
    EXPECT_EQ(run->progress.last(), (QPair<qint64, qint64>(offered->bytes(), offered->bytes())));
    ASSERT_EQ(rootCommands().size(), 1);
    // The engine gets the archive in the resolved downloads directory with its .sig beside it. The
    // command must match what installCommandWithEngine builds, wrapped once.
    const QString archive = LHRealDirectory(downloads()) + QLatin1Char('/') +
                            LHUpdateDownloader::fileNameForCoreEntry(*offered);
    const QString expected = LHCoreInstaller::installCommandWithEngine(engine(), archive, archive + ".sig", "php-8.3",
                                                                       "8.3.14", offered->sha256());
    EXPECT_EQ(rootCommands().first(), LHUpdateInstaller::wrappedCommandFor(expected));
    EXPECT_EQ(refreshed, 1);
    // The archive and its signature are deleted once the run ends.
    EXPECT_TRUE(downloadedFiles().isEmpty()) << downloadedFiles().join(' ').toStdString();
    EXPECT_FALSE(LHCoreInstaller::isBusy());
    EXPECT_FALSE(LHUpdateInstaller::isRunning());
}

TEST_F(LHCoreInstallerTest, RefusalsBeforeAnythingRuns)
{
    const LHCoreEntryPtr offered = entry();
    ASSERT_TRUE(offered);
    LHCoreInstaller installer;
    // Another operation holds the exclusive flag.
    ASSERT_TRUE(LHUpdateInstaller::beginExclusiveOperation());
    auto busy = install(installer, offered);
    EXPECT_FALSE(busy->done) << "a refusal still arrives later";
    ASSERT_TRUE(waitUntil([&] { return busy->done; }, kWait));
    EXPECT_EQ(busy->result.outcome, 5);
    EXPECT_EQ(busy->result.problem, 1);
    LHUpdateInstaller::endExclusiveOperation();

    // A PHP choice under way.
    auto endChoice = LHBeginPhpChoice(m_php.makePackage("8.2", "8.2.1").isEmpty() ? nullptr
                                                                                    : LHPhpVersion::installedPackages().value("8.2"));
    // Begun with the 8.2 package when makePackage succeeds and with null otherwise. Either way the
    // install is refused with problem 1.
    auto choice = install(installer, offered);
    ASSERT_TRUE(waitUntil([&] { return choice->done; }, kWait));
    EXPECT_EQ(choice->result.problem, 1);
    endChoice();

    // An entry for another architecture, and one changed after it was read.
    QVariantMap other = offered->dictionaryRepresentation();
    // The entry is rebuilt for the other architecture, with a matching url so that it parses.
    // Installing it gives problem 3, and the result still carries the version.
    const QString arch = offered->arch() == "arm64" ? QStringLiteral("x86_64") : QStringLiteral("arm64");
    other["arch"] = arch;
    other["url"] = LHCoreFeed::expectedURLForIdentifier("php-8.3", "8.3.14", arch);
    auto foreign = install(installer, LHCoreFeed::entryFromDictionary(other));
    ASSERT_TRUE(waitUntil([&] { return foreign->done; }, kWait));
    EXPECT_EQ(foreign->result.problem, 3);
    EXPECT_EQ(foreign->result.version, QStringLiteral("8.3.14"));

    // An entry that needs a newer stack than the installed one.
    publish("8.3", "8.3.15", "9.27");
    // The fixture now serves 8.3.15, which needs stack 9.27, and installing it is refused with
    // problem 4.
    const LHCoreListPtr list = fetchList();
    ASSERT_TRUE(list);
    LHCoreEntryPtr newer;
    for (const LHCoreEntryPtr& e : list->entries)
        if (e->version() == "8.3.15")
            newer = e;
    ASSERT_TRUE(newer);
    auto old = install(installer, newer);
    ASSERT_TRUE(waitUntil([&] { return old->done; }, kWait));
    EXPECT_EQ(old->result.problem, 4);
    // None of these refusals reached the root runner, and both busy flags are clear again.
    EXPECT_TRUE(rootCommands().isEmpty());
    EXPECT_FALSE(LHCoreInstaller::isBusy());
    EXPECT_FALSE(LHUpdateInstaller::isRunning());
}

TEST_F(LHCoreInstallerTest, CancelDuringTheDownloadRunsNoEngine)
{
    const LHCoreEntryPtr offered = entry();
    ASSERT_TRUE(offered);
    // The archive arrives in part, then the server stalls.
    LHTestResponse stalled;
    // Only 1000 bytes are sent before the server stalls, so the download stays open until it is
    // cancelled.
    stalled.body = QByteArray(static_cast<int>(offered->bytes()), 'x');
    stalled.sendBytes = 1000;
    stalled.stall = true;
    m_server.route(QUrl(offered->url()).path().toUtf8(), stalled);
    LHCoreInstaller installer;
    auto run = install(installer, offered);
    // Waiting for the first progress report makes sure the download is under way before the second
    // operation and the cancel.
    ASSERT_TRUE(waitUntil([&] { return !run->progress.isEmpty(); }, kWait));
    // A second operation meanwhile is refused without disturbing the first.
    LHCoreInstaller other;
    // A separate installer instance is refused with problem 1 too, so the busy state spans
    // instances.
    auto second = remove(other, QStringLiteral("php-8.3"));
    ASSERT_TRUE(waitUntil([&] { return second->done; }, kWait));
    EXPECT_EQ(second->result.problem, 1);
    EXPECT_FALSE(run->done);
    installer.cancel();
    ASSERT_TRUE(waitUntil([&] { return run->done; }, kWait));
    // Cancelling gives outcome 4 with no problem, runs no engine and removes the partial file.
    EXPECT_EQ(run->result.outcome, 4);
    EXPECT_EQ(run->result.problem, 0);
    EXPECT_TRUE(rootCommands().isEmpty());
    EXPECT_TRUE(downloadedFiles().isEmpty()) << downloadedFiles().join(' ').toStdString();
    EXPECT_FALSE(LHCoreInstaller::isBusy());
}

TEST_F(LHCoreInstallerTest, DownloadFailureAndUnsuccessfulEngineRuns)
{
    const LHCoreEntryPtr offered = entry();
    ASSERT_TRUE(offered);
    QStringList logged;
    // Diagnostic lines are collected here so the logged outcome can be checked. The sink is reset
    // at the end of the test.
    LHSetDiagnosticSinkForTesting([&](const QString& line) { logged.append(line); });
    LHTestResponse missing;
    missing.status = 404;
    m_server.route(QUrl(offered->url()).path().toUtf8(), missing);
    LHCoreInstaller installer;
    auto failed = install(installer, offered);
    ASSERT_TRUE(waitUntil([&] { return failed->done; }, kWait));
    // A 404 for the archive gives outcome 5, problem 6 and a download error with code 1.
    EXPECT_EQ(failed->result.outcome, 5);
    EXPECT_EQ(failed->result.problem, 6);
    ASSERT_TRUE(failed->result.downloadError);
    EXPECT_EQ(failed->result.downloadError->code, 1);
    // Without this, the later installs would also get the 404.
    m_server.clearRoutes();

    // The engine refuses: no refresh phase, the outcome is logged, the downloads are gone.
    answerRoot({LHEngineOutput("NORBA_CORE_FAILED The archive is not signed by the stack's key.", 3)});
    // Exit 3 without success maps to outcome 2, as in the output table.
    auto refused = install(installer, offered);
    ASSERT_TRUE(waitUntil([&] { return refused->done; }, kWait));
    EXPECT_EQ(refused->result.outcome, 2);
    // A failed engine run reports no phase 3.
    EXPECT_EQ(refused->phases, (QList<qint64>{0, 2}));
    EXPECT_TRUE(downloadedFiles().isEmpty());
    // The log line holds the command, the id, the version, the outcome and the engine's failure
    // text.
    EXPECT_TRUE(logged.contains(QStringLiteral(
        "NORBA: install-core php-8.3 8.3.14: outcome 2, The archive is not signed by the stack's key.")))
        << logged.join('|').toStdString();
    // A dismissed password dialog.
    answerRoot({QString(), 1, true});
    // Empty output, status 1 and the cancel flag set: a dismissed dialog gives outcome 4.
    auto dismissed = install(installer, offered);
    ASSERT_TRUE(waitUntil([&] { return dismissed->done; }, kWait));
    EXPECT_EQ(dismissed->result.outcome, 4);
    LHSetDiagnosticSinkForTesting({});
}

// ---- removal ----------------------------------------------------------------------------------

TEST_F(LHCoreInstallerTest, RemovalChecksTheHostsFirst)
{
    // The installed 8.3 package provides the socket path that the host blocks name.
    m_php.makePackage("8.3", "8.3.14");
    const QString socket = LHPhpVersion::installedPackages().value("8.3")->socketPath();
    ASSERT_FALSE(socket.isEmpty());
    LHCoreInstaller installer;

    // An enabled host (listening or not) uses the package: refused, naming it.
    writeHosts(hostUsing(socket, 8081, false) + hostUsing(socket, 8082, true));
    // Port 8081 is enabled and 8082 is commented out. Only 8081 is reported, with problem 8, phase
    // 1 alone and no engine run.
    auto used = remove(installer, "php-8.3");
    ASSERT_TRUE(waitUntil([&] { return used->done; }, kWait));
    EXPECT_EQ(used->result.problem, 8);
    ASSERT_EQ(used->result.hosts.size(), 1);
    EXPECT_EQ(used->result.hosts.first().port(), 8081);
    EXPECT_EQ(used->phases, (QList<qint64>{1}));
    EXPECT_TRUE(rootCommands().isEmpty());

    // Commented out: the engine runs.
    writeHosts(hostUsing(socket, 8082, true));
    // Queued for the removal that is allowed next.
    answerRoot({LHEngineOutput("NORBA_CORE_REMOVED php-8.3", 0)});
    auto allowed = remove(installer, "php-8.3");
    ASSERT_TRUE(waitUntil([&] { return allowed->done; }, kWait));
    EXPECT_EQ(allowed->result.outcome, 0) << allowed->result.description().toStdString();
    EXPECT_EQ(allowed->phases, (QList<qint64>{1, 2, 3}));
    ASSERT_EQ(rootCommands().size(), 1);
    EXPECT_EQ(rootCommands().first(),
              LHUpdateInstaller::wrappedCommandFor(LHCoreInstaller::removeCommandWithEngine(engine(), "php-8.3")));

    // No virtual-host file at all: as if no host used it.
    QFile::remove(LHPaths::root(QStringLiteral("etc/extra/httpd-vhosts.conf")));
    // With no hosts file the engine runs again. That is the second of the two root commands
    // counted at the end.
    auto noFile = remove(installer, "php-8.3");
    ASSERT_TRUE(waitUntil([&] { return noFile->done; }, kWait));
    EXPECT_EQ(noFile->result.outcome, 0);

    // An existing file that cannot be read.
    QDir().mkpath(LHPaths::root(QStringLiteral("etc/extra/httpd-vhosts.conf")));
    // A directory stands at the hosts file's path. Reading it fails, which gives problem 9 and no
    // engine run.
    auto unreadable = remove(installer, "php-8.3");
    ASSERT_TRUE(waitUntil([&] { return unreadable->done; }, kWait));
    EXPECT_EQ(unreadable->result.problem, 9);

    // Not installed, and not a valid identifier.
    auto absent = remove(installer, "php-7.4");
    // php-7.4 is a valid identifier, but nothing is installed under it, so the result is problem
    // 7.
    ASSERT_TRUE(waitUntil([&] { return absent->done; }, kWait));
    EXPECT_EQ(absent->result.problem, 7);
    // php-7 fails the identifier check with problem 3, and the result still carries the identifier
    // as given.
    auto invalid = remove(installer, "php-7");
    ASSERT_TRUE(waitUntil([&] { return invalid->done; }, kWait));
    EXPECT_EQ(invalid->result.problem, 3);
    EXPECT_EQ(invalid->result.identifier, QStringLiteral("php-7"));
    // Two engine runs in all: the allowed removal and the one without a hosts file.
    EXPECT_EQ(rootCommands().size(), 2);
    EXPECT_FALSE(LHCoreInstaller::isBusy());
}

}  // namespace
