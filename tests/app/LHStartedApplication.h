#pragma once

#include "foundation/LHPaths.h"
#include "testmain/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The built program, started with `arguments` in a folder of its own, or in `folder` (home, XDG
// folders, runtime folder and TMPDIR) shared with other starts.
class LHStartedApplication {
public:
    explicit LHStartedApplication(const std::vector<std::string>& arguments, const std::string& folder = {})
    {
        const std::string dir = folder.empty() ? m_dir.path().toStdString() : folder;
        static std::atomic<int> started{0};
        const std::string suffix = folder.empty() ? std::string() : "-" + std::to_string(++started);
        m_out = dir + "/out" + suffix;
        m_err = dir + "/err" + suffix;
        m_socket = dir + "/NORBA-" + std::to_string(::getuid());  // the single-instance server's socket
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + dir, "HOME=" + dir,
                                     "XDG_CONFIG_HOME=" + dir + "/config", "XDG_DATA_HOME=" + dir + "/data",
                                     "XDG_CACHE_HOME=" + dir + "/cache", "XDG_STATE_HOME=" + dir + "/state",
                                     "XDG_RUNTIME_DIR=" + dir, "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        // As root it reads the test's own hosts file in place of the machine's, in a mount namespace
        // of its own: unshare and the shell replace themselves with it, so the process stays the same.
        std::vector<std::string> argv;
        if (canUseMountNamespace())
            argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                    "/bin/mount --bind \"$0\" /etc/hosts && exec \"$@\"", LHPaths::hostsPath().toStdString()};
        argv.push_back(NORBA_BINARY);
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
        if (::posix_spawn(&m_pid, argv.front().c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0)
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
    LHStartedApplication(const LHStartedApplication&) = delete;
    LHStartedApplication& operator=(const LHStartedApplication&) = delete;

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

    // Whether it has ended (reaping it when it has); `exitCode()` then tells how.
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
    // The exit code of a process that ended by itself, else -1.
    int exitCode() const { return m_reaped && WIFEXITED(m_exitStatus) ? WEXITSTATUS(m_exitStatus) : -1; }

    QByteArray out() const { return read(m_out); }
    QByteArray err() const { return read(m_err); }

private:
    // Whether a child can be started in a mount namespace of its own here (root, with unshare).
    static bool canUseMountNamespace()
    {
        static const bool can = ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0
                                && std::system("/usr/bin/unshare -m --propagation private /bin/true >/dev/null 2>&1") == 0;
        return can;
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
