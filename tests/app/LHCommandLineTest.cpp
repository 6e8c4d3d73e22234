#include "app/LHCommandLine.h"
#include "foundation/LHTaskRunner.h"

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
    const QByteArray script = QByteArray("err=$(mktemp); \"$0\" ") + shellArguments + " 2>\"$err\" " + redirect
                              + "; s=$?; printf '\\n--ERR--\\n'; cat \"$err\"; rm -f \"$err\"; exit $s";
    const LHTaskResult r = LHTaskRunner::run(QStringLiteral("/bin/sh"),
                                             {QStringLiteral("-c"), QString::fromUtf8(script),
                                              QStringLiteral(NORBA_BINARY)});
    const QByteArray all = r.output.toUtf8();
    const qsizetype cut = all.lastIndexOf("\n--ERR--\n");
    return {r.status, all.left(cut), all.mid(cut + 9)};
}

TEST(LHCommandLine, PrintsTheRootLineForAnEmptyCommand)
{
    const Ran r = runNorba("--privileged-command-for ''");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 613);
    EXPECT_EQ(r.out.count('\n'), 3);
    EXPECT_FALSE(r.out.endsWith('\n'));
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(LHCommandLine, PrintsByteForByteWhatThePrivilegedRunnerBuilds)
{
    const QString command = QStringLiteral("'/Applications/NORBA/norbafiles/norba' start; echo \"é $HOME\"");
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

// The built program, started with arguments that are not the option, in a folder of its own.
class LHStartedApplication {
public:
    explicit LHStartedApplication(const std::vector<std::string>& arguments)
    {
        const std::string dir = m_dir.path().toStdString();
        m_out = dir + "/out";
        m_err = dir + "/err";
        m_socket = dir + "/NORBA-" + std::to_string(::getuid());  // the single-instance server's socket
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + dir, "HOME=" + dir,
                                     "XDG_CONFIG_HOME=" + dir + "/config", "XDG_DATA_HOME=" + dir + "/data",
                                     "XDG_CACHE_HOME=" + dir + "/cache", "XDG_STATE_HOME=" + dir + "/state",
                                     "XDG_RUNTIME_DIR=" + dir, "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        std::vector<std::string> argv{NORBA_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<char*> cenv;
        for (auto& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        if (::posix_spawn(&m_pid, NORBA_BINARY, &actions, nullptr, cargv.data(), cenv.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~LHStartedApplication()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool launched() const { return m_pid > 0; }

    // Up means: its single-instance server answers and its event loop handles a request.
    bool answersAsARunningApplication()
    {
        return LHTestSupport::waitUntil(
            [&] {
                if (exited())
                    return true;
                QLocalSocket socket;
                socket.connectToServer(QString::fromStdString(m_socket));
                if (!socket.waitForConnected(200))
                    return false;
                socket.write("show\n");
                // The application hangs up once it has handled the request.
                return socket.waitForDisconnected(5000) || socket.state() == QLocalSocket::UnconnectedState;
            },
            120000)
            && !exited();
    }

    // Ends it with SIGTERM; answers whether that (and nothing before it) ended the process.
    bool endedByTerminate()
    {
        if (exited())
            return false;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    }

    QByteArray out() const { return read(m_out); }
    QByteArray err() const { return read(m_err); }

private:
    bool exited()
    {
        if (m_reaped)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            m_exitStatus = status;
        }
        return m_reaped;
    }
    static QByteArray read(const std::string& path)
    {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    std::string m_out, m_err, m_socket;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_exitStatus = 0;
};

TEST(LHCommandLine, AnythingButTheExactFirstOptionStartsTheApplication)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-x", "--privileged-command-for", "ls"},
          std::vector<std::string>{"--privileged-command-for=ls"},
          std::vector<std::string>{"--PRIVILEGED-COMMAND-FOR", "ls"}}) {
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
