#pragma once

#include <QString>

#include <optional>

#include <sys/socket.h>

// A numeric IPv4 or IPv6 literal and a port as a socket address (IPv4 tried first).
struct LHSocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;

    const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage); }

    // nullopt for a host name, an empty text or anything else that is not a numeric address.
    static std::optional<LHSocketAddress> numeric(const QString& address, int port);
};
