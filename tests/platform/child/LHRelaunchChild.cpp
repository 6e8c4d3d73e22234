// The program the relaunch tests start twice. As the "old" instance (NORBA_RELAUNCH_ROLE=old) it
// makes its state as messy as a real application's (ignored, caught and blocked signals, a
// descriptor without close-on-exec), starts the waiting shell for itself, prints the shell's pid
// and stays until its standard input ends. As the relaunched instance it writes what it found at
// its start to the report file (NORBA_RELAUNCH_REPORT) and ends.
#include "platform/LHRelaunch.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

void onSignal(int) {}

std::string describeStandard(int fd)
{
    char target[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0)
        return "closed";
    const int flags = ::fcntl(fd, F_GETFL);
    const int mode = flags & O_ACCMODE;
    return std::string(target, static_cast<size_t>(n)) + (mode == O_RDONLY ? " r" : mode == O_WRONLY ? " w" : " rw");
}

int runRelaunched(const char* reportPath)
{
    std::string report;
    report += "pid=" + std::to_string(::getpid()) + "\n";
    report += std::string("sessionLeader=") + (::getsid(0) == ::getpid() ? "1" : "0") + "\n";
    const char* old = std::getenv("NORBA_RELAUNCH_OLD_PID");
    const pid_t oldPid = old ? static_cast<pid_t>(std::atol(old)) : 0;
    const bool gone = oldPid > 0 && ::kill(oldPid, 0) != 0 && errno == ESRCH;
    report += std::string("oldGone=") + (gone ? "1" : "0") + "\n";

    std::string notDefault;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL)
            notDefault += std::to_string(sig) + ",";
    }
    report += "notDefault=" + notDefault + "\n";
    sigset_t mask;
    sigemptyset(&mask);
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::string blocked;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&mask, sig) == 1)
            blocked += std::to_string(sig) + ",";
    report += "blocked=" + blocked + "\n";

    std::string fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
                continue;
            fds += std::string(entry->d_name) + ",";
        }
        ::closedir(dir);
    }
    report += "fds=" + fds + "\n";
    for (int fd = 0; fd < 3; ++fd)
        report += "std" + std::to_string(fd) + "=" + describeStandard(fd) + "\n";

    // Written aside and renamed, so the test never reads half a report.
    const std::string partial = std::string(reportPath) + ".part";
    if (FILE* f = std::fopen(partial.c_str(), "w")) {
        std::fputs(report.c_str(), f);
        std::fclose(f);
        std::rename(partial.c_str(), reportPath);
    }
    return 0;
}

int runOld()
{
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGUSR2, onSignal);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGINT);
    ::sigprocmask(SIG_BLOCK, &block, nullptr);
    const int stray = ::open("/dev/zero", O_RDONLY);  // deliberately inheritable
    if (stray >= 0 && stray != 9) {
        ::dup2(stray, 9);
        ::close(stray);
    }

    ::setenv("NORBA_RELAUNCH_ROLE", "relaunched", 1);
    ::setenv("NORBA_RELAUNCH_OLD_PID", std::to_string(::getpid()).c_str(), 1);
    const char* attempts = std::getenv("NORBA_RELAUNCH_ATTEMPTS");
    LHRelaunch::Timing timing;
    timing.attempts = attempts ? std::atoi(attempts) : 600;
    timing.interval = 0.05;
    timing.settle = 0.1;
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    int error = 0;
    const pid_t shell = LHRelaunch::spawnAfterExit(self, ::getpid(), timing, &error);
    std::printf("%ld\n", static_cast<long>(shell));
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return shell > 0 ? 0 : 1;
}

}  // namespace

int main()
{
    const char* role = std::getenv("NORBA_RELAUNCH_ROLE");
    const char* report = std::getenv("NORBA_RELAUNCH_REPORT");
    if (!role || !report)
        return 2;
    if (std::string(role) == "old")
        return runOld();
    return runRelaunched(report);
}
