#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHDispatch.h"
#include "platform/LHPrivilege.h"
#include "testmain/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
    // One input word and the exact text LHShellQuote must give for it.
    QString input;
    QString expected;
};

class LHShellQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(LHShellQuoteTest, QuotesOneWord)
{
    EXPECT_EQ(LHShellQuote(GetParam().input), GetParam().expected);
}

// An empty word becomes ''. A single quote closes the quoting, adds an escaped quote and reopens
// it, so it's becomes 'it'\''s'. Spaces, $, double quotes and %@ stay as they are inside single
// quotes.
INSTANTIATE_TEST_SUITE_P(Cases, LHShellQuoteTest,
                         ::testing::Values(QuoteCase{QString(), QStringLiteral("''")},
                                           QuoteCase{QStringLiteral("it's"), QStringLiteral("'it'\\''s'")},
                                           QuoteCase{QStringLiteral("a b $HOME \"x\""),
                                                     QStringLiteral("'a b $HOME \"x\"'")},
                                           QuoteCase{QStringLiteral("%@"), QStringLiteral("'%@'")}));

TEST(LHShellQuote, SurvivesTheShellUnchanged)
{
    // The word mixes a quote, command substitution, backquotes, double quotes, a backslash, %@ and
    // a newline. printf %s prints it unchanged only if the shell took it as one literal word.
    const QString nasty = QStringLiteral("it's $(rm -rf /) `x` \"y\" \\ %@ \n end");
    const LHTaskResult r = LHTaskRunner::run(QStringLiteral("/bin/sh"),
                                             {QStringLiteral("-c"), QStringLiteral("printf %s ") + LHShellQuote(nasty)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, nasty);
}

TEST(LHRootLine, EmptyCommandIs613CharactersWithThreeLineFeeds)
{
    const QString line = LHTaskRunner::privilegedShellCommandFor(QString());
    // The length and the line-feed count pin the fixed wrapper text around an empty command, so
    // any change to the wrapper's size fails here.
    EXPECT_EQ(line.size(), 613);
    EXPECT_EQ(line.count(QLatin1Char('\n')), 3);
    // The line clears the environment with env -i, sets only PATH and LC_ALL=C, and ends with the
    // quoted command, here '', after a fixed word.
    EXPECT_TRUE(line.startsWith(QStringLiteral("/usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin LC_ALL=C /bin/sh -c '")));
    EXPECT_TRUE(line.endsWith(QStringLiteral(" norba ''")));
    // Each line feed follows "$!" inside a qq(...) text.
    for (qsizetype i = line.indexOf(QLatin1Char('\n')); i >= 0; i = line.indexOf(QLatin1Char('\n'), i + 1))
        EXPECT_EQ(line.mid(i - 2, 2), QStringLiteral("$!"));
}

TEST(LHRootLine, ControlScriptCommandIsQuotedTwice)
{
    // The command already holds a single-quoted path. Inside the outer single quotes, each of its
    // quotes becomes '\'', so the path is quoted twice.
    const QString command = LHShellQuote(QStringLiteral("/Applications/NORBA/norbafiles/norba")) + QStringLiteral(" start");
    const QString line = LHTaskRunner::privilegedShellCommandFor(command);
    EXPECT_TRUE(line.endsWith(QStringLiteral(" norba ''\\''/Applications/NORBA/norbafiles/norba'\\'' start'")))
        << line.toStdString();
}

TEST(LHRootLine, RunsTheCommandInAnEmptiedEnvironmentWithSignalsReset)
{
    // The line itself is ordinary shell: run it as the current user, with signals ignored by the caller,
    // to see what root would get.
    const QString line = LHTaskRunner::privilegedShellCommandFor(
        QStringLiteral("echo \"$PATH|$LC_ALL|${HOME:-none}\"; m=$(sed -n 's/^SigIgn:.//p' /proc/self/status); "
                       "echo ignored $(( 0x$m & 0x7fffffff )); "
                       "printf 'it'\\''s'"));
    // The caller sets HOME and ignores INT, TERM and HUP. The expected output shows HOME unset,
    // PATH and LC_ALL taken from the line, none of the low 31 signals ignored (SigIgn masked with
    // 0x7fffffff reads 0), and the embedded quote intact.
    const LHTaskResult r = LHTaskRunner::runWithEnvironment(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' INT TERM HUP; ") + line},
        {{QStringLiteral("HOME"), QStringLiteral("/tmp")}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin|C|none\nignored 0\nit's"));
}

TEST(LHRootLine, MissingPerlStillRunsTheCommand)
{
    // With a perl path that does not exist, the command still runs, and its own output and status
    // come back.
    const QString line = LHTaskRunner::privilegedShellCommandFor(QStringLiteral("echo ran"),
                                                                 QStringLiteral("/nonexistent/perl"));
    const LHTaskResult r = LHTaskRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, QStringLiteral("ran\n"));
}

TEST(LHAppleScript, EscapesBackslashesBeforeQuotes)
{
    // Backslashes are doubled and double quotes get a backslash, so a\"b becomes a\\\"b. The line
    // feed passes through as it is.
    EXPECT_EQ(LHTaskRunner::appleScriptForPrivilegedLine(QStringLiteral("a\\\"b\nc")),
              QStringLiteral("do shell script \"a\\\\\\\"b\nc\" with administrator privileges"));
}

TEST(LHPrivilegedEnvironment, HoldsOnlyPathAndTheUser)
{
    // The helper's environment holds PATH set to the fixed system path and may also hold HOME,
    // USER and LOGNAME, nothing else. USER and LOGNAME must be equal, which also holds if both are
    // absent.
    const LHEnvironment env = LHTaskRunner::privilegedOsascriptEnvironment();
    EXPECT_EQ(env.value(QStringLiteral("PATH")), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    for (const QString& key : env.keys())
        EXPECT_TRUE(QStringList({QStringLiteral("PATH"), QStringLiteral("HOME"), QStringLiteral("USER"),
                                 QStringLiteral("LOGNAME")})
                        .contains(key))
            << key.toStdString();
    EXPECT_EQ(env.value(QStringLiteral("USER")), env.value(QStringLiteral("LOGNAME")));
}

TEST(LHTaskRunner, MergesLargeOutputOfBothStreams)
{
    // 1 MiB on each stream: far more than a pipe holds.
    const LHTaskResult r = LHTaskRunner::run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2")});
    // The size and counts show both streams were drained while the child ran and merged in the
    // order written; reading one only after the other ended would leave the child blocked on a
    // full pipe.
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.output.size(), 2 * 1048576);
    EXPECT_EQ(r.output.count(QLatin1Char('a')), 1048576);
    EXPECT_TRUE(r.output.endsWith(QLatin1Char('b')));
}

TEST(LHTaskRunner, MissingProgramFailsToLaunch)
{
    // A program that cannot start gives status -1 and a non-empty message in output.
    const LHTaskResult r = LHTaskRunner::run(QStringLiteral("/nonexistent/tool"), {});
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(r.output.isEmpty());
    EXPECT_FALSE(r.succeeded());
}

TEST(LHTaskRunner, ReportsExitStatusAndDropsNonUtf8Output)
{
    const LHTaskResult r = LHTaskRunner::run(QStringLiteral("/bin/sh"),
                                             {QStringLiteral("-c"), QStringLiteral("printf '\\377\\376'; exit 3")});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.output.isEmpty());
    EXPECT_FALSE(r.succeeded());
}

TEST(LHTaskRunner, EnvironmentIsLaidOverOrExact)
{
    qputenv("NORBA_TEST_INHERITED", "kept");
    const QStringList args{QStringLiteral("-c"), QStringLiteral("echo \"${NORBA_TEST_INHERITED:-}|${NORBA_TEST_GIVEN:-}\"")};
    // runWithEnvironment lays the given values over the inherited environment, so the inherited
    // variable shows through here and can be replaced or joined by a new one below.
    EXPECT_EQ(LHTaskRunner::runWithEnvironment(QStringLiteral("/bin/sh"), args, {}).output, QStringLiteral("kept|\n"));
    EXPECT_EQ(LHTaskRunner::runWithEnvironment(QStringLiteral("/bin/sh"), args,
                                               {{QStringLiteral("NORBA_TEST_INHERITED"), QStringLiteral("over")},
                                                {QStringLiteral("NORBA_TEST_GIVEN"), QStringLiteral("g")}})
                  .output,
              QStringLiteral("over|g\n"));
    // runWithExactEnvironment gives the child only the given map, so env prints exactly one line.
    const LHTaskResult exact = LHTaskRunner::runWithExactEnvironment(
        QStringLiteral("/usr/bin/env"), {}, LHEnvironment{{QStringLiteral("ONLY"), QStringLiteral("1")}});
    EXPECT_EQ(exact.output, QStringLiteral("ONLY=1\n"));
    // Unset at the end so the variable does not reach later tests. An EXPECT failure does not
    // return early, so this line always runs.
    qunsetenv("NORBA_TEST_INHERITED");
}

TEST(LHTaskRunner, InputReachesTheChildAndAnEarlyCloseIsHarmless)
{
    const QByteArray big(4 * 1024 * 1024, 'x');
    // 4 MiB written to wc's standard input; a count of 4194304 shows every byte arrived.
    const LHTaskResult counted = LHTaskRunner::runWithInput(QStringLiteral("/usr/bin/wc"), {QStringLiteral("-c")}, big);
    EXPECT_EQ(counted.output.trimmed(), QStringLiteral("4194304"));
    // The child reads one byte and leaves: the rest of the write fails quietly.
    const LHTaskResult early = LHTaskRunner::runWithInput(QStringLiteral("/usr/bin/head"), {QStringLiteral("-c1")}, big);
    EXPECT_EQ(early.status, 0);
    EXPECT_EQ(early.output, QStringLiteral("x"));
}

TEST(LHTaskRunner, ChildGetsNoDescriptorOfOurs)
{
    // A descriptor opened without close-on-exec, as a library might.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    // Only 0, 1 and 2: the shell lists its own descriptors with builtins alone, so it opens none.
    const LHTaskResult r = LHTaskRunner::run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("n=0; while [ $n -lt 256 ]; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; "
                                              "n=$((n+1)); done")});
    ::close(leaky);
    // The scan printing only 0 1 2 shows the descriptor opened above without O_CLOEXEC did not
    // reach the child.
    EXPECT_EQ(r.output, QStringLiteral("0 1 2 "));
}

// A daemon (php-fpm is one) points its standard streams at /dev/null but keeps every other
// descriptor it inherited, and outlives the run. The run must end while it still runs.
class LHDaemonizingChildTest : public ::testing::TestWithParam<bool> {};

TEST_P(LHDaemonizingChildTest, ADaemonizingChildDoesNotHoldTheRunnerOpen)
{
    // Each run is done once plain and once while writing 100000 bytes of input, so the input path
    // is covered as well.
    const bool withInput = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pidFile = dir.filePath(QStringLiteral("daemon.pid"));
    // The subshell execs sleep with all three standard streams on /dev/null but keeps any other
    // inherited descriptor. Its pid goes to the file before echo started.
    const QString script = QStringLiteral("(exec sleep 600 </dev/null >/dev/null 2>&1) & echo $! > ")
                           + LHShellQuote(pidFile) + QStringLiteral("; echo started");
    // The run goes on another thread so the test can stop waiting after 90 s instead of hanging.
    auto run = std::async(std::launch::async, [&] {
        const QStringList arguments{QStringLiteral("-c"), script};
        return withInput ? LHTaskRunner::runWithInput(QStringLiteral("/bin/sh"), arguments, QByteArray(100000, 'x'))
                         : LHTaskRunner::run(QStringLiteral("/bin/sh"), arguments);
    });
    const bool ended = run.wait_for(std::chrono::seconds(90)) == std::future_status::ready;

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t daemon = static_cast<pid_t>(file.readAll().trimmed().toInt());
    ASSERT_GT(daemon, 0);
    // Checked before the kill: signal 0 only tests that the process exists, so this shows the run
    // ended while the daemon was still alive.
    const bool daemonAliveWhenTheRunEnded = ::kill(daemon, 0) == 0;
    ::kill(daemon, SIGKILL);  // also lets a held run end, so the test never hangs
    const LHTaskResult r = run.get();
    EXPECT_TRUE(ended) << "the run waited for the daemon";
    EXPECT_TRUE(daemonAliveWhenTheRunEnded);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, QStringLiteral("started\n"));
}

INSTANTIATE_TEST_SUITE_P(Runs, LHDaemonizingChildTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "WithInput" : "Plain");
                         });

class LHPrivilegedRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root holds a space, so every privileged line must quote it. m_fake records each line
        // handed over and gives the answer set with answer().
        LHPaths::setRootCandidatesForTesting({QStringLiteral("/tmp/norba root")});
    }
    void TearDown() override { LHPaths::setRootCandidatesForTesting({}); }

    LHTaskResult runAndWait(const QString& command)
    {
        // Starts a privileged run and waits for its completion, which must come on the main
        // thread. If it never comes, a default result is returned after the EXPECT has already
        // failed.
        std::optional<LHTaskResult> got;
        bool onMain = false;
        LHTaskRunner::runPrivilegedShell(command, [&](const LHTaskResult& r) {
            got = r;
            onMain = LHDispatch::isMainThread();
        });
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return got.has_value(); }));
        EXPECT_TRUE(onMain);
        return got.value_or(LHTaskResult{});
    }

    LHFakePrivilege m_fake;
};

TEST_F(LHPrivilegedRunTest, HandsTheRootLineToTheHelperAndAnswersOnTheMainThread)
{
    m_fake.answer(LHFakePrivilege::Answer::Ran, "ok\n");
    const LHTaskResult r = runAndWait(QStringLiteral("echo hi"));
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, QStringLiteral("ok\n"));
    // The helper receives exactly the root line privilegedShellCommandFor builds, not the bare
    // command.
    EXPECT_EQ(m_fake.lines(), QStringList{LHTaskRunner::privilegedShellCommandFor(QStringLiteral("echo hi"))});
}

TEST_F(LHPrivilegedRunTest, DismissedDialogIsCancelledNotAFailure)
{
    m_fake.answer(LHFakePrivilege::Answer::Cancelled);
    const LHTaskResult r = runAndWait(QStringLiteral("true"));
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.succeeded());
    EXPECT_NE(r.status, 0);
}

TEST_F(LHPrivilegedRunTest, CancelMarkersCountOnlyWithANonZeroStatus)
{
    // A cancel marker in the output with status 0 is not a cancel, and cancel text with a non-zero
    // status is. Any other failure keeps its status and output as they came.
    m_fake.answer(LHFakePrivilege::Answer::Ran, "exit code -128 seen\n", 0);
    EXPECT_FALSE(runAndWait(QStringLiteral("x")).cancelled);
    m_fake.answer(LHFakePrivilege::Answer::Failed, "User Canceled\n", 1);
    EXPECT_TRUE(runAndWait(QStringLiteral("x")).cancelled);
    m_fake.answer(LHFakePrivilege::Answer::Failed, "httpd: bad config\n", 2);
    const LHTaskResult failed = runAndWait(QStringLiteral("x"));
    EXPECT_FALSE(failed.cancelled);
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.output, QStringLiteral("httpd: bad config\n"));
}

TEST_F(LHPrivilegedRunTest, ControlScriptWordsRunAndOtherWordsAreRefused)
{
    m_fake.answer(LHFakePrivilege::Answer::Ran);
    std::optional<LHTaskResult> got;
    // An allowed word runs the control script at the quoted root path. Shell text, an unknown word
    // or an empty one fails without being cancelled.
    LHTaskRunner::runPrivilegedNorbaAction(QStringLiteral("startapache"), [&](const LHTaskResult& r) { got = r; });
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(m_fake.lines(),
              QStringList{LHTaskRunner::privilegedShellCommandFor(QStringLiteral("'/tmp/norba root/norba' startapache"))});

    for (const QString& word : {QStringLiteral("start; rm -rf /"), QStringLiteral("security"), QString()}) {
        got.reset();
        LHTaskRunner::runPrivilegedNorbaAction(word, [&](const LHTaskResult& r) { got = r; });
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return got.has_value(); }));
        EXPECT_FALSE(got->succeeded());
        EXPECT_FALSE(got->cancelled);
    }
    EXPECT_EQ(m_fake.lines().size(), 1) << "a refused word must run nothing";
}

TEST_F(LHPrivilegedRunTest, RunsWithoutACompletion)
{
    m_fake.answer(LHFakePrivilege::Answer::Ran);
    // An empty completion is allowed; the wait checks that the line still reached the helper.
    LHTaskRunner::runPrivilegedShell(QStringLiteral("echo x"), {});
    EXPECT_TRUE(LHTestSupport::waitUntil([&] { return m_fake.lines().size() == 1; }));
}

// --- the real privileged runner's pkexec path, through a stand-in pkexec ---------------------------

struct PkexecCase {
    const char* name;
    const char* pkexec;   // the stand-in's body after "#!/bin/sh"
    const char* command;  // the root command
    int status;
    bool cancelled;
    const char* output;   // expected output; a prefix when `prefixOnly`
    bool prefixOnly;
    bool started;         // the root shell began: something ran as root
};

// Answers the way pkexec does: either refuses before running anything, or runs the program it was
// given and passes its exit status through.
const char* const kAuthorizes = "[ \"$1\" = --disable-internal-agent ] || exit 99\nshift\nexec \"$@\"\n";

class LHPkexecPathTest : public ::testing::TestWithParam<PkexecCase> {
protected:
    void TearDown() override { LHPrivilege::setPkexecForTesting({}); }
    QTemporaryDir m_dir;
};

TEST_P(LHPkexecPathTest, TellsPkexecsOwnAnswersFromTheCommandsExitStatus)
{
    const PkexecCase& c = GetParam();
    ASSERT_TRUE(m_dir.isValid());
    const QString standIn = m_dir.filePath(QStringLiteral("pkexec"));
    ASSERT_TRUE(LHTestSupport::writeFile(standIn, QByteArray("#!/bin/sh\n") + c.pkexec));
    ASSERT_EQ(::chmod(QFile::encodeName(standIn).constData(), 0755), 0);
    LHPrivilege::setPkexecForTesting(standIn);

    std::optional<LHTaskResult> got;
    LHTaskRunner::runPrivilegedShell(QString::fromUtf8(c.command), [&](const LHTaskResult& r) { got = r; });
    // Waits up to 60 s because the answer comes through a real process the runner starts.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return got.has_value(); }, 60000));
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->cancelled, c.cancelled);
    EXPECT_EQ(got->started, c.started);
    if (c.prefixOnly)
        EXPECT_TRUE(got->output.startsWith(QString::fromUtf8(c.output))) << got->output.toStdString();
    else
        EXPECT_EQ(got->output, QString::fromUtf8(c.output));
    EXPECT_FALSE(got->output.contains(QStringLiteral("NORBA-ROOT-SHELL"))) << "the root shell's mark is taken out";
}

// Rows split on where 126 and 127 came from. When pkexec itself refuses, started is false: a
// dismissal counts as cancelled, and a refusal gets an explanatory sentence before the helper's
// text. When kAuthorizes runs the command, the same statuses are the command's own and pass
// through with its output and started true. kAuthorizes exits 99 unless its first argument is
// --disable-internal-agent, so the authorized rows also show that flag was passed.
INSTANTIATE_TEST_SUITE_P(
    Statuses, LHPkexecPathTest,
    ::testing::Values(
        PkexecCase{"Dismissed", "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
                   "echo never", 126, true, "execution error: User canceled. (-128)\n", false, false},
        // The user's sentence, then the dialog's form for a command that never started.
        PkexecCase{"NotAuthorized", "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n",
                   "echo never", 127, false,
                   "Not authorized to run this as administrator (no authentication agent, or the request was refused).\n"
                   "execution error: not started (-60005)\n"
                   "Error executing command as another user: Not authorized\n",
                   false, false},
        PkexecCase{"PkexecsOwnOtherFailure", "echo 'pkexec must be setuid root' >&2\nexit 1\n", "echo never", 1, false,
                   "The administrator command could not start (status 1).\nexecution error: not started (-60005)\n", true,
                   false},
        PkexecCase{"CommandsOwn126", kAuthorizes, "echo 'Error: the script is not executable'; exit 126", 126, false,
                   "Error: the script is not executable\n", false, true},
        PkexecCase{"CommandsOwn127", kAuthorizes, "echo 'tool: not found' >&2; exit 127", 127, false,
                   "tool: not found\n", false, true},
        PkexecCase{"Success", kAuthorizes, "echo done", 0, false, "done\n", false, true},
        PkexecCase{"OtherFailure", kAuthorizes, "echo 'httpd: bad config'; exit 3", 3, false, "httpd: bad config\n",
                   false, true}),
    LHCaseName());

TEST(LHPkexecLaunchTest, AHelperThatCannotStartRanNothing)
{
    // A pkexec path that does not exist yields status -1, neither started nor cancelled, with a
    // message in output.
    LHPrivilege::setPkexecForTesting(QStringLiteral("/nonexistent-norba/pkexec"));
    std::optional<LHTaskResult> got;
    LHTaskRunner::runPrivilegedShell(QStringLiteral("echo never"), [&](const LHTaskResult& r) { got = r; });
    const bool arrived = LHTestSupport::waitUntil([&] { return got.has_value(); }, 60000);
    // The hook is cleared before the first ASSERT, so a failure cannot leave it set for later
    // tests.
    LHPrivilege::setPkexecForTesting({});
    ASSERT_TRUE(arrived);
    EXPECT_EQ(got->status, -1);
    EXPECT_FALSE(got->started);
    EXPECT_FALSE(got->cancelled);
    EXPECT_FALSE(got->output.trimmed().isEmpty());
}

// What the setup wizard tells the user hangs on this: as root, with no stand-in for pkexec, lines
// run directly and no prompt comes.
TEST(LHPkexecLaunchTest, RunsDirectlyOnlyAsRootThroughNoHelper)
{
    EXPECT_EQ(LHPrivilege::runsDirectly(), ::geteuid() == 0);
    LHPrivilege::setPkexecForTesting(QStringLiteral("/nonexistent-norba/pkexec"));
    const bool throughHelper = !LHPrivilege::runsDirectly();
    LHPrivilege::setPkexecForTesting({});
    EXPECT_TRUE(throughHelper);
}

}  // namespace
