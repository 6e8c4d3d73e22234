#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <sys/types.h>

// Runs one shell line as root in place of the system's administrator-password dialog:
// directly with /bin/sh -c when we already are root, otherwise through pkexec, whose agent asks
// for the password. The answer mirrors the dialog's: a dismissed dialog gives a non-zero status,
// the dialog's cancel text and `cancelled`; a refused request (not authorised, no agent) gives a
// sentence, then the dialog's error form for a command that could not start.
struct LHPrivilegeResult {
    int status = 0;
    QByteArray output;
    bool cancelled = false;
    bool launched = true;
    int launchErrno = 0;
    // The root shell began to run the line. When it did not (dismissed, refused, no agent, helper
    // not launched), nothing ran as root.
    bool started = true;
};

namespace LHPrivilege {

// The dialog's text for a dismissed request; readers look for "User canceled" or "-128" in it.
extern const QByteArray kCancelText;

using Runner = std::function<LHPrivilegeResult(const QString& line, const QStringList& environment)>;

// Whether run() runs lines directly, as the root this process already is, asking nobody.
bool runsDirectly();

// Blocks until the line has run. `environment` is the exact environment of the helper process.
LHPrivilegeResult run(const QString& line, const QStringList& environment);

// How a command typed into a terminal window gets root: the terminal of a root process runs it
// as it is (a system whose root has a password of its own may have no sudo); a user's goes through
// sudo where it is installed, else through pkexec. Both ask for the password in the terminal.
enum class TerminalElevation { None, Sudo, Pkexec };
TerminalElevation terminalElevation();

// Replaces the real runner (tests); an empty runner restores it.
void setRunnerForTesting(Runner runner);

// Runs the real runner's pkexec path through `program` in place of pkexec, even as root (tests);
// an empty path restores pkexec and the direct run as root.
void setPkexecForTesting(const QString& program);

// Makes terminalElevation() answer for this effective user id instead of the process's own
// (tests); no value restores it. sudo is looked for on PATH either way.
void setEffectiveUserForTesting(std::optional<uid_t> user);

}  // namespace LHPrivilege
