/*
 * Keeps the records for the stack's servers. A refresh runs off the main thread: it asks pgrep for
 * the program's pid, probes each configured port, then passes the results to the main thread
 * through publish(). The configured ports come from directives in the stack's configuration files,
 * with defaults when none are found. They are read into a mutex-guarded copy that later refreshes
 * reuse. The identity strings have their own mutex so the worker can read them. State, pid and
 * port lists are written only inside published closures, and the row texts are built from those.
 */
#include "foundation/LHService.h"

#include "platform/LHSocketAddress.h"

#include "foundation/LHApachePort.h"
#include "foundation/LHLayoutDirection.h"
#include "foundation/LHListenerTable.h"
#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "foundation/LHTheme.h"
#include "platform/LHDispatch.h"
#include "platform/LHStrings.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each port probe during a refresh waits at most this many seconds.
constexpr double kRefreshProbeTimeout = 0.15;

// A non-blocking TCP connect to a numeric address that waits up to the timeout for the socket to
// become writable. poll() rather than select(): descriptors above 1023 are probed like any other.
bool PortIsListeningOn(const QString& address, int port, double timeoutSeconds)
{
    if (port < 0 || port > 65535)
        return false;
    // No name lookup is done: text that is not a numeric address yields no target, and the answer
    // is false.
    const std::optional<LHSocketAddress> target = LHSocketAddress::numeric(address, port);
    if (!target)
        return false;

    // CLOEXEC keeps this descriptor out of child processes such as pgrep. Non-blocking lets the
    // wait below be bounded.
    const int fd = ::socket(target->family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool listening = false;
    // A loopback connect can finish at once. Any error other than EINPROGRESS, such as refused,
    // leaves the answer false.
    if (::connect(fd, target->data(), target->length) == 0) {
        listening = true;
    } else if (errno == EINPROGRESS) {
        using Clock = std::chrono::steady_clock;
        // NaN, infinite, zero or negative timeouts become 0. The cap at one day keeps the
        // conversion to clock ticks from overflowing.
        const double seconds = std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? timeoutSeconds : 0.0;
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(std::min(seconds, 86400.0)));
        for (;;) {
            // The remaining time is recomputed on each pass, so a retry after EINTR does not
            // extend the wait. Rounding up turns 0.4 ms left into a 1 ms poll instead of 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd waiter{fd, POLLOUT, 0};
            const int ready = ::poll(&waiter, 1, static_cast<int>(std::max<long long>(left, 0)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready > 0) {
                int pending = 0;
                socklen_t size = sizeof(pending);
                // A writable socket can still be a failed connect. SO_ERROR of 0 is what proves a
                // listener. A timeout (ready == 0) leaves the answer false.
                listening = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0;
            }
            break;
        }
    }
    ::close(fd);
    return listening;
}

// The port numbers a directive names in a configuration file, in file order, each once.
LHPortList PortsFromConfig(const QString& path, const QString& directive)
{
    const std::optional<QString> text = LHReadUtf8File(path);
    if (!text)
        return {};
    const QRegularExpression pattern(
        QStringLiteral("(?im)^\\s*") + QRegularExpression::escape(directive) +
        QStringLiteral("\\s*=?\\s*(?:[0-9a-fA-F.:\\[\\]]*:)?(\\d+)\\b"));
    // Apache reads a Listen port with leading zeros, and a long text as its own int; other
    // directives keep to ports of one to five digits.
    const bool apache = directive.compare(QLatin1String("Listen"), Qt::CaseInsensitive) == 0;
    LHPortList ports;
    auto matches = pattern.globalMatch(*text);
    while (matches.hasNext()) {
        const QStringView digits = matches.next().capturedView(1);
        // For non-Apache directives, more than five digits gives 0 and the port is dropped: "port
        // 123456" is ignored, not cut short. Ports out of range, such as 99999, and repeats are
        // dropped too.
        const int port = apache ? LHApachePort(digits).value_or(0) : digits.size() <= 5 ? digits.toInt() : 0;
        if (port >= 1 && port <= 65535 && !ports.contains(static_cast<quint16>(port)))
            ports.append(static_cast<quint16>(port));
    }
    return ports;
}

QString joinedPorts(const LHPortList& ports)
{
    QStringList parts;
    for (const quint16 port : ports)
        parts.append(QString::number(port));
    return parts.join(QStringLiteral(", "));
}

}  // namespace

LHService::LHService(QString key, QString name, QString matchPattern, QString startAction, QString stopAction,
                     QString reloadAction)
    : m_key(std::move(key))
    , m_name(std::move(name))
    , m_matchPattern(std::move(matchPattern))
    , m_startAction(std::move(startAction))
    , m_stopAction(std::move(stopAction))
    , m_reloadAction(std::move(reloadAction))
{
}

std::vector<std::unique_ptr<LHService>> LHService::allServices()
{
    std::vector<std::unique_ptr<LHService>> services;
    // The program path doubles as the pgrep -f pattern, matched against whole command lines.
    services.push_back(std::make_unique<LHService>(
        QStringLiteral("apache"), QStringLiteral("Apache"), LHPaths::root(QStringLiteral("bin/httpd")),
        QStringLiteral("startapache"), QStringLiteral("stopapache"), QStringLiteral("reloadapache")));
    services.push_back(std::make_unique<LHService>(
        QStringLiteral("mysql"), QStringLiteral("MySQL"), LHPaths::root(QStringLiteral("sbin/mysqld")),
        QStringLiteral("startmysql"), QStringLiteral("stopmysql"), QStringLiteral("reloadmysql")));
    return services;
}

bool LHService::portIsListening(int port, double timeoutSeconds)
{
    return PortIsListeningOn(QStringLiteral("127.0.0.1"), port, timeoutSeconds);
}

bool LHService::portIsListeningOnAddress(int port, const QString& address, double timeoutSeconds)
{
    if (address.isEmpty())
        return false;
    return PortIsListeningOn(address, port, timeoutSeconds);
}

void LHService::refresh()
{
    refreshProcess();
    refreshPorts();
}

void LHService::refreshProcess()
{
    // The first positive number in pgrep's output becomes the pid. When several processes match,
    // the rest are ignored.
    const LHTaskResult result = LHTaskRunner::run(QStringLiteral("/usr/bin/pgrep"), {QStringLiteral("-f"), matchPattern()});
    qint32 pid = 0;
    // Exit 1 means no match; anything else but 0 is pgrep failing. Either way: no process.
    if (result.succeeded()) {
        static const QRegularExpression space(QStringLiteral("\\s+"));
        for (const QString& piece : result.output.split(space, Qt::SkipEmptyParts)) {
            const qint32 value = piece.toInt();
            if (value > 0) {
                pid = value;
                break;
            }
        }
    }
    publish([pid](LHService& service) {
        service.m_pid = pid;
        // Busy belongs to the command object, so only the pid is updated while a command runs.
        if (service.m_state != Busy)
            service.m_state = pid != 0 ? Running : Stopped;
    });
}

void LHService::refreshPorts()
{
    LHPortList configured;
    bool justRead = false;
    {
        std::lock_guard lock(m_portsMutex);
        // The configuration is read only while the copy is empty. Apache and MySQL always get at
        // least their defaults, so that happens once. A service with another key reads again on
        // every refresh. The lock is released before any probing.
        if (m_portsForRefresh.isEmpty()) {
            m_portsForRefresh = readConfiguredPorts();
            justRead = true;
        }
        configured = m_portsForRefresh;
    }
    // MySQL's ports are read from the kernel's table: a connect that hangs up at once counts as an
    // aborted connection on the server. The connect probe stands in when the table cannot be read.
    const bool fromTable = key() == QStringLiteral("mysql");
    LHPortList listening;
    for (const quint16 port : configured) {
        std::optional<bool> found;
        // An empty answer means the table could not be read, and the connect probe below is used
        // instead.
        if (fromTable)
            found = LHListenerTable::hasLoopbackListener(port);
        if (!found)
            found = PortIsListeningOn(QStringLiteral("127.0.0.1"), port, kRefreshProbeTimeout);
        if (*found)
            listening.append(port);
    }
    // justRead limits publishing configured ports to the refresh that actually read them. A value
    // set by setConfiguredPorts in the meantime is not overwritten.
    publish([configured, justRead, listening](LHService& service) {
        if (justRead)
            service.m_configuredPorts = configured;
        service.m_listeningPorts = listening;
    });
}

LHPortList LHService::readConfiguredPorts() const
{
    const QString serviceKey = key();
    LHPortList ports;
    if (serviceKey == QStringLiteral("apache")) {
        ports = PortsFromConfig(LHPaths::root(QStringLiteral("etc/httpd.conf")), QStringLiteral("Listen"));
        // Ports from both files are joined before the duplicate pass below. The defaults apply
        // only when neither file names a port. Any other key gives an empty list.
        ports += PortsFromConfig(LHPaths::root(QStringLiteral("etc/extra/httpd-ssl.conf")), QStringLiteral("Listen"));
        if (ports.isEmpty())
            ports = {80, 443};
    } else if (serviceKey == QStringLiteral("mysql")) {
        ports = PortsFromConfig(LHPaths::root(QStringLiteral("etc/my.cnf")), QStringLiteral("port"));
        if (ports.isEmpty())
            ports = {3306};
    }
    LHPortList unique;
    for (const quint16 port : ports) {
        if (!unique.contains(port))
            unique.append(port);
    }
    return unique;
}

LHPortList LHService::shownPorts() const
{
    // A running service with no detected listener still shows its configured ports.
    if (m_state == Running && !m_listeningPorts.isEmpty())
        return m_listeningPorts;
    return m_configuredPorts;
}

QString LHService::portsDescription() const
{
    const LHPortList ports = shownPorts();
    if (ports.isEmpty())
        return QStringLiteral("\u2014");
    // Shows at most three ports plus a count of the rest: 80, 443, 8080, 8443, 9000 gives "80,
    // 443, 8080 +2". An empty list shows an em dash.
    QString text = joinedPorts(ports.mid(0, 3));
    if (ports.size() > 3)
        text += LHFormat(QStringLiteral(" +%lu"), {static_cast<qulonglong>(ports.size() - 3)});
    return text;
}

QString LHService::allPortsDescription() const
{
    const LHPortList ports = shownPorts();
    if (ports.isEmpty())
        return LHLocalized(QStringLiteral("service.ports.none"));
    return LHLocalizedFormat(QStringLiteral("service.ports.tooltip"), {name(), LHLeftToRightText(joinedPorts(ports))});
}

void LHService::setConfiguredPorts(const LHPortList& ports)
{
    // Written without a lock because this field belongs to the main thread. Also sets the
    // refresh's copy, so an empty list makes the next refresh read the configuration again.
    m_configuredPorts = ports;
    std::lock_guard lock(m_portsMutex);
    m_portsForRefresh = ports;
}

void LHService::publish(std::function<void(LHService&)> fn)
{
    if (LHDispatch::isMainThread()) {
        fn(*this);
        return;
    }
    // QPointer (LHService is a QObject) turns the queued closure into a no-op if the service is
    // destroyed before the main thread runs it.
    QPointer<LHService> self(this);
    LHDispatch::main([self, fn = std::move(fn)] {
        if (self)
            fn(*self);
    });
}

// Each getter returns a copy taken under the identity lock, so a worker never reads a string while
// a setter replaces it.
#define LH_IDENTITY_FIELD(getter, setter, member)          \
    QString LHService::getter() const                      \
    {                                                      \
        std::lock_guard lock(m_identityMutex);             \
        return member;                                     \
    }                                                      \
    void LHService::setter(const QString& value)           \
    {                                                      \
        std::lock_guard lock(m_identityMutex);             \
        member = value;                                    \
    }

LH_IDENTITY_FIELD(key, setKey, m_key)
LH_IDENTITY_FIELD(name, setName, m_name)
LH_IDENTITY_FIELD(matchPattern, setMatchPattern, m_matchPattern)
LH_IDENTITY_FIELD(startAction, setStartAction, m_startAction)
LH_IDENTITY_FIELD(stopAction, setStopAction, m_stopAction)
LH_IDENTITY_FIELD(reloadAction, setReloadAction, m_reloadAction)

#undef LH_IDENTITY_FIELD

QColor LHService::tint() const
{
    const QString k = key();
    if (k == QLatin1String("apache"))
        return LHTheme::accent();
    if (k == QLatin1String("mysql"))
        return LHTheme::cyan();
    return LHTheme::violet();
}
