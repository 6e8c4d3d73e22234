// Who holds a version's pool socket, and the stop and start of a pool of ours.
#include "stack/php/LHPhpVersion.h"

#include "platform/LHLog.h"
#include "platform/LHStrings.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPidFileMaxBytes = 32;

bool processExists(qint64 pid)
{
    return pid >= 2 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The real and effective user ids from /proc/<pid>/status; false when it cannot be read whole.
bool processUserIds(qint64 pid, uid_t& real, uid_t& effective)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool a = false, b = false;
        if (fields.size() < 2)
            return false;
        real = fields.at(0).toUInt(&a);
        effective = fields.at(1).toUInt(&b);
        return a && b;
    }
    return false;
}

// The process title: php-fpm writes it over its first argument.
std::optional<QString> processTitle(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray area = cmdline.readAll();
    if (area.isEmpty())
        return std::nullopt;
    qsizetype start = 0;
    while (start < area.size() && area.at(start) == '\0')
        ++start;
    const qsizetype end = area.indexOf('\0', start);
    const std::optional<QString> title = LHDecodeUtf8(area.mid(start, end < 0 ? -1 : end - start));
    if (!title)
        return std::nullopt;
    QString trimmed = *title;
    while (trimmed.startsWith(QLatin1Char(' ')))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(QLatin1Char(' ')))
        trimmed.chop(1);
    return trimmed;
}

QString resolved(const QString& path)
{
    return LHRealPath(path).value_or(path);
}

}  // namespace

qint64 LHPhpVersion::pidFromFile() const
{
    const QString path = pidPath();
    if (path.isEmpty())
        return 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    struct stat st;
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && st.st_nlink == 1
        && st.st_size >= 1 && st.st_size <= kPidFileMaxBytes) {
        char buffer[kPidFileMaxBytes];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes = QByteArray(buffer, static_cast<int>(n));
    }
    ::close(fd);
    static const QRegularExpression digits(QStringLiteral("\\A[1-9][0-9]{0,9}\\n?\\z"));
    const std::optional<QString> text = LHDecodeUtf8(bytes);
    if (bytes.contains('\0') || !text || !digits.match(*text).hasMatch())
        return 0;
    const qint64 pid = text->trimmed().toLongLong();
    return pid >= 2 && pid <= 2147483647 ? pid : 0;
}

QString LHPhpVersion::expectedMasterTitle() const
{
    return LHFormat(QStringLiteral("php-fpm: master process (%@)"), {configurationPath()});
}

bool LHPhpVersion::pidIsOurPool(qint64 pid) const
{
    if (!processExists(pid))
        return false;
    uid_t real = 0, effective = 0;
    if (!processUserIds(pid, real, effective) || real != ::getuid() || effective != ::getuid())
        return false;
    const std::optional<QString> title = processTitle(pid);
    return title && *title == expectedMasterTitle();
}

QStringList LHPhpVersion::siblingPathsNow() const
{
    QStringList paths = siblingFpmPaths();
    if (m_origin != CorePackage)
        if (LHPhpVersionPtr package = currentPackageForShortVersion(shortVersion())) {
            const QString fpm = resolved(package->fpmPath());
            if (!paths.contains(fpm))
                paths.append(fpm);
        }
    return paths;
}

int LHPhpVersion::kindOfOurPool(qint64 pid) const
{
    const std::optional<QString> executable = LHExecutableOfPid(pid);
    if (executable && *executable == resolved(fpmPath()))
        return HolderOwn;
    if (!executable)
        return HolderUnknown;
    return siblingPathsNow().contains(*executable) ? HolderSibling : HolderUnknown;
}

int LHPhpVersion::poolHolder() const
{
    if (isBundled() || !poolIsRunning())
        return HolderNone;
    const qint64 pid = pidFromFile();
    return pidIsOurPool(pid) ? kindOfOurPool(pid) : HolderForeign;
}

bool LHPhpVersion::waitForPidToGoAway(qint64 pid, double seconds) const
{
    const auto gone = [&] { return !processExists(pid) && !poolIsRunning(); };
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!deadline.hasExpired()) {
        if (gone())
            return true;
        QThread::msleep(50);
    }
    return gone();
}

int LHPhpVersion::stopPoolWithReason(QString* reason) const
{
    if (isBundled()) {
        if (reason)
            *reason = QStringLiteral("The bundled PHP runs inside Apache and has no pool.");
        return StopNoPool;
    }
    std::lock_guard lock(LHPoolLock(shortVersion()));
    return stopPoolLockedWithReason(reason, 0);
}

int LHPhpVersion::stopPoolLockedWithReason(QString* reason, qint64 expectedPid) const
{
    const auto answer = [reason](int result, const QString& text) {
        if (reason)
            *reason = text;
        return result;
    };
    const qint64 pid = pidFromFile();
    if (expectedPid > 0 && pid != expectedPid)
        return answer(StopLeftAlone, LHFormat(QStringLiteral("%@ changed from %d to %d: left alone."),
                                              {pidPath(), expectedPid, pid}));
    if (!processExists(pid)) {
        if (!poolIsRunning())
            return answer(StopNoPool, LHFormat(QStringLiteral("No pool of PHP %@ is running."), {shortVersion()}));
        return answer(StopLeftAlone,
                      LHFormat(QStringLiteral("The socket of PHP %@ answers, but %@ does not name a live process: left alone."),
                               {shortVersion(), pidPath()}));
    }
    if (!pidIsOurPool(pid))
        return answer(StopLeftAlone, LHFormat(QStringLiteral("Process %d in %@ is not the NORBA pool of PHP %@: left alone."),
                                              {pid, pidPath(), shortVersion()}));
    if (::kill(static_cast<pid_t>(pid), SIGQUIT) != 0 && errno != ESRCH)
        return answer(StopFailed, LHFormat(QStringLiteral("Could not signal php-fpm %d: %@."),
                                           {pid, QString::fromLocal8Bit(std::strerror(errno))}));
    if (waitForPidToGoAway(pid, 10.0))
        return answer(StopStopped, LHFormat(QStringLiteral("php-fpm %d stopped."), {pid}));
    if (processExists(pid)) {
        // The pid may have been reused meanwhile: only our own master is sent SIGTERM.
        if (pidFromFile() != pid || !pidIsOurPool(pid))
            return answer(StopFailed, LHFormat(QStringLiteral("Process %d changed while stopping: left alone."), {pid}));
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    if (waitForPidToGoAway(pid, 5.0))
        return answer(StopStopped, LHFormat(QStringLiteral("php-fpm %d stopped after SIGTERM."), {pid}));
    return answer(StopFailed,
                  LHFormat(QStringLiteral("php-fpm %d is still running, or its socket still answers, after SIGQUIT and SIGTERM."),
                           {pid}));
}

LHPhpVersionPtr LHPhpVersion::versionRunningExecutable(const QString& executable) const
{
    if (executable.isEmpty())
        return nullptr;
    if (LHPhpVersionPtr package = currentPackageForShortVersion(shortVersion()))
        if (resolved(package->fpmPath()) == executable)
            return package;
    if (!siblingFpmPaths().contains(executable) && executable != resolved(fpmPath()))
        return nullptr;
    auto record = std::make_shared<LHPhpVersion>();
    record->setVersion(m_version);
    record->setPrefix(QFileInfo(QFileInfo(executable).path()).path());
    record->setOrigin(Homebrew);
    return record;
}

std::optional<QString> LHPhpVersion::startPool()
{
    if (isBundled())
        return std::nullopt;
    if (m_origin == Homebrew)
        if (LHPhpVersionPtr package = currentPackageForShortVersion(shortVersion())) {
            // The core package of this short version takes over; this php-fpm becomes its sibling.
            QStringList siblings = siblingFpmPaths();
            const QString own = resolved(fpmPath());
            if (!siblings.contains(own))
                siblings.append(own);
            siblings.removeAll(resolved(package->fpmPath()));
            package->setSiblingFpmPaths(siblings);
            return package->startPool();
        }

    std::lock_guard lock(LHPoolLock(shortVersion()));
    if (!poolIsRunning())
        return launchPool();
    const qint64 pid = pidFromFile();
    if (!pidIsOurPool(pid))
        return LHLocalizedFormat(QStringLiteral("php.err.busy"), {shortVersion()});
    const int kind = kindOfOurPool(pid);
    if (kind == HolderOwn)
        return std::nullopt;

    // Replace the running pool of ours, leaving it alone unless the new one can start.
    if (std::optional<QString> problem = problemBeforeLaunch())
        return problem;
    bool writeFailed = false;
    if (std::optional<QString> failure = testConfiguration(&writeFailed)) {
        if (writeFailed) {
            LHDiagnostic(QStringLiteral("NORBA: cannot write the test configuration of PHP %1, the running pool is "
                                        "left alone: %2")
                             .arg(m_version, *failure));
            return failure;
        }
        LHDiagnostic(QStringLiteral("NORBA: php-fpm -t for PHP %1 failed, the running pool is left alone: %2")
                         .arg(m_version, *failure));
        return LHLocalizedFormat(QStringLiteral("php.err.broken"), {m_version});
    }
    LHPhpVersionPtr previous;
    if (kind == HolderSibling)
        if (std::optional<QString> executable = LHExecutableOfPid(pid))
            previous = versionRunningExecutable(*executable);
    QString reason;
    const int stopped = stopPoolLockedWithReason(&reason, pid);
    if (stopped == StopFailed || stopped == StopLeftAlone) {
        LHDiagnostic(QStringLiteral("NORBA: ") + reason);
        return LHLocalizedFormat(stopped == StopFailed ? QStringLiteral("php.err.stop") : QStringLiteral("php.err.busy"),
                                 {shortVersion()});
    }
    const std::optional<QString> launched = launchPool();
    if (!launched)
        return std::nullopt;
    LHDiagnostic(QStringLiteral("NORBA: PHP %1 did not start after stopping the previous pool: %2").arg(m_version, *launched));
    QString again = QStringLiteral("no known executable");
    if (previous) {
        const std::optional<QString> restarted = previous->launchPool();
        if (!restarted)
            return LHLocalizedFormat(QStringLiteral("php.err.restored"), {m_version});
        again = *restarted;
    }
    LHDiagnostic(QStringLiteral("NORBA: the previous pool of PHP %1 did not start again: %2").arg(shortVersion(), again));
    return LHLocalizedFormat(QStringLiteral("php.err.lost"), {m_version});
}
