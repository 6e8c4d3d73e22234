// Helper of the durability test. For every "go" line on standard input it forks a worker that adds
// one entry and saves the time sheet, again and again, until it is killed; after each completed
// save the worker prints "saved N" (N entries now in the file, the last with task "task N"). The
// helper prints "pid P" for each worker and "done S" (the wait status) once the worker has ended.
// Forking a loaded process keeps each round cheap: starting a new program costs more than a save.
#include "tracking/LHTracker.h"

#include <cstdio>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace {

bool say(const QByteArray& line)
{
    return ::write(STDOUT_FILENO, line.constData(), static_cast<size_t>(line.size())) == line.size();
}

[[noreturn]] void saveForever()
{
    LHTracker tracker(LHTracker::inertHooks());
    if (!tracker.canRecord() || tracker.storageNotice() != 0)
        ::_exit(3);

    auto project = std::make_shared<LHTrackableProject>();
    project->key = QStringLiteral("folder:shop");
    project->name = QStringLiteral("shop");
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    for (;;) {
        const qsizetype n = tracker.entries().size() + 1;
        const QDateTime start = base.addSecs(n * 60);
        auto entry = tracker.addEntryForProject(project, QStringLiteral("task %1").arg(n), start, start.addSecs(30));
        // The entry is saved before the call returns; a failed save raises notice 2.
        if (!entry || tracker.storageNotice() != 0)
            ::_exit(4);
        if (!say("saved " + QByteArray::number(n) + "\n"))
            ::_exit(5);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    qputenv("NORBA_TRACKER_STORE", argv[1]);
    // Load the time zone and the random source once, here, rather than in every worker.
    (void)QDateTime::currentDateTime().toLocalTime().date().startOfDay();
    (void)LHTimeEntry::freshIdentifier();
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "go", 2) != 0)
            continue;
        const pid_t pid = ::fork();
        if (pid < 0)
            return 6;
        if (pid == 0)
            saveForever();
        say("pid " + QByteArray::number(pid) + "\n");
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        say("done " + QByteArray::number(status) + "\n");
    }
    return 0;
}
