#pragma once

// A real TCP listener on a loopback address, for the port probe and listener-table tests.

#include "platform/LHSocketAddress.h"
#include "testmain/LHTestPorts.h"

#include <QString>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class LHLoopbackListener {
public:
    enum class V6Only { Unset, Off, On };

    // Listens on `address` (numeric IPv4 or IPv6) on a port the kernel picks, or on `port` when given.
    explicit LHLoopbackListener(const QString& address, V6Only v6only = V6Only::Unset, int port = 0)
    {
        std::optional<LHSocketAddress> local = LHSocketAddress::numeric(address, port);
        if (!local)
            return;
        const int family = local->family;
        sockaddr_storage& storage = local->storage;
        const socklen_t length = local->length;
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0)
            return;
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (family == AF_INET6 && v6only != V6Only::Unset) {
            const int flag = v6only == V6Only::On ? 1 : 0;
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &flag, sizeof(flag));
        }
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(m_fd, 16) != 0) {
            close();
            return;
        }
        socklen_t size = sizeof(storage);
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &size) == 0)
            m_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    ~LHLoopbackListener() { close(); }
    LHLoopbackListener(const LHLoopbackListener&) = delete;
    LHLoopbackListener& operator=(const LHLoopbackListener&) = delete;

    bool isValid() const { return m_fd >= 0 && m_port > 0; }
    int port() const { return m_port; }

    // Takes one waiting connection; false when nobody connected.
    bool acceptPending()
    {
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return false;
        ::close(client);
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // A port that nothing listens on, reserved for this process (LHTestPorts): outside the range
    // the kernel hands to clients, so no connection of this or another test ever sits on it.
    static int freePort() { return LHTestPorts::reserve(); }

private:
    int m_fd = -1;
    int m_port = 0;
};
