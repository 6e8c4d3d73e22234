#pragma once

#include <QString>

#include <functional>

#include <sys/types.h>

// Starting this program again once it has ended. The executable is captured at launch: an update
// may later replace or remove the file the process runs from. A relaunch starts a small shell in a
// session of its own that waits for this process to be gone and then replaces itself with the
// captured executable, so the new instance never meets the old one.
namespace LHRelaunch {

// How long the waiting shell looks for the old process before it gives up, and how long it waits
// once the process has gone (the old instance's files and sockets settle).
struct Timing {
    int attempts = 150;
    double interval = 0.2;
    double settle = 1.0;
};

// Remembers the executable this process runs. Call once, early in main; later calls keep the first.
void captureExecutable();
QString capturedExecutable();
// Tests: a chosen executable (empty forgets the capture).
void setCapturedExecutableForTesting(const QString& path);

// The shell line the waiting child runs; "$0" is the executable, "$1" the process to wait for.
QString waitingScript(const Timing& timing = {});

// Starts the waiting shell for `pid`: a new session, every signal at its default action with an
// empty mask, standard input, output and error on /dev/null and no other descriptor of ours, our
// environment. Answers the child's pid, or -1 with `error` set to the errno of the failure.
pid_t spawnAfterExit(const QString& executable, pid_t pid, const Timing& timing = {}, int* error = nullptr);

// The new instance the program asks for before it quits: refuses (with a log line) when the
// captured executable is not an executable file, else starts the waiting shell for this process
// (a log line when that fails). Answers whether the shell was started; quitting is the caller's.
bool startNewInstanceAfterExit();

// Tests: replace the spawn behind startNewInstanceAfterExit (empty restores the real one).
void setSpawnForTesting(std::function<pid_t(const QString& executable, pid_t pid)> spawn);

}  // namespace LHRelaunch
