#include "platform/LHRelaunch.h"

#include "platform/LHLog.h"
#include "platform/LHStrings.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

std::mutex sMutex;
QString sExecutable;
bool sCaptured = false;
std::function<pid_t(const QString&, pid_t)> sSpawnForTesting;

// The captured path must still name an executable regular file: a relaunch of anything else would
// start nothing, or something that is not this program.
bool isExecutableFile(const QString& path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), X_OK) == 0;
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

}  // namespace

namespace LHRelaunch {

void captureExecutable()
{
    std::lock_guard<std::mutex> lock(sMutex);
    if (sCaptured)
        return;
    sCaptured = true;
    // The link names the file the kernel started, whatever argv[0] or the working folder say.
    sExecutable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString capturedExecutable()
{
    std::lock_guard<std::mutex> lock(sMutex);
    return sExecutable;
}

void setCapturedExecutableForTesting(const QString& path)
{
    std::lock_guard<std::mutex> lock(sMutex);
    sExecutable = path;
    sCaptured = !path.isEmpty();
}

QString waitingScript(const Timing& timing)
{
    return LHFormat(QStringLiteral("i=0; while kill -0 \"$1\" 2>/dev/null; do i=$((i+1)); [ \"$i\" -ge %@ ] && exit 0; "
                                   "sleep %@; done; sleep %@; exec \"$0\""),
                    {QString::number(timing.attempts), number(timing.interval), number(timing.settle)});
}

pid_t spawnAfterExit(const QString& executable, pid_t pid, const Timing& timing, int* error)
{
    const QByteArray script = waitingScript(timing).toUtf8();
    const QByteArray exe = QFile::encodeName(executable);
    const QByteArray pidText = QByteArray::number(static_cast<qlonglong>(pid));
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                               const_cast<char*>(script.constData()), const_cast<char*>(exe.constData()),
                               const_cast<char*>(pidText.constData()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        if (error)
            *error = rc;
        return -1;
    }
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        if (error)
            *error = rc;
        return -1;
    }
    // The standard three on /dev/null; everything else of ours closed, whether or not it was
    // opened close-on-exec (a library's descriptor would otherwise live on in the new instance).
    rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Whatever this process ignores or blocks must not carry over to the new instance.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &none);
    // A session of its own: closing the old instance's terminal or process group leaves it alone.
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    if (rc == 0)
        rc = ::posix_spawn(&child, "/bin/sh", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0 || child <= 0) {
        if (error)
            *error = rc != 0 ? rc : EINVAL;
        return -1;
    }
    if (error)
        *error = 0;
    return child;
}

bool startNewInstanceAfterExit()
{
    const QString executable = capturedExecutable();
    if (!isExecutableFile(executable)) {
        LHDiagnostic(LHFormat(QStringLiteral("NORBA: riapertura rifiutata, %@ non e' un'app"), {executable}));
        return false;
    }
    std::function<pid_t(const QString&, pid_t)> spawn;
    {
        std::lock_guard<std::mutex> lock(sMutex);
        spawn = sSpawnForTesting;
    }
    const pid_t child = spawn ? spawn(executable, ::getpid()) : spawnAfterExit(executable, ::getpid());
    if (child <= 0) {
        LHDiagnostic(QStringLiteral("NORBA: riapertura non lanciata, l'app resta aperta"));
        return false;
    }
    return true;
}

void setSpawnForTesting(std::function<pid_t(const QString& executable, pid_t pid)> spawn)
{
    std::lock_guard<std::mutex> lock(sMutex);
    sSpawnForTesting = std::move(spawn);
}

}  // namespace LHRelaunch
