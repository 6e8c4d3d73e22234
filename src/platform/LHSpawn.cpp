/*
 * Runs one child with posix_spawn and collects what it writes. The parent makes a close-on-exec
 * pipe for output and, when input is given, a socket pair, and maps them onto descriptors 0 to 2
 * in the child through file actions. It then closes its own copies of the child's ends. Input is
 * written from LHDispatch::global while this thread reads the pipe to its end or to the deadline;
 * only then is the child reaped and its wait status turned into a number.
 */
#include "platform/LHSpawn.h"

#include "platform/LHDispatch.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

// A null-terminated char* array for argv or envp. The pointers are taken only after every
// QByteArray is in storage, so no reallocation moves them, and the object must outlive the
// posix_spawn call.
struct CStrings {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;

    explicit CStrings(const QStringList& items)
    {
        storage.reserve(static_cast<size_t>(items.size()));
        for (const QString& s : items)
            storage.push_back(s.toUtf8());
        for (QByteArray& b : storage)
            pointers.push_back(b.data());
        pointers.push_back(nullptr);
    }
    char** data() { return pointers.data(); }
};

// Resets the descriptor to -1 so that a second call on the same variable, as on the error paths,
// does nothing.
void closeQuietly(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Writes all bytes, then closes; a child that stopped reading early is not an error.
void writeAllThenClose(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE; any error but
        // EINTR ends the writing.
        ssize_t n = ::send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        p += n;
        left -= n;
    }
    ::close(fd);
}

qint64 monotonicMilliseconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 500000000 ns give 2500 ms.
    return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd has something to read (or its end); false when the deadline passed first.
bool waitReadable(int fd, qint64 deadline)
{
    for (;;) {
        const qint64 left = deadline - monotonicMilliseconds();
        if (left <= 0)
            return false;
        pollfd p {fd, POLLIN, 0};
        // The timeout is capped at 1000000 ms so the int cast cannot overflow; each wake
        // recomputes what is left.
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<qint64>(left, 1000000)));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return true;  // let read() report the problem
    }
}

}  // namespace

QStringList LHCurrentEnvironment()
{
    QStringList env;
    for (char** e = environ; e && *e; ++e)
        env.append(QString::fromLocal8Bit(*e));
    return env;
}

LHSpawnResult LHSpawnAndWait(const LHSpawnRequest& request)
{
    LHSpawnResult result;
    int out[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children; dup2 in the file actions clears that
    // flag on the copies at 0, 1 and 2.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        result.launchErrno = errno;
        return result;
    }
    int in[2] = {-1, -1};
    if (request.input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        result.launchErrno = errno;
        closeQuietly(out[0]);
        closeQuietly(out[1]);
        return result;
    }
    if (request.input)
        ::shutdown(in[0], SHUT_WR);  // the child only reads its end

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (request.input)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (request.discardStandardError)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    // After the dup2 steps the child closes every descriptor from 3 up, including the original
    // pipe and socket ends.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Whatever we ignore (SIGPIPE above all) must not be ignored by the child.
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    // Without these flags the default set and mask given above are not applied.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // argv[0] is the program exactly as requested.
    QStringList argv = request.arguments;
    argv.prepend(request.program);
    CStrings cargv(argv);
    std::optional<CStrings> cenv;
    if (request.environment)
        cenv.emplace(*request.environment);

    const QByteArray program = request.program.toUtf8();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.constData(), &actions, &attr, cargv.data(),
                                 cenv ? cenv->data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write end, or read() would never see end of file.
    closeQuietly(out[1]);
    if (request.input)
        closeQuietly(in[0]);

    // posix_spawn answers the error number itself rather than setting errno.
    if (rc != 0) {
        result.launchErrno = rc;
        closeQuietly(out[0]);
        closeQuietly(in[1]);
        return result;
    }
    result.launched = true;

    // Writing on another thread avoids a deadlock with a child that fills its output pipe before
    // it has read all its input. The task takes over the descriptor, so in[1] is cleared here.
    if (request.input) {
        const int fd = in[1];
        in[1] = -1;
        LHDispatch::global([fd, bytes = *request.input] { writeAllThenClose(fd, bytes); });
    }

    // Read to the end first, then reap: a child that writes more than a pipe holds never blocks.
    const bool timed = request.timeoutSeconds > 0;
    // For example, timeoutSeconds 2.5 gives now plus 2500 ms; without a timeout each read blocks
    // until data or end of file.
    const qint64 deadline = timed ? monotonicMilliseconds() + static_cast<qint64>(request.timeoutSeconds * 1000.0) : 0;
    char buffer[65536];
    for (;;) {
        if (timed && !waitReadable(out[0], deadline)) {
            // A hung child must not hold its caller: kill it and answer with what came so far.
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // A read of 0 means every write end is closed, by the child and by anything it passed the
        // pipe to.
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    closeQuietly(out[0]);

    int wstatus = 0;
    // This waits even after SIGKILL, so the killed child is reaped too.
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 137. A status that is neither exit nor signal leaves 0.
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = 128 + WTERMSIG(wstatus);
    return result;
}
