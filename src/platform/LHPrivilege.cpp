#include "platform/LHPrivilege.h"

#include "platform/LHSpawn.h"

#include <QStandardPaths>

#include <mutex>

#include <unistd.h>

namespace {

constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
const QString kPkexec = QStringLiteral("/usr/bin/pkexec");
// The dialog's error number for a request that was not authorised.
constexpr int kNotStartedCode = -60005;

// pkexec hands the command's own exit status through, so 126 and 127 are its own answers only when
// the root shell never started. The root shell prints this line first to say that it did.
const QByteArray kSentinel = QByteArrayLiteral("NORBA-ROOT-SHELL-7c1f2a9e");
const QString kSentinelScript = QStringLiteral("printf '%s\\n' ") + QString::fromLatin1(kSentinel)
                                + QStringLiteral("; exec /bin/sh -c \"$1\"");

std::mutex& runnerMutex()
{
    static std::mutex m;
    return m;
}

LHPrivilege::Runner& testRunner()
{
    static LHPrivilege::Runner r;
    return r;
}

QString& testPkexec()
{
    static QString program;
    return program;
}

std::optional<uid_t>& testEffectiveUser()
{
    static std::optional<uid_t> user;
    return user;
}

// Removes the root shell's first line; answers whether it was there.
bool takeSentinel(QByteArray& output)
{
    const QByteArray line = kSentinel + '\n';
    const qsizetype at = output.indexOf(line);
    if (at < 0)
        return false;
    output.remove(at, line.size());
    return true;
}

LHPrivilegeResult realRun(const QString& line, const QStringList& environment, const QString& pkexecForTesting)
{
    LHSpawnRequest request;
    request.environment = environment;
    const bool direct = ::geteuid() == 0 && pkexecForTesting.isEmpty();
    if (direct) {
        request.program = QStringLiteral("/bin/sh");
        request.arguments = {QStringLiteral("-c"), line};
    } else {
        request.program = pkexecForTesting.isEmpty() ? kPkexec : pkexecForTesting;
        request.arguments = {QStringLiteral("--disable-internal-agent"), QStringLiteral("/bin/sh"),
                             QStringLiteral("-c"), kSentinelScript, QStringLiteral("norba"), line};
        // pkexec finds the desktop's agent through the session; keep what it needs to reach it.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
            if (const char* value = ::getenv(name))
                request.environment->append(QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLocal8Bit(value));
        }
    }
    LHSpawnResult spawned = LHSpawnAndWait(request);
    LHPrivilegeResult result;
    result.launched = spawned.launched;
    result.launchErrno = spawned.launchErrno;
    result.status = spawned.status;
    result.output = spawned.output;
    result.started = spawned.launched;
    if (!direct && spawned.launched && !takeSentinel(result.output)) {
        result.started = false;
        if (spawned.status == kPkexecDismissed) {
            result.cancelled = true;
            result.output = LHPrivilege::kCancelText;
        } else {
            // A sentence for the user first, then the dialog's error form for a command that could not
            // start (readers of that form then know nothing ran), then pkexec's own words.
            const QByteArray reason = spawned.status == kPkexecNotAuthorized
                                          ? QByteArray("Not authorized to run this as administrator (no authentication "
                                                       "agent, or the request was refused).")
                                          : QByteArray("The administrator command could not start (status ")
                                                + QByteArray::number(spawned.status) + ").";
            result.output = reason + "\nexecution error: not started (" + QByteArray::number(kNotStartedCode) + ")\n"
                            + spawned.output;
        }
    }
    return result;
}

}  // namespace

namespace LHPrivilege {

const QByteArray kCancelText = QByteArrayLiteral("execution error: User canceled. (-128)\n");

LHPrivilegeResult run(const QString& line, const QStringList& environment)
{
    Runner runner;
    QString pkexec;
    {
        std::lock_guard lock(runnerMutex());
        runner = testRunner();
        pkexec = testPkexec();
    }
    if (runner)
        return runner(line, environment);
    return realRun(line, environment, pkexec);
}

bool runsDirectly()
{
    std::lock_guard lock(runnerMutex());
    return ::geteuid() == 0 && testPkexec().isEmpty();
}

TerminalElevation terminalElevation()
{
    uid_t user = ::geteuid();
    {
        std::lock_guard lock(runnerMutex());
        if (testEffectiveUser())
            user = *testEffectiveUser();
    }
    if (user == 0)
        return TerminalElevation::None;
    // The terminal's shell inherits our PATH, so it finds sudo where we do.
    if (!QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty())
        return TerminalElevation::Sudo;
    return TerminalElevation::Pkexec;
}

void setEffectiveUserForTesting(std::optional<uid_t> user)
{
    std::lock_guard lock(runnerMutex());
    testEffectiveUser() = user;
}

void setPkexecForTesting(const QString& program)
{
    std::lock_guard lock(runnerMutex());
    testPkexec() = program;
}

void setRunnerForTesting(Runner runner)
{
    std::lock_guard lock(runnerMutex());
    testRunner() = std::move(runner);
}

}  // namespace LHPrivilege

