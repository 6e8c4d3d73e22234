/*
 * Starts the php-fpm pools that enabled virtual hosts need once Apache is seen running, and keeps
 * problem and notice texts for each short version. The main-thread handlers all end in requestRun,
 * which queues runForEpoch on the serial queue only while Apache was last seen running.
 * runForEpoch reads the vhost file and maps hosts to sockets, then to versions. It starts the
 * missing pools, swaps the result maps under m_mutex, and posts a notification and message on the
 * main thread. clearProblemForShortVersion bumps a per-version counter, which a run in progress
 * checks against its own snapshot.
 */
#include "stack/php/LHPhpPoolKeeper.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHVirtualHost.h"

#include <QFile>
#include <QPointer>
#include <QThread>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Reads after the first wait 100 ms, so a file that keeps changing costs about 200 ms of sleep
// before ReadChanging.
constexpr int kReadAttempts = 3;

// Shared channel for keepers whose postBackgroundMessage slot is empty; setMessageChannel and the
// default poster may run on different threads, hence the mutex.
std::mutex g_channelMutex;
LHPhpPoolKeeper::MessageChannel g_channel;

// Fills only the empty slots, so a caller can replace any subset. The apacheState default gives
// nullopt when the monitor knows no "apache" service, and servicesDidChange then does nothing.
LHPhpPoolKeeper::Operations withDefaults(LHPhpPoolKeeper::Operations ops)
{
    if (!ops.available)
        ops.available = [] { return LHPhpVersion::cachedAvailable(); };
    if (!ops.signature)
        ops.signature = [] { return LHPhpVersion::originsSignature(); };
    if (!ops.holder)
        ops.holder = [](const LHPhpVersionPtr& v) { return v->poolHolder(); };
    if (!ops.start)
        ops.start = [](const LHPhpVersionPtr& v) { return v->startPool(); };
    if (!ops.isRunning)
        ops.isRunning = [](const LHPhpVersionPtr& v) { return v->poolIsRunning(); };
    if (!ops.apacheState)
        ops.apacheState = []() -> std::optional<qint64> {
            if (LHService* apache = LHServiceMonitor::shared().serviceForKey(QStringLiteral("apache")))
                return apache->state();
            return std::nullopt;
        };
    if (!ops.postBackgroundMessage)
        ops.postBackgroundMessage = [](const QString& text, bool isError, bool isWarning) {
            LHPhpPoolKeeper::MessageChannel channel;
            {
                std::lock_guard lock(g_channelMutex);
                channel = g_channel;
            }
            if (channel)
                channel(text, isError, isWarning);
        };
    return ops;
}

// Texts of several versions in version order, so that one message always reads the same.
QString joinedByVersion(const QMap<QString, QString>& texts)
{
    QStringList keys = texts.keys();
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return LHCompareVersions(a, b) < 0; });
    QStringList parts;
    for (const QString& key : keys)
        parts.append(texts.value(key));
    return parts.join(QLatin1Char(' '));
}

}  // namespace

LHPhpPoolKeeper& LHPhpPoolKeeper::shared()
{
    static LHPhpPoolKeeper* keeper = new LHPhpPoolKeeper;  // lives for the whole run
    return *keeper;
}

void LHPhpPoolKeeper::setMessageChannel(MessageChannel channel)
{
    std::lock_guard lock(g_channelMutex);
    g_channel = std::move(channel);
}

LHPhpPoolKeeper::LHPhpPoolKeeper(Operations operations)
    : m_ops(withDefaults(std::move(operations)))
{
}

LHPhpPoolKeeper::~LHPhpPoolKeeper() = default;

void LHPhpPoolKeeper::start()
{
    // A second call returns here, so the observers are never registered twice.
    if (m_started)
        return;
    m_started = true;
    LHNotificationCenter& center = LHNotificationCenter::shared();
    center.addObserver(LHServicesDidChangeNotification, nullptr, this, [this](const LHNotification&) { servicesDidChange(); });
    center.addObserver(LHPhpVersionsDidChangeNotification, nullptr, this, [this](const LHNotification&) { versionsDidChange(); });
}

void LHPhpPoolKeeper::servicesDidChange()
{
    if (const std::optional<qint64> state = m_ops.apacheState())
        apacheStateDidChange(*state);
}

// Busy leaves the remembered state as it is, and any other non-running state sets it to 0. Only a
// change to Running from 0 or the initial -1 bumps the epoch and requests a run. Example: Stopped,
// Busy, Running, Running gives exactly one new epoch.
void LHPhpPoolKeeper::apacheStateDidChange(qint64 state)
{
    if (state == LHService::Busy)
        return;
    if (state != LHService::Running) {
        m_lastApache = 0;
        return;
    }
    if (m_lastApache == 1)
        return;
    m_lastApache = 1;
    ++m_epoch;
    requestRun();
}

void LHPhpPoolKeeper::versionsDidChange()
{
    requestRun();
}

void LHPhpPoolKeeper::recheck()
{
    requestRun();
}

void LHPhpPoolKeeper::requestRun()
{
    // The epoch is read here on the main thread and captured by value, since m_epoch is only
    // changed on that thread.
    if (m_lastApache != 1)
        return;
    const quint64 epoch = m_epoch;
    m_queue.async([this, epoch] { runForEpoch(epoch); });
}

// Returns ReadMissing if the file cannot be stat'ed, opened, read or decoded. It returns ReadOK,
// filling text when given, once an attempt sees the same stat data before and after. It returns
// ReadChanging after kReadAttempts unstable attempts.
int LHPhpPoolKeeper::readVhosts(QString* text) const
{
    const QString path = m_ops.vhostsPath.isEmpty() ? LHPaths::root(QStringLiteral("etc/extra/httpd-vhosts.conf"))
                                                    : m_ops.vhostsPath;
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (attempt > 0)
            QThread::msleep(100);
        struct stat before, after;
        if (::stat(native.constData(), &before) != 0)
            return ReadMissing;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return ReadMissing;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFile::NoError)
            return ReadMissing;
        file.close();
        // Same size, inode and modification time before and after: nobody wrote meanwhile.
        if (::stat(native.constData(), &after) != 0 || before.st_size != after.st_size || bytes.size() != after.st_size
            || before.st_mtim.tv_sec != after.st_mtim.tv_sec || before.st_mtim.tv_nsec != after.st_mtim.tv_nsec
            || before.st_ino != after.st_ino)
            continue;
        // Decoding follows a stable read, so invalid UTF-8 gives ReadMissing instead of a retry.
        const std::optional<QString> decoded = LHDecodeUtf8(bytes);
        if (!decoded)
            return ReadMissing;
        if (text)
            *text = *decoded;
        return ReadOK;
    }
    return ReadChanging;
}

// A socket shared by several eligible hosts appears once in the set.
QSet<QString> LHPhpPoolKeeper::socketsWantedByHosts(const QList<LHVirtualHost>& hosts)
{
    QSet<QString> sockets;
    for (const LHVirtualHost& host : hosts)
        if (host.state() != LHVirtualHost::Disabled && !host.conditional() && !host.activePhpSocket().isEmpty())
            sockets.insert(host.activePhpSocket());
    return sockets;
}

// Keeps the order of available and takes the first non-bundled version for each wanted socket.
// Example: if versions A and B both use wanted socket s, only A is returned.
LHPhpVersionList LHPhpPoolKeeper::versionsForSockets(const QSet<QString>& sockets, const LHPhpVersionList& available)
{
    LHPhpVersionList out;
    QSet<QString> taken;
    for (const LHPhpVersionPtr& version : available) {
        const QString socket = version->socketPath();
        if (version->isBundled() || socket.isEmpty() || !sockets.contains(socket) || taken.contains(socket))
            continue;
        taken.insert(socket);
        out.append(version);
    }
    return out;
}

void LHPhpPoolKeeper::runForEpoch(quint64 epoch)
{
    // The key joins the epoch with the installation signature, e.g. "3|sig". A later request in
    // the same epoch with the same signature stops here.
    const QString key = QString::number(epoch) + QLatin1Char('|') + m_ops.signature();
    if (m_lastRunKey == key)
        return;
    QString text;
    const int read = readVhosts(&text);
    // m_lastRunKey stays unset, so the next request with the same key runs again.
    if (read == ReadChanging) {
        LHDiagnostic(QStringLiteral("NORBA: httpd-vhosts.conf kept changing while being read; PHP pools not checked."));
        return;
    }
    m_lastRunKey = key;
    // Clear counters are snapshotted before any pool is started, so clears made during the slow
    // part can be detected.
    QMap<QString, quint64> clearsBefore;
    {
        std::lock_guard lock(m_mutex);
        clearsBefore = m_clears;
    }
    // ReadMissing gives no hosts and therefore no versions, which empties the stored problems and
    // notices below.
    const QList<LHVirtualHost> hosts = read == ReadOK ? LHVirtualHost::hostsFromContent(text) : QList<LHVirtualHost>();
    const QSet<QString> sockets = socketsWantedByHosts(hosts);
    const LHPhpVersionList versions = sockets.isEmpty() ? LHPhpVersionList() : versionsForSockets(sockets, m_ops.available());

    QMap<QString, QString> startMessages;
    for (const LHPhpVersionPtr& version : versions) {
        // Only pools with no holder or an unknown one are started; start returns a message only on
        // failure.
        const int holder = m_ops.holder(version);
        if (holder == LHPhpVersion::HolderNone || holder == LHPhpVersion::HolderUnknown)
            if (std::optional<QString> message = m_ops.start(version))
                startMessages.insert(version->shortVersion(), *message);
    }
    QMap<QString, QString> problems, notices;
    for (const LHPhpVersionPtr& version : versions) {
        const QString shortVersion = version->shortVersion();
        // A running CorePackage pool held by HolderSibling gets a notice. A stopped pool is a
        // problem only if this run tried to start it and got a message.
        if (m_ops.isRunning(version)) {
            if (version->origin() == LHPhpVersion::CorePackage && m_ops.holder(version) == LHPhpVersion::HolderSibling)
                notices.insert(shortVersion, LHLocalizedFormat(QStringLiteral("php.pool.stillHomebrew"), {shortVersion}));
        } else if (startMessages.contains(shortVersion)) {
            const QString message = startMessages.value(shortVersion);
            LHDiagnostic(QStringLiteral("NORBA: the PHP %1 pool used by a project did not start: %2")
                             .arg(shortVersion, LHWithoutLeftToRightMarks(message)));
            problems.insert(shortVersion, LHLocalizedFormat(QStringLiteral("php.pool.failed"), {shortVersion, message}));
        }
    }

    QMap<QString, QString> newProblemTexts, newNoticeTexts;
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        // A clear made while this check ran wins over what the check found.
        for (const QString& shortVersion : problems.keys() + notices.keys())
            if (m_clears.value(shortVersion) != clearsBefore.value(shortVersion)) {
                problems.remove(shortVersion);
                notices.remove(shortVersion);
            }
        // Only new or changed texts go into the message; contains catches a stored empty text,
        // which equals value()'s default.
        for (auto it = problems.cbegin(); it != problems.cend(); ++it)
            if (m_problems.value(it.key()) != it.value() || !m_problems.contains(it.key()))
                newProblemTexts.insert(it.key(), it.value());
        for (auto it = notices.cbegin(); it != notices.cend(); ++it)
            if (m_notices.value(it.key()) != it.value() || !m_notices.contains(it.key()))
                newNoticeTexts.insert(it.key(), it.value());
        // changed also covers removals, which post the notification without a message.
        changed = problems != m_problems || notices != m_notices;
        m_problems = problems;
        m_notices = notices;
    }
    if (!changed)
        return;
    const QString problemText = joinedByVersion(newProblemTexts);
    const QString noticeText = joinedByVersion(newNoticeTexts);
    QPointer<LHPhpPoolKeeper> self(this);
    // QPointer drops the posting if the keeper is gone. A new error is posted in preference to a
    // new notice.
    LHDispatch::main([self, problemText, noticeText] {
        if (!self)
            return;
        LHNotificationCenter::shared().post(LHProjectsMayHaveChangedNotification);
        if (!problemText.isEmpty())
            self->m_ops.postBackgroundMessage(problemText, true, false);
        else if (!noticeText.isEmpty())
            self->m_ops.postBackgroundMessage(noticeText, false, true);
    });
}

std::optional<QString> LHPhpPoolKeeper::problemForShortVersion(const QString& shortVersion) const
{
    std::lock_guard lock(m_mutex);
    if (shortVersion.isEmpty() || !m_problems.contains(shortVersion))
        return std::nullopt;
    return m_problems.value(shortVersion);
}

std::optional<QString> LHPhpPoolKeeper::noticeForShortVersion(const QString& shortVersion) const
{
    std::lock_guard lock(m_mutex);
    if (shortVersion.isEmpty() || !m_notices.contains(shortVersion))
        return std::nullopt;
    return m_notices.value(shortVersion);
}

// m_clears is bumped even when nothing was stored, so a run in progress drops its text for this
// version. The notification is posted only when a text was removed.
void LHPhpPoolKeeper::clearProblemForShortVersion(const QString& shortVersion)
{
    if (shortVersion.isEmpty())
        return;
    bool removed = false;
    {
        std::lock_guard lock(m_mutex);
        removed = m_problems.remove(shortVersion) > 0;
        removed = m_notices.remove(shortVersion) > 0 || removed;
        ++m_clears[shortVersion];
    }
    if (removed)
        LHDispatch::main([] { LHNotificationCenter::shared().post(LHProjectsMayHaveChangedNotification); });
}
