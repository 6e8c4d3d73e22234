/*
 * Redirects the environment and paths for tests, and offers small helpers for waiting and writing
 * files. Each scoped class saves the old value in its constructor and restores it in its
 * destructor, so nested scopes unwind correctly when destroyed in reverse order. LHFakePrivilege
 * installs a privilege runner that records each line and builds the result from whatever answer()
 * last set. The runner, answer() and lines() all share one mutex.
 */
#include "testmain/TestSupport.h"

#include "foundation/LHPaths.h"
#include "platform/LHDefaults.h"
#include "platform/LHPrivilege.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <ctime>

#include <unistd.h>

namespace LHTestSupport {

namespace {

// A hosts file as Debian writes it, without the setup wizard's lines.
constexpr char kPlainHosts[] = "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n";

}  // namespace

void isolateUserFolders()
{
    // The folder is static, so it lives until the program ends, and a second call reuses it.
    static QTemporaryDir home;
    const QString base = home.path();
    for (const char* sub : {"config", "cache", "data", "state", "tmp"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (base + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_STATE_HOME", (base + QStringLiteral("/state")).toUtf8());
    // Each test program gets its own temporary folder, so that what one leaves there is its own.
    qputenv("TMPDIR", (base + QStringLiteral("/tmp")).toUtf8());
    LHDefaults::setFolderForTesting(base + QStringLiteral("/defaults"));
    const QString hosts = base + QStringLiteral("/hosts");
    // writeFile creates the missing folders before writing.
    writeFile(hosts, kPlainHosts);
    LHPaths::setHostsPathForTesting(hosts);
}

bool waitUntil(const std::function<bool()>& done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        // At expiry, done is asked one last time, so a condition that became true during the final
        // sleep still counts.
        if (deadline.hasExpired())
            return done();
        // Processes events for up to 20 ms and then sleeps 2 ms, so a condition met on another
        // thread is not spun on.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as a failure.
    return file.write(bytes) == bytes.size();
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

ScopedTimeZone::ScopedTimeZone(const char* zone)
    : m_previous(qgetenv("TZ"))
    , m_hadPrevious(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", zone);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    if (m_hadPrevious)
        qputenv("TZ", m_previous);
    else
        qunsetenv("TZ");
    ::tzset();
}

ScopedEnvironment::ScopedEnvironment(const QList<QPair<const char*, QByteArray>>& values)
{
    for (const auto& [name, value] : values) {
        m_previous.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        // A null value unsets the name, while an empty but non-null value, QByteArray(""), sets it
        // to an empty string.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Backwards: a name given twice ends with the value it had before the first.
    for (auto it = m_previous.crbegin(); it != m_previous.crend(); ++it) {
        if (it->second)
            qputenv(it->first, *it->second);
        else
            qunsetenv(it->first);
    }
}

ScopedHostsFile::ScopedHostsFile(bool wizardLines)
    : m_previous(LHPaths::hostsPath())
    , m_wizardLines(wizardLines)
{
    // The hosts path moves to this file whether or not the write worked; ready() tells the test
    // which happened.
    m_ready = m_folder.isValid() && writeFile(path(), QByteArray(kPlainHosts) + (wizardLines ? kWizardHostsLines : ""));
    LHPaths::setHostsPathForTesting(path());
}

ScopedHostsFile::~ScopedHostsFile()
{
    // Restores the path that was read when this object was built.
    LHPaths::setHostsPathForTesting(m_previous);
}

QString ScopedHostsFile::hostname() const
{
    return m_wizardLines ? QStringLiteral("virtualhost") : QStringLiteral("localhost");
}

}  // namespace LHTestSupport

LHFakePrivilege::LHFakePrivilege()
{
    // The argument list is ignored, and every line is recorded, including lines later answered as
    // cancelled or refused.
    LHPrivilege::setRunnerForTesting([this](const QString& line, const QStringList&) {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
        LHPrivilegeResult r;
        switch (m_answer) {
        case Answer::Ran:
            r.status = m_status;
            r.output = m_output;
            break;
        case Answer::Cancelled:
            // Cancelled ignores the status and output that answer() set: it always gives 126,
            // marks the shell as not started, and returns the helper's cancel text.
            r.status = 126;
            r.cancelled = true;
            r.started = false;
            r.output = LHPrivilege::kCancelText;
            break;
        case Answer::Failed:
            // A status of 0 becomes 1, so a failure never looks like success; for example,
            // answer(Failed, {}, 3) keeps 3.
            r.status = m_status == 0 ? 1 : m_status;
            r.output = m_output;
            break;
        case Answer::Refused:
            // A status of 0 becomes 127, and the shell is marked as not started.
            r.status = m_status == 0 ? 127 : m_status;
            r.started = false;
            r.output = m_output;
            break;
        }
        return r;
    });
}

LHFakePrivilege::~LHFakePrivilege()
{
    LHPrivilege::setRunnerForTesting({});
}

void LHFakePrivilege::answer(Answer a, QByteArray output, int status)
{
    std::lock_guard lock(m_mutex);
    m_answer = a;
    m_output = std::move(output);
    m_status = status;
}

QStringList LHFakePrivilege::lines() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock.
    return m_lines;
}
