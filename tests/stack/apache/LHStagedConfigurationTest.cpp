/*
 * Tests the staged configuration change from both ends: what the root script prints and what the
 * command object makes of it. The first tests check the pieces of the script: how its final
 * markers map to an outcome, the restart block, the probe's time-stamp reading, and staging files
 * into a private temporary folder with their digests. The later fixtures drive LHActions with a
 * fake privilege runner that answers every root run with set output. They collect the messages and
 * project-change notifications the actions post, then check the reported outcome, how many root
 * runs there were and that no staging folder is left behind.
 */
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHPrivilege.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "stack/apache/LHRestartBlock.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHStackFiles.h"
#include "stack/apache/LHStagedConfiguration.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// One row of the outcome table: the test name, the text the root script printed, and the number
// LHScriptOutcomeOf must return for it.
struct OutcomeCase {
    const char* name;
    const char* output;
    int outcome;
};

class LHScriptOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(LHScriptOutcomeTest, ReadsTheMarkers)
{
    // The rows show the mapping: NORBA_OK gives 1, NORBA_OK_UNVERIFIED gives 2, and both a failure
    // marker and output with no marker at all give 0.
    EXPECT_EQ(LHScriptOutcomeOf(QString::fromLatin1(GetParam().output)), GetParam().outcome);
}

// The "nothing" row stands for a shell that died before printing any marker; it must count as a
// failure, not as an unknown state.
INSTANTIATE_TEST_SUITE_P(Cases, LHScriptOutcomeTest,
                         ::testing::Values(OutcomeCase{"ok", "x\nNORBA_OK\n", 1},
                                           OutcomeCase{"unverified", "NOTE: a\nNORBA_OK_UNVERIFIED\n", 2},
                                           OutcomeCase{"failed", "NORBA_RESTART_FAILED\n", 0},
                                           OutcomeCase{"nothing", "sh: 1: syntax error\n", 0}),
                         LHCaseName());

TEST(LHUnverifiedMessage, JoinsTheNoteOrFallsBackToTheFixedSentence)
{
    // A block with no port and no body, used only to show that the note's first sentence is text
    // the block itself prints.
    const QString block = LHApacheRestartBlock(0, QString());
    // The note the block prints, as it would arrive.
    const QString output = QStringLiteral(
        "noise\n  NOTE: Apache is running, but the reload could not be verified:  \n"
        "the error log gives no proof tied to this attempt (unreadable log, or the\n\n"
        "server process did not change).\nOpen the site before relying on it.\nNORBA_OK_UNVERIFIED\n");
    // Traced from the expected text: "noise" before NOTE is dropped, each line is trimmed, the
    // blank line is skipped, the lines are joined with single spaces and the marker line is left
    // out.
    const QString message = LHUnverifiedMessage(output);
    EXPECT_EQ(message, QStringLiteral("NOTE: Apache is running, but the reload could not be verified: the error log gives no "
                                      "proof tied to this attempt (unreadable log, or the server process did not change). "
                                      "Open the site before relying on it."));
    // Splitting at ": the error" keeps the note's opening sentence, so the block and the message
    // parser must agree on that wording word for word.
    for (const QString& line : message.split(QStringLiteral(": the error")).first().split(QLatin1Char('\n')))
        EXPECT_TRUE(block.contains(line)) << line.toStdString();
    // With no NOTE line in the output, the message falls back to a fixed sentence that has no
    // "NOTE:" prefix.
    EXPECT_EQ(LHUnverifiedMessage(QStringLiteral("NORBA_OK_UNVERIFIED\n")),
              QStringLiteral("Apache is running, but the reload could not be verified. Open the site before relying on it."));
}

TEST(LHApacheRestartBlock, IsValidShellAndChecksTheListenerOnlyWithAPort)
{
    // Same body with and without a port, so any difference between the two blocks comes from the
    // listener check alone.
    const QString withPort = LHApacheRestartBlock(8081, QStringLiteral("    cp a b\n"));
    const QString without = LHApacheRestartBlock(0, QStringLiteral("    cp a b\n"));
    for (const QString& block : {withPort, without}) {
        // "sh -n" only parses the block, so the syntax is checked without running anything as any
        // user.
        const LHTaskResult syntax = LHTaskRunner::runWithInput(QStringLiteral("/bin/sh"), {QStringLiteral("-n")}, block.toUtf8());
        EXPECT_EQ(syntax.status, 0) << syntax.output.toStdString();
    }
    EXPECT_TRUE(withPort.contains(QStringLiteral("PORT=8081\n")));
    EXPECT_TRUE(without.contains(QStringLiteral("PORT=0\n")));
    // With a port the block restarts Apache twice: once for the change and once more after a
    // rollback.
    EXPECT_TRUE(withPort.contains(QStringLiteral("\"$CTL\" restartapache")));
    // After a rollback Apache is restarted, so a server still running the new files goes too.
    EXPECT_EQ(withPort.count(QStringLiteral("\"$CTL\" restartapache")), 2);
}

// The probe's time-stamp reading, run by the shell itself on Apache's own log line format.
TEST(LHApacheRestartBlock, ReadsTheErrorLogStampAsUnixTime)
{
    // The probe functions are tested on their own, outside any block, so the time reading can run
    // unprivileged.
    const QString block = LHApacheProbeFunctions();
    // Only the text between norba_epoca and the next function is kept, so the shell defines just
    // the reading code and nothing else runs; the checks that follow require both functions to be
    // found, in that order.
    const qsizetype from = block.indexOf(QStringLiteral("norba_epoca() {"));
    const qsizetype to = block.indexOf(QStringLiteral("norba_riga_del_pid() {"));
    ASSERT_GT(from, 0);
    ASSERT_GT(to, from);
    const QString functions = block.mid(from, to - from);
    // "sh" becomes $0 and the log line $1; a nonzero status from norba_epoca turns into the word
    // "refused", so failure is visible as text.
    const auto epoch = [&](const QString& line) {
        return LHTaskRunner::run(QStringLiteral("/bin/sh"),
                                 {QStringLiteral("-c"), functions + QStringLiteral("norba_epoca \"$1\" || echo refused"),
                                  QStringLiteral("sh"), line})
            .output.trimmed();
    };
    // The expected value comes from date itself in the same local time zone the shell uses, so the
    // test holds in any zone; the log's fractional seconds must be ignored for the two values to
    // match.
    const QString expected =
        LHTaskRunner::run(QStringLiteral("/bin/date"), {QStringLiteral("-d"), QStringLiteral("Wed Dec 16 05:37:51 2026"),
                                                        QStringLiteral("+%s")})
            .output.trimmed();
    EXPECT_EQ(epoch(QStringLiteral("[Wed Dec 16 05:37:51.344661 2026] [mpm_prefork:notice] [pid 42] AH00163: "
                                   "Apache -- resuming normal operations")),
              expected);
    // Lines without a bracketed stamp, or with an empty one, must make the function fail rather
    // than print a number.
    EXPECT_EQ(epoch(QStringLiteral("no stamp at all")), QStringLiteral("refused"));
    EXPECT_EQ(epoch(QStringLiteral("[] empty stamp")), QStringLiteral("refused"));
}

// Points the stack root at a fresh temporary folder for each test, so paths built with path()
// count as the stack's own files; TearDown clears the override so later tests do not see a folder
// that has been deleted.
class LHStageTest : public ::testing::Test {
protected:
    void SetUp() override { LHPaths::setRootCandidatesForTesting({m_dir.path()}); }
    void TearDown() override { LHPaths::setRootCandidatesForTesting({}); }
    QString path(const char* relative) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(relative); }

    QTemporaryDir m_dir;
};

TEST_F(LHStageTest, RefusesAnythingButTheFiveFilesInStandardForm)
{
    // Each map must be refused: an empty map, a file outside the allowed set, paths with ".." or
    // "//", an empty content next to a valid file, and a relative path.
    const QList<QMap<QString, QByteArray>> refused{
        {},
        {{path("etc/my.cnf"), "x"}},
        {{path("etc/../etc/httpd.conf"), "x"}},
        {{path("etc//httpd.conf"), "x"}},
        {{path("etc/httpd.conf"), "x"}, {path("etc/extra/httpd-vhosts.conf"), QByteArray()}},
        {{QStringLiteral("etc/httpd.conf"), "x"}},
    };
    // The staging folders in the temporary directory are listed before and after the calls, to
    // prove that a refusal creates no staging folder.
    const QStringList before = QDir::temp().entryList({QStringLiteral("norba-staged.*")}, QDir::Dirs);
    for (const auto& map : refused)
        EXPECT_FALSE(LHStageConfiguration(map).has_value()) << map.firstKey().toStdString();
    EXPECT_EQ(QDir::temp().entryList({QStringLiteral("norba-staged.*")}, QDir::Dirs), before) << "nothing is staged";
}

TEST_F(LHStageTest, StagesInSortedOrderPrivatelyWithTheirDigests)
{
    const QString vhosts = path("etc/extra/httpd-vhosts.conf");
    const QString httpd = path("etc/httpd.conf");
    // Inserted with vhosts first and httpd second, but the staged numbering follows the sorted
    // paths.
    const auto staged = LHStageConfiguration({{vhosts, "B"}, {httpd, "A"}});
    ASSERT_TRUE(staged.has_value());
    // "…/etc/extra/…" sorts before "…/etc/httpd.conf".
    EXPECT_EQ(staged->staged.value(vhosts), staged->folder + QStringLiteral("/0"));
    EXPECT_EQ(staged->staged.value(httpd), staged->folder + QStringLiteral("/1"));
    // Staged file 0 must hold the vhosts bytes "B", so the number follows the sorted path and not
    // the file's content.
    QFile first(staged->folder + QStringLiteral("/0"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), QByteArray("B"));
    struct stat st;
    // Mode 0700 leaves the staged copies readable by their owner alone, until the root script
    // reads them.
    ASSERT_EQ(::stat(QFile::encodeName(staged->folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo(staged->folder).fileName().startsWith(QStringLiteral("norba-staged.")));
    // SHA-256 of "B", then of "A".
    EXPECT_TRUE(staged->script.contains(
        QStringLiteral("H0='df7e70e5021544f4834bbee64a9e3789febc4be81470df629cad6ddb03320a5c'")));
    EXPECT_TRUE(staged->script.contains(
        QStringLiteral("H1='559aead08264d5795d3909718cdd05abd49572e84fe55590eef31a88a08fdffd'")));
    // The recovery script is parsed here too, since it is built apart from any staged change.
    for (const QString& script : {staged->script, LHRootChangeRecoveryScript()}) {
        const LHTaskResult syntax = LHTaskRunner::runWithInput(QStringLiteral("/bin/sh"), {QStringLiteral("-n")}, script.toUtf8());
        EXPECT_EQ(syntax.status, 0) << syntax.output.toStdString();
    }
    // The test removes the staging folder itself; the staging call leaves it in place for its
    // caller.
    QDir(staged->folder).removeRecursively();
}

// The command object's replacement, with the root run answered by the test.
class LHReplaceTest : public LHStageTest {
protected:
    // Order matters: the root is set first, then the quiet monitor, and the command object scope
    // is bound to that monitor. The interruption hook reads m_interrupted, and both observers are
    // keyed to m_context so they record every action message and count project changes.
    void SetUp() override
    {
        LHStageTest::SetUp();
        m_monitor = LHQuietMonitor();
        m_scope.emplace(*m_monitor);
        m_actions.hooks().refuseStartIfInterrupted = [this] { return m_interrupted; };
        auto& center = LHNotificationCenter::shared();
        center.addObserver(LHActionMessageNotification, nullptr, &m_context, [this](const LHNotification& n) {
            m_messages.append(n.userInfo);
        });
        center.addObserver(LHProjectsMayHaveChangedNotification, nullptr, &m_context,
                           [this](const LHNotification&) { ++m_projectsChanged; });
    }
    void TearDown() override
    {
        // The scope ends before the base class clears the root, undoing SetUp in reverse order.
        m_scope.reset();
        LHStageTest::TearDown();
    }

    // Runs one replacement with a success provider that counts how often it is asked and sets the
    // warning flag from m_successWarning; it waits for the completion and returns its value.
    std::optional<bool> replace(const QMap<QString, QByteArray>& contents)
    {
        std::optional<bool> done;
        // The reply table shows the provider is asked only on NORBA_OK; an unverified run reports
        // its note instead.
        m_actions.replaceConfigurationWithProvider(
            contents, QStringLiteral("working"),
            [this](bool& warning) {
                ++m_successAsked;
                warning = m_successWarning;
                return QStringLiteral("all done");
            },
            [&](bool ok) { done = ok; });
        LHTestSupport::waitUntil([&] { return done.has_value(); });
        return done;
    }
    // The text of the last action message, or an empty string when none was posted.
    QString lastMessage() const { return m_messages.isEmpty() ? QString() : m_messages.last().value(QStringLiteral("message")).toString(); }
    // False when no message was posted, so a missing report never passes as an error.
    bool lastIsError() const { return !m_messages.isEmpty() && m_messages.last().value(QStringLiteral("isError")).toBool(); }

    std::unique_ptr<LHServiceMonitor> m_monitor;
    LHActions& m_actions = LHActions::shared();
    std::optional<LHCommandObjectScope> m_scope;
    // The fake privilege runner: it answers each root run with the output set through answer() and
    // records each run, so lines().size() is the number of root runs asked for.
    LHFakePrivilege m_fake;
    // Owner object for the notification observers.
    QObject m_context;
    QList<QVariantMap> m_messages;
    int m_projectsChanged = 0;
    int m_successAsked = 0;
    bool m_successWarning = false;
    bool m_interrupted = false;
};

TEST_F(LHReplaceTest, AnEmptyMapSucceedsAtOnceWithoutAnything)
{
    bool called = false;
    // An empty map is handled before any staging or root run, and the completion is called from
    // inside this call.
    m_actions.replaceConfigurationWith({}, QStringLiteral("p"), QStringLiteral("s"), [&](bool ok) {
        called = true;
        EXPECT_TRUE(ok);
    });
    EXPECT_TRUE(called) << "synchronously";
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_TRUE(m_fake.lines().isEmpty());
}

TEST_F(LHReplaceTest, ARefusedMapIsReportedAndRunsNothing)
{
    // A map the stager refuses is reported with the backup failure text and runs nothing as root.
    EXPECT_EQ(replace({{path("etc/my.cnf"), "x"}}), false);
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.failed.backup")));
    EXPECT_TRUE(lastIsError());
    EXPECT_TRUE(m_fake.lines().isEmpty());
}

TEST_F(LHReplaceTest, AnInterruptedUpdateRefusesSilently)
{
    // With the interruption hook refusing, the change ends false with no message and no root run,
    // so an interrupted update stays silent.
    m_interrupted = true;
    EXPECT_EQ(replace({{path("etc/httpd.conf"), "x"}}), false);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_TRUE(m_fake.lines().isEmpty());
}

// One reply row: the fake's answer and output, the expected message as a key or as literal text,
// whether it is an error, the success value, how often the success provider is asked, and how many
// root runs happen.
struct ReplyCase {
    const char* name;
    LHFakePrivilege::Answer answer;
    const char* output;
    const char* key;      // expected message key; null: see literal
    const char* literal;  // expected message text
    bool isError;
    bool success;
    int successAsked;
    int runs;  // root runs asked for: a second one is the recovery of a run cut short
};

class LHReplaceReplyTest : public LHReplaceTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(LHReplaceReplyTest, DecidesFromTheMarkers)
{
    const ReplyCase& c = GetParam();
    // The fake exits 0 only when the script ran; cancelled, refused or failed answers exit with 1.
    m_fake.answer(c.answer, c.output, c.answer == LHFakePrivilege::Answer::Ran ? 0 : 1);
    // The staging folders are listed first so the test can check that each outcome, failure
    // included, removes the one it created.
    const QStringList before = QDir::temp().entryList({QStringLiteral("norba-staged.*")}, QDir::Dirs);
    EXPECT_EQ(replace({{path("etc/httpd.conf"), "Listen 1\n"}}), c.success);
    EXPECT_EQ(lastMessage(), c.key ? LHLocalized(QString::fromLatin1(c.key)) : QString::fromUtf8(c.literal));
    EXPECT_EQ(lastIsError(), c.isError);
    EXPECT_EQ(m_successAsked, c.successAsked);
    // Projects are announced as possibly changed exactly once on success and never on failure.
    EXPECT_EQ(m_projectsChanged, c.success ? 1 : 0);
    EXPECT_EQ(m_fake.lines().size(), c.runs);
    EXPECT_EQ(QDir::temp().entryList({QStringLiteral("norba-staged.*")}, QDir::Dirs), before)
        << "the staging folder is removed after every outcome";
}

// Some rows need reading closely. In copyBeatsOk a copy failure wins over a NORBA_OK printed after
// it. In copyWithNothingChanged NORBA_NOTHING_CHANGED picks the "untouched" text. A refused run
// reports the first non-blank trimmed line. An unverified run succeeds with its note as the
// message. Only "ok" shows the provider's text, "all done".
INSTANTIATE_TEST_SUITE_P(
    Cases, LHReplaceReplyTest,
    ::testing::Values(
        ReplyCase{"cancelled", LHFakePrivilege::Answer::Cancelled, "", "msg.cancelled", nullptr, false, false, 0, 1},
        // Nothing ran as root: no recovery, and the helper's own first line.
        ReplyCase{"refused", LHFakePrivilege::Answer::Refused, "\n  Not authorized.  \nexecution error: not started (-60005)\n",
                  nullptr, "Not authorized.", true, false, 0, 1},
        ReplyCase{"copyBeatsOk", LHFakePrivilege::Answer::Ran, "NORBA_COPY_FAILED\nNORBA_OK\n", "wizard.failed.copy", nullptr,
                  true, false, 0, 1},
        ReplyCase{"copyWithNothingChanged", LHFakePrivilege::Answer::Ran, "NORBA_NOTHING_CHANGED\nNORBA_COPY_FAILED\n",
                  "wizard.failed.copy.untouched", nullptr, true, false, 0, 1},
        ReplyCase{"staged", LHFakePrivilege::Answer::Ran, "NORBA_STAGED_CHANGED\n", "wizard.failed.staged", nullptr, true,
                  false, 0, 1},
        ReplyCase{"configtest", LHFakePrivilege::Answer::Ran, "NORBA_CONFIGTEST_FAILED\n", "wizard.failed.configtest",
                  nullptr, true, false, 0, 1},
        ReplyCase{"restart", LHFakePrivilege::Answer::Ran, "report\nNORBA_RESTART_FAILED\n", "wizard.failed.restart",
                  nullptr, true, false, 0, 1},
        ReplyCase{"unverified", LHFakePrivilege::Answer::Ran, "NOTE: not proven\nNORBA_OK_UNVERIFIED\n", nullptr,
                  "NOTE: not proven", false, true, 0, 1},
        ReplyCase{"ok", LHFakePrivilege::Answer::Ran, "NORBA_OK\n", nullptr, "all done", false, true, 1, 1},
        ReplyCase{"lock", LHFakePrivilege::Answer::Ran, "NORBA_LOCK_FAILED\n", "wizard.failed.lock", nullptr, true, false, 0, 1},
        // The root shell ran but printed no final marker: the recovery decides (the fake gives it the same answer).
        ReplyCase{"noMarkerNoRecovery", LHFakePrivilege::Answer::Failed, "\n  sh: cannot run  \n", "wizard.interrupted.pending",
                  nullptr, true, false, 0, 2},
        ReplyCase{"cutShortAndPutBack", LHFakePrivilege::Answer::Ran, "NORBA_RECOVERED\n", "wizard.recovered", nullptr, true,
                  false, 0, 2},
        ReplyCase{"cutShortBeforeAnyChange", LHFakePrivilege::Answer::Ran, "NORBA_NOTHING_TO_RECOVER\n",
                  "wizard.interrupted.untouched", nullptr, true, false, 0, 2},
        // The journal says no install had begun: nothing was put back, nothing restarted.
        ReplyCase{"cutShortWithNothingPutBack", LHFakePrivilege::Answer::Ran, "NORBA_NOTHING_PUT_BACK\n",
                  "wizard.interrupted.untouched", nullptr, true, false, 0, 2}),
    LHCaseName());

TEST_F(LHReplaceTest, AFailedRestoreNamesTheBackupsAndOutweighsEveryOtherMarker)
{
    // A restore failure wins even over a later NORBA_OK; the RESTORE FAILED line names the backup
    // and its target for the message.
    m_fake.answer(LHFakePrivilege::Answer::Ran,
                  "RESTORE FAILED: /s/etc/httpd.conf.norba-1.bak -> /s/etc/httpd.conf\n"
                  "the previous configuration is back and Apache is serving it\nNORBA_RESTORE_FAILED\nNORBA_OK\n");
    EXPECT_EQ(replace({{path("etc/httpd.conf"), "Listen 1\n"}}), false);
    EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.restore"),
                                               {QStringLiteral("/s/etc/httpd.conf.norba-1.bak -> /s/etc/httpd.conf")}));
    EXPECT_TRUE(lastIsError());
    // The report must not suggest that anything was kept.
    EXPECT_FALSE(lastMessage().contains(QStringLiteral("kept")));
}

// The recovery of an earlier change cut short could not put a file back, so the script stopped
// before this change: the report says this change was not made and names the backups. A recovery
// on its own, where no change was asked for, keeps the plain restore message.
TEST_F(LHReplaceTest, AnEarlierChangeThatCouldNotBePutBackSaysThisChangeWasNotMade)
{
    // Each RESTORE FAILED line adds one "backup -> target" pair; the message joins them with "; "
    // in the order printed, as in named below.
    const QByteArray output = "RESTORE FAILED: /s/etc/httpd.conf.norba-2026120-214021.bak -> /s/etc/httpd.conf\n"
                              "RESTORE FAILED: /s/etc/extra/httpd-vhosts.conf.norba-1.bak -> /s/etc/extra/httpd-vhosts.conf\n"
                              "NORBA_EARLIER_CHANGE\nNORBA_RESTORE_FAILED\n";
    const QString named = QStringLiteral("/s/etc/httpd.conf.norba-2026120-214021.bak -> /s/etc/httpd.conf; "
                                         "/s/etc/extra/httpd-vhosts.conf.norba-1.bak -> /s/etc/extra/httpd-vhosts.conf");
    m_fake.answer(LHFakePrivilege::Answer::Ran, output);
    EXPECT_EQ(replace({{path("etc/httpd.conf"), "Listen 1\n"}}), false);
    // One progress message and then a single report: the earlier change's failure is not reported
    // twice.
    ASSERT_EQ(m_messages.size(), 2) << "the progress, then one report";
    EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.unrestored"), {named}));
    EXPECT_NE(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.restore"), {named}));
    EXPECT_TRUE(lastIsError());
    EXPECT_EQ(m_successAsked, 0);
    EXPECT_EQ(m_projectsChanged, 0);
    EXPECT_EQ(m_fake.lines().size(), 1) << "the script ended: no recovery run after it";

    // The second half runs a recovery on its own, with the fake still giving the same output; a
    // journal must exist for it to run as root at all.
    m_messages.clear();
    ASSERT_TRUE(QDir().mkpath(path("etc/norba")));
    ASSERT_TRUE(LHTestSupport::writeFile(path("etc/norba/change.journal"), "norba-change-journal 1\n"));
    std::optional<bool> recovered;
    m_actions.recoverInterruptedConfigurationChange([&](bool ok) { recovered = ok; });
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return recovered.has_value(); }));
    EXPECT_EQ(recovered, false);
    // With no change of its own asked for, the same output gives the plain restore message over
    // the same named backups.
    EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.restore"), {named}));
}

// The real privileged runner with a stand-in pkexec that answers for itself, as a refused or
// dismissed password request does: the root shell never starts.
struct HelperCase {
    const char* name;
    const char* pkexec;   // the stand-in's body after "#!/bin/sh"; null: no helper at all
    const char* key;      // expected message key; null: see literal
    const char* literal;  // expected message text; null: the launch error's
    bool isError;
};

class LHReplaceHelperTest : public LHReplaceTest, public ::testing::WithParamInterface<HelperCase> {
protected:
    void SetUp() override
    {
        LHReplaceTest::SetUp();
        LHPrivilege::setRunnerForTesting({});  // the fake steps aside for the real runner
    }
    void TearDown() override
    {
        // The helper override is cleared before the base TearDown so later tests use the default
        // again.
        LHPrivilege::setPkexecForTesting({});
        LHReplaceTest::TearDown();
    }
    QTemporaryDir m_helper;
};

TEST_P(LHReplaceHelperTest, AHelperThatNeverStartedTheRootShellAsksOnceAndRecoversNothing)
{
    const HelperCase& c = GetParam();
    const QString prompts = m_helper.filePath(QStringLiteral("prompts"));
    // With no body the helper path names a file that is never created, so the launch fails with
    // ENOENT and that error's text is the message.
    QString standIn = m_helper.filePath(QStringLiteral("missing-pkexec"));
    if (c.pkexec) {
        standIn = m_helper.filePath(QStringLiteral("pkexec"));
        // The prompts path is shell-quoted, since the temporary folder's name goes into the script
        // as it is.
        ASSERT_TRUE(LHTestSupport::writeFile(standIn, "#!/bin/sh\necho prompt >> " + LHShellQuote(prompts).toUtf8() + "\n" + c.pkexec));
        ASSERT_EQ(::chmod(QFile::encodeName(standIn).constData(), 0755), 0);
    }
    LHPrivilege::setPkexecForTesting(standIn);
    ASSERT_TRUE(QDir().mkpath(path("etc")));
    // The file already holds "Listen 1"; since the root shell never starts, it must still hold
    // that after asking for "Listen 2".
    ASSERT_TRUE(LHTestSupport::writeFile(path("etc/httpd.conf"), "Listen 1\n"));

    EXPECT_EQ(replace({{path("etc/httpd.conf"), "Listen 2\n"}}), false);
    // The key wins, then the literal, then the system text for ENOENT, matching the three ways a
    // row can state its message.
    const QString expected = c.key       ? LHLocalized(QString::fromLatin1(c.key))
                             : c.literal ? QString::fromUtf8(c.literal)
                                         : QString::fromLocal8Bit(std::strerror(ENOENT));
    EXPECT_EQ(lastMessage(), expected);
    EXPECT_EQ(lastIsError(), c.isError);
    // Exactly two messages means no recovery ran and nothing was reported as cut short, even
    // though no marker came back.
    EXPECT_EQ(m_messages.size(), 2) << "the progress, then the outcome: nothing about a change cut short";
    if (c.pkexec) {
        // Only one password request: after a helper that never started the root shell, no recovery
        // run asks again.
        EXPECT_EQ(readAll(prompts), QByteArray("prompt\n")) << "one password request";
    }
    EXPECT_EQ(readAll(path("etc/httpd.conf")), QByteArray("Listen 1\n"));
}

// Exit 127 with "Not authorized" and with "No authentication agent" both map to the same error
// sentence; "Request dismissed" with exit 126 counts as a plain cancel, not an error.
INSTANTIATE_TEST_SUITE_P(
    Answers, LHReplaceHelperTest,
    ::testing::Values(
        HelperCase{"notAuthorized", "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n", nullptr,
                   "Not authorized to run this as administrator (no authentication agent, or the request was refused).", true},
        HelperCase{"noAgent", "echo 'Error executing command as another user: No authentication agent found.' >&2\nexit 127\n",
                   nullptr, "Not authorized to run this as administrator (no authentication agent, or the request was refused).",
                   true},
        HelperCase{"dismissed", "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
                   "msg.cancelled", nullptr, false},
        HelperCase{"helperMissing", nullptr, nullptr, nullptr, true}),
    LHCaseName());

// The script stops before the change when an earlier one's journal cannot be read: one report says
// both that the change was not made and which backups there are to compare.
TEST_F(LHReplaceTest, AnUnreadableJournalNamesTheNewestBackupsAndThatTheChangeWasNotMade)
{
    // The NEWEST BACKUP lines list the backups to compare, and the journal marker says the earlier
    // change's state could not be read.
    m_fake.answer(LHFakePrivilege::Answer::Ran,
                  "NEWEST BACKUP: /s/etc/httpd.conf.norba-1.bak -> /s/etc/httpd.conf\n"
                  "NEWEST BACKUP: /s/etc/extra/httpd-vhosts.conf.norba-1.bak -> /s/etc/extra/httpd-vhosts.conf\n"
                  "NORBA_JOURNAL_UNREADABLE\n");
    EXPECT_EQ(replace({{path("etc/httpd.conf"), "Listen 1\n"}}), false);
    ASSERT_EQ(m_messages.size(), 2) << "the progress, then one report";
    // The message nests: the backup list goes into the "unreadable" text, which then goes into the
    // "change not made" text.
    const QString unreadable = LHLocalizedFormat(QStringLiteral("wizard.recovered.unreadable"),
                                                 {QStringLiteral("/s/etc/httpd.conf.norba-1.bak -> /s/etc/httpd.conf; "
                                                                 "/s/etc/extra/httpd-vhosts.conf.norba-1.bak -> "
                                                                 "/s/etc/extra/httpd-vhosts.conf")});
    EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.unreadable"), {unreadable}));
    EXPECT_TRUE(lastIsError());
    EXPECT_EQ(m_successAsked, 0);
    EXPECT_EQ(m_projectsChanged, 0);

    m_messages.clear();
    // Without any NEWEST BACKUP lines the inner text is the fixed "none" variant, still wrapped in
    // the same outer message.
    m_fake.answer(LHFakePrivilege::Answer::Ran, "NORBA_JOURNAL_UNREADABLE\n");
    EXPECT_EQ(replace({{path("etc/httpd.conf"), "Listen 1\n"}}), false);
    EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.unreadable"),
                                               {LHLocalized(QStringLiteral("wizard.recovered.unreadable.none"))}));
}

// A run cut short after its journal went (so after a proven restart): the files on disk tell.
TEST_F(LHReplaceTest, ACutShortRunWhoseFilesAreAllNewIsReportedAsApplied)
{
    ASSERT_TRUE(QDir().mkpath(path("etc")));
    // The file already holds the bytes the change asks for, so the files on disk match the
    // request.
    LHTestSupport::writeFile(path("etc/httpd.conf"), "Listen 1\n");
    // This output is no final marker of the change script, so a recovery run follows; the fake
    // gives it the same answer, and matching files turn the result into "applied" and success.
    m_fake.answer(LHFakePrivilege::Answer::Ran, "NORBA_NOTHING_TO_RECOVER\n");
    EXPECT_EQ(replace({{path("etc/httpd.conf"), "Listen 1\n"}}), true);
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.interrupted.applied")));
    EXPECT_FALSE(lastIsError());
    EXPECT_EQ(m_fake.lines().size(), 2) << "the change, then the recovery";
}

TEST_F(LHReplaceTest, StartUpRemovesLeftStagingFoldersAndRecoversOnlyWithAJournal)
{
    // A staging folder left over from an earlier run, holding one file, made by hand with the same
    // name pattern.
    QByteArray left = QFile::encodeName(QDir::tempPath()) + "/norba-staged.XXXXXX";
    ASSERT_NE(::mkdtemp(left.data()), nullptr);
    LHTestSupport::writeFile(QString::fromUtf8(left) + QStringLiteral("/0"), "old");
    std::optional<bool> recovered;
    // Without a journal the completion is called inside this call, with false, and the leftover
    // folder is removed with no root run.
    m_actions.recoverInterruptedConfigurationChange([&](bool ok) { recovered = ok; });
    EXPECT_EQ(recovered, false) << "no journal: nothing runs as root";
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(left)));
    EXPECT_TRUE(m_fake.lines().isEmpty());

    ASSERT_TRUE(QDir().mkpath(path("etc/norba")));
    LHTestSupport::writeFile(path("etc/norba/change.journal"), "norba-change-journal 1\n");
    // With the journal in place the fake answers the recovery run; NORBA_RECOVERED makes it
    // succeed.
    m_fake.answer(LHFakePrivilege::Answer::Ran, "NORBA_RECOVERED\n");
    recovered.reset();
    m_actions.recoverInterruptedConfigurationChange([&](bool ok) { recovered = ok; });
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return recovered.has_value(); }));
    EXPECT_EQ(recovered, true);
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.recovered")));
    ASSERT_EQ(m_fake.lines().size(), 1);
    // The single root run carries the recovery script, recognised by its norba_recover function.
    EXPECT_TRUE(m_fake.lines()[0].contains(QStringLiteral("norba_recover")));
}

TEST_F(LHReplaceTest, ChangesRunOneAtATimeInTheOrderAsked)
{
    // Both runs get NORBA_OK, so both changes complete and their order is all that is tested.
    m_fake.answer(LHFakePrivilege::Answer::Ran, "NORBA_OK\n");
    QList<int> finished;
    m_actions.replaceConfigurationWith({{path("etc/httpd.conf"), "1"}}, QString(), QString(), [&](bool) { finished.append(1); });
    m_actions.replaceConfigurationWith({{path("etc/extra/httpd-ssl.conf"), "2"}}, QString(), QString(),
                                       [&](bool) { finished.append(2); });
    // Only the first has reached the helper; the second waits for its completion.
    EXPECT_LE(m_fake.lines().size(), 1);
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return finished.size() == 2; }));
    // Completions come in the order the changes were asked for, and each root run carries its own
    // file's path.
    EXPECT_EQ(finished, (QList<int>{1, 2}));
    ASSERT_EQ(m_fake.lines().size(), 2);
    EXPECT_TRUE(m_fake.lines()[0].contains(QStringLiteral("httpd.conf")));
    EXPECT_TRUE(m_fake.lines()[1].contains(QStringLiteral("httpd-ssl.conf")));
}

}  // namespace
