#pragma once

#include <QString>
#include <QStringList>

// The folders of the tests' demo stacks under /tmp: which program and process made each, the lock
// of a shared one, and the removal of those an earlier run left behind (a killed test process, an
// aborted CTest run). Several runs from different build folders may work beside each other on one
// machine, so a stack is removed only when it is certain that no live run still uses it.
namespace LHDemoStackFolders {

// The test program running now (its absolute path).
QString currentProgram();

// The folder of a pool's shared stack under `base`, named after the program, its path and the
// pool, so that pools, programs and build folders never share one.
QString sharedFolder(const QString& base, const QString& program, const QString& pool);

// A folder of ours: a real folder (no link), owned by root.
bool isOwn(const QString& path);

// Notes in a new stack's folder which program and which process made it.
bool writeMaker(const QString& folder);

// Takes the lock of the shared stack at `folder`, waiting up to `waitMs` while another process
// holds it; answers the open lock file, or -1 with `error` set.
int lockShared(const QString& folder, QString* error, int waitMs);

// Asks every process whose program lies under `folder` to end, then makes it, each with a patient
// deadline.
void endProcessesUnder(const QString& folder);

// Removes from `base` the stacks an earlier run left, after ending their servers: a stack whose
// test process has ended; a shared stack whose program no longer exists; a shared stack of
// `program` itself that no process holds (CTest runs this before the program's first real-stack
// test, so none of its stacks is in use yet). A shared stack of another program that still exists
// is left to that program's next run. Answers the folders removed.
QStringList removeLeftovers(const QString& base, const QString& program);

}  // namespace LHDemoStackFolders
