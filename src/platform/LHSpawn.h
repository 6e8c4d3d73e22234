#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Starts a program with posix_spawn and waits for it. Standard output and standard error share one
// pipe; input bytes, when given, arrive through a socket pair. The child gets no other descriptor
// of ours (a daemonizing child would otherwise keep our pipe open for ever).
struct LHSpawnRequest {
    QString program;
    QStringList arguments;
    std::optional<QStringList> environment;  // "NAME=value" entries; nullopt inherits ours
    std::optional<QByteArray> input;          // nullopt inherits our standard input
    bool discardStandardError = false;        // standard error goes to /dev/null, not the pipe
    double timeoutSeconds = 0;                // > 0: the child is killed when it has not ended by then
};

struct LHSpawnResult {
    bool launched = false;
    int launchErrno = 0;
    int status = 0;  // exit status; 128 + signal number when killed by a signal
    QByteArray output;
    bool timedOut = false;  // killed because it outlived timeoutSeconds
};

LHSpawnResult LHSpawnAndWait(const LHSpawnRequest& request);

// The current environment as "NAME=value" entries.
QStringList LHCurrentEnvironment();
