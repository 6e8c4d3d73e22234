/*
 * Reads the text first as an IPv4 literal and then as an IPv6 one with inet_pton. The first that
 * parses fills the matching view of the zeroed storage with family, network-order port and length.
 * Anything else answers nullopt.
 */
#include "platform/LHSocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

std::optional<LHSocketAddress> LHSocketAddress::numeric(const QString& address, int port)
{
    const QByteArray text = address.toLatin1();
    LHSocketAddress result;
    // Both views alias the same storage; only the view whose parse succeeded gets its family, port
    // and length written.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        result.length = sizeof(sockaddr_in);
        result.family = AF_INET;
        return result;
    }
    if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        result.length = sizeof(sockaddr_in6);
        result.family = AF_INET6;
        return result;
    }
    return std::nullopt;
}
