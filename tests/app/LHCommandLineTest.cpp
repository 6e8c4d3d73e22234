/*
 * Runs the built program with --privileged-command-for through /bin/sh and compares its standard
 * output, standard error and exit status byte for byte. It also checks which argument lists select
 * command-line mode and which start the application. runNorba wraps the call in a script that
 * writes the program's stderr to a temporary file and prints it after a marker, so one captured
 * output splits back into both streams.
 */
#include "app/LHCommandLine.h"
#include "foundation/LHTaskRunner.h"
#include "LHStartedApplication.h"

#include <QByteArray>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testmain/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Runs the built program through the shell so that arguments with any bytes and a closed standard
// output can be given; stdout and stderr are told apart by redirecting stderr to a marker file.
struct Ran {
    int status;
    QByteArray out;
    QByteArray err;
};

Ran runNorba(const QByteArray& shellArguments, const char* redirect = "")
{
    // Under sh -c the first argument after the script becomes $0, so "$0" runs NORBA_BINARY. The
    // marker begins with its own line break, so output lacking a final newline stays that way, and
    // s=$? carries the program's status past printf and cat.
    const QByteArray script = QByteArray("err=$(mktemp); \"$0\" ") + shellArguments + " 2>\"$err\" " + redirect
                              + "; s=$?; printf '\\n--ERR--\\n'; cat \"$err\"; rm -f \"$err\"; exit $s";
    const LHTaskResult r = LHTaskRunner::run(QStringLiteral("/bin/sh"),
                                             {QStringLiteral("-c"), QString::fromUtf8(script),
                                              QStringLiteral(NORBA_BINARY)});
    const QByteArray all = r.output.toUtf8();
    const qsizetype cut = all.lastIndexOf("\n--ERR--\n");
    // 9 is the length of "\n--ERR--\n"; everything after it is the program's stderr.
    return {r.status, all.left(cut), all.mid(cut + 9)};
}

TEST(LHCommandLine, PrintsTheRootLineForAnEmptyCommand)
{
    // The quoted empty string is one empty argument, not a missing one.
    const Ran r = runNorba("--privileged-command-for ''");
    EXPECT_EQ(r.status, 0);
    // Exact size and three line breaks, with none at the end, pin the output without spelling it
    // out.
    EXPECT_EQ(r.out.size(), 613);
    EXPECT_EQ(r.out.count('\n'), 3);
    EXPECT_FALSE(r.out.endsWith('\n'));
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(LHCommandLine, PrintsByteForByteWhatThePrivilegedRunnerBuilds)
{
    const QString command = QStringLiteral("'/Applications/NORBA/norbafiles/norba' start; echo \"é $HOME\"");
    // LHShellQuote makes the outer shell pass the command as one argument with its quotes, $HOME
    // and é untouched, so the printed line must equal what privilegedShellCommandFor builds in
    // this process.
    const Ran r = runNorba("--privileged-command-for " + LHShellQuote(command).toUtf8());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, LHTaskRunner::privilegedShellCommandFor(command).toUtf8());
}

struct ErrorCase {
    const char* name;
    const char* arguments;
    const char* redirect;
    int status;
    const char* err;
};

class LHCommandLineErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LHCommandLineErrorTest, ExitsWithTheRightStatusAndLine)
{
    const ErrorCase& c = GetParam();
    const Ran r = runNorba(c.arguments, c.redirect);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, QByteArray(c.err));
    if (c.status != 74) {
        EXPECT_TRUE(r.out.isEmpty());
    }
}

// 64 for a missing or extra command, 65 for bytes that are not UTF-8, 74 with nothing on stderr
// when ">&-" closes standard output.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHCommandLineErrorTest,
    ::testing::Values(
        ErrorCase{"noCommand", "--privileged-command-for", "", 64,
                  "usage: NORBA --privileged-command-for '<command>'\n"},
        ErrorCase{"twoCommands", "--privileged-command-for a b", "", 64,
                  "usage: NORBA --privileged-command-for '<command>'\n"},
        ErrorCase{"notUtf8", "--privileged-command-for \"$(printf 'a\\377b')\"", "", 65,
                  "NORBA: the command is not valid UTF-8\n"},
        ErrorCase{"closedOutput", "--privileged-command-for ls", ">&-", 74, ""}),
    LHCaseName());

TEST(LHCommandLine, UsageLineIs50BytesAndUtf8LineIs38)
{
    // Lengths of the two messages in the error table, line break included: 50 for the usage line,
    // 38 for the UTF-8 line.
    EXPECT_EQ(runNorba("--privileged-command-for").err.size(), 50);
    EXPECT_EQ(runNorba("--privileged-command-for \"$(printf '\\377')\"").err.size(), 38);
}

struct ModeCase {
    const char* name;
    std::vector<const char*> argv;
    bool commandLine;
};

class LHCommandLineModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(LHCommandLineModeTest, OptionIsRecognisedOnlyExactlyAndFirst)
{
    const ModeCase& c = GetParam();
    // argv.data() gives the array of C strings that main receives; the option counts only as
    // argv[1], spelled exactly, with or without a command after it.
    EXPECT_EQ(LHIsCommandLineMode(static_cast<int>(c.argv.size()), c.argv.data()), c.commandLine);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, LHCommandLineModeTest,
    ::testing::Values(ModeCase{"exact", {"NORBA", "--privileged-command-for", "ls"}, true},
                      ModeCase{"exactWithoutCommand", {"NORBA", "--privileged-command-for"}, true},
                      ModeCase{"notFirst", {"NORBA", "-x", "--privileged-command-for", "ls"}, false},
                      ModeCase{"withEquals", {"NORBA", "--privileged-command-for=ls"}, false},
                      ModeCase{"otherCapitals", {"NORBA", "--PRIVILEGED-COMMAND-FOR", "ls"}, false},
                      ModeCase{"noArguments", {"NORBA"}, false}),
    LHCaseName());

TEST(LHCommandLine, AnythingButTheExactFirstOptionStartsTheApplication)
{
    // Each list must start the full application, which answers as a running instance, ends only
    // through terminate and prints neither "/usr/bin/env -i" nor a usage line.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-x", "--privileged-command-for", "ls"},
          std::vector<std::string>{"--privileged-command-for=ls"},
          std::vector<std::string>{"--PRIVILEGED-COMMAND-FOR", "ls"}}) {
        // The first argument labels the failure messages.
        const std::string shown = arguments.front();
        LHStartedApplication app(arguments);
        ASSERT_TRUE(app.launched()) << shown;
        EXPECT_TRUE(app.answersAsARunningApplication()) << shown << ": " << app.err().toStdString();
        EXPECT_TRUE(app.endedByTerminate()) << shown << " ended on its own (a crash?): " << app.err().toStdString();
        EXPECT_FALSE(app.out().contains("/usr/bin/env -i")) << shown;
        EXPECT_FALSE(app.err().contains("usage:")) << shown;
    }
}

}  // namespace
