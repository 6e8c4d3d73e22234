#include "platform/LHPrivilege.h"

#include "platform/LHSpawn.h"

#include <mutex>

#include <unistd.h>

namespace {

constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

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

LHPrivilegeResult realRun(const QString& line, const QStringList& environment)
{
    LHSpawnRequest request;
    request.environment = environment;
    const bool root = ::geteuid() == 0;
    if (root) {
        request.program = QStringLiteral("/bin/sh");
        request.arguments = {QStringLiteral("-c"), line};
    } else {
        request.program = QStringLiteral("/usr/bin/pkexec");
        request.arguments = {QStringLiteral("--disable-internal-agent"), QStringLiteral("/bin/sh"),
                             QStringLiteral("-c"), line};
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
    if (!root && spawned.launched) {
        if (spawned.status == kPkexecDismissed) {
            result.cancelled = true;
            result.output = LHPrivilege::kCancelText;
        } else if (spawned.status == kPkexecNotAuthorized) {
            result.output = QByteArray("Not authorized to run this as administrator (no authentication agent, "
                                       "or the request was refused).\n")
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
    {
        std::lock_guard lock(runnerMutex());
        runner = testRunner();
    }
    if (runner)
        return runner(line, environment);
    return realRun(line, environment);
}

void setRunnerForTesting(Runner runner)
{
    std::lock_guard lock(runnerMutex());
    testRunner() = std::move(runner);
}

}  // namespace LHPrivilege

