#include "testmain/LHTestPorts.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The same folder as the shell tests' helper.
constexpr char kLockFolder[] = "/tmp/norba-test-ports";
// Below this the well-known development servers sit (3306, 5432, 8080 and the like).
constexpr int kLowestPreferred = 10000;

struct Reservations {
    std::mutex mutex;
    QHash<quint16, int> locks;  // port -> open lock file, held until the process ends
};

Reservations& reservations()
{
    static Reservations r;
    return r;
}

bool lockFolderUsable()
{
    static const bool usable = [] {
        if (::mkdir(kLockFolder, 01777) == 0)
            ::chmod(kLockFolder, 01777);  // every user's tests share it, as they share the ports
        struct stat st {};
        const bool ok = ::lstat(kLockFolder, &st) == 0 && S_ISDIR(st.st_mode);
        if (!ok)
            std::fprintf(stderr, "test ports: %s is not a folder; ports are picked without a reservation\n", kLockFolder);
        return ok;
    }();
    return usable;
}

// Takes the port's lock without waiting: the open lock file, or -1 when another process holds it.
// Without a usable lock folder every port counts as free of other reservations.
int lockPort(quint16 port)
{
    if (!lockFolderUsable())
        return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QByteArray(kLockFolder) + '/' + QByteArray::number(port) + ".lock";
    // Read-only: the lock works on a file another user created.
    const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a server could bind the port on every address now: nothing listens on it.
bool bindable(quint16 port)
{
    const auto tryBind = [port](int family) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return errno == EAFNOSUPPORT;  // no IPv6 here: nothing can listen there either
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        int bound;
        if (family == AF_INET) {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        } else {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
            sockaddr_in6 address {};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr = in6addr_any;
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        }
        ::close(fd);
        return bound == 0;
    };
    return tryBind(AF_INET) && tryBind(AF_INET6);
}

}  // namespace

std::pair<int, int> LHTestPorts::outgoingRange()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        bool lowOk = false;
        bool highOk = false;
        const int low = fields.value(0).toInt(&lowOk);
        const int high = fields.size() == 2 ? fields[1].toInt(&highOk) : 0;
        if (lowOk && highOk && low <= high)
            return {low, high};
    }
    return {32768, 60999};  // the kernel's default
}

quint16 LHTestPorts::reserve()
{
    const auto [low, high] = outgoingRange();
    std::vector<quint16> candidates;
    for (const int lowest : {kLowestPreferred, 1024}) {
        for (int port = lowest; port <= 65535; ++port) {
            if (port < low || port > high)
                candidates.push_back(static_cast<quint16>(port));
        }
        if (!candidates.empty())
            break;
    }
    if (candidates.empty())
        return 0;
    // A random start keeps programs that start together from contending for the same first ports.
    const size_t start = QRandomGenerator::global()->bounded(static_cast<quint32>(candidates.size()));
    Reservations& r = reservations();
    const std::lock_guard lock(r.mutex);
    for (size_t k = 0; k < candidates.size(); ++k) {
        const quint16 port = candidates[(start + k) % candidates.size()];
        if (r.locks.contains(port))
            continue;
        const int fd = lockPort(port);
        if (fd < 0)
            continue;
        if (!bindable(port)) {
            ::close(fd);
            continue;
        }
        r.locks.insert(port, fd);
        return port;
    }
    return 0;
}

bool LHTestPorts::reserve(quint16 port)
{
    const auto [low, high] = outgoingRange();
    if (port < 1024 || (port >= low && port <= high))
        return false;
    Reservations& r = reservations();
    const std::lock_guard lock(r.mutex);
    if (r.locks.contains(port))
        return true;
    const int fd = lockPort(port);
    if (fd < 0)
        return false;
    r.locks.insert(port, fd);
    return true;
}
