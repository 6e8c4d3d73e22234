/*
 * Reads the kernel's listening TCP sockets over a sock_diag netlink socket. read opens one socket
 * and calls queryFamily for IPv4, then IPv6. Each call sends a dump request and passes every reply
 * datagram to parse until NLMSG_DONE. hasLoopbackListener applies counts to each listener found.
 * Process-wide atomics are shared: a sequence counter tagging each request, a test override that
 * makes read fail at once, and a flag that limits the diagnostic to one per run.
 */
#include "foundation/LHListenerTable.h"

#include "platform/LHLog.h"
#include "platform/LHStrings.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kTcpListen = 10;           // the kernel's TCP_LISTEN state
constexpr int kMaxErrno = 4095;          // the kernel's largest error number (MAX_ERRNO)
// The wait is per datagram: each poll in queryFamily may take up to this long.
constexpr int kReplyWaitMs = 2000;       // the kernel answers at once; this only guards against a hang
constexpr size_t kDatagramSize = 65536;

// Non-zero makes read return this error number without opening a socket.
std::atomic<int> s_failureForTesting{0};
std::atomic<bool> s_diagnosticWritten{false};
// Every request gets a new sequence number, so parse skips replies left over from an earlier dump.
std::atomic<quint32> s_sequence{0};

// Closes a descriptor when it leaves scope.
struct Descriptor {
    // Negative when socket() failed; the destructor then closes nothing.
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int queryFamily(int fd, int family, QList<LHListener>& into)
{
    const quint32 sequence = ++s_sequence;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    // The request is an nlmsghdr immediately followed by inet_diag_req_v2; the length covers both.
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // NLM_F_DUMP asks for every matching socket, spread over as many datagrams as needed and ended
    // by NLMSG_DONE.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // idiag_states is a bitmask indexed by TCP state, so bit 10 alone selects listening sockets.
    message.request.idiag_states = 1u << kTcpListen;
    // No extensions asked for: the kernel adds INET_DIAG_SKV6ONLY to every IPv6 socket by itself.

    sockaddr_nl kernel{};
    // A zeroed sockaddr_nl with nl_pid 0 addresses the kernel.
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return errno;

    // One 64 KiB buffer is reused for every datagram of the dump.
    QByteArray buffer(static_cast<qsizetype>(kDatagramSize), Qt::Uninitialized);
    for (;;) {
        pollfd waiter{fd, POLLIN, 0};
        // Polling first bounds each wait; a signal (EINTR) restarts the wait instead of failing
        // the query.
        const int ready = ::poll(&waiter, 1, kReplyWaitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (ready == 0)
            return ETIMEDOUT;
        iovec part{buffer.data(), static_cast<size_t>(buffer.size())};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        const ssize_t received = ::recvmsg(fd, &header, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A truncated datagram has lost messages, so the query ends with EMSGSIZE rather than
        // parsing part of a reply.
        if (header.msg_flags & MSG_TRUNC)
            return EMSGSIZE;
        const LHListenerBatch batch =
            LHListenerTable::parse(QByteArray::fromRawData(buffer.constData(), received), sequence, into);
        if (batch.error != 0)
            return batch.error;
        if (batch.done)
            return 0;
    }
}

bool isLoopbackOrAnyIPv4(const unsigned char* bytes)
{
    static const unsigned char loopback[4] = {127, 0, 0, 1};
    static const unsigned char any[4] = {0, 0, 0, 0};
    return std::memcmp(bytes, any, 4) == 0 || std::memcmp(bytes, loopback, 4) == 0;
}

}  // namespace

std::optional<bool> LHListenerTable::hasLoopbackListener(int port)
{
    const auto table = read();
    if (const int* error = std::get_if<int>(&table)) {
        // exchange returns the previous value, so only the first failure in the process writes the
        // line, even when threads race.
        if (!s_diagnosticWritten.exchange(true)) {
            LHDiagnostic(LHFormat(QStringLiteral("NORBA: la tabella TCP del kernel non si legge (errno %d), "
                                                 "le porte di MySQL si controllano con una connessione"),
                                  {*error}));
        }
        return std::nullopt;
    }
    for (const LHListener& listener : std::get<QList<LHListener>>(table)) {
        if (counts(listener, port))
            return true;
    }
    return false;
}

bool LHListenerTable::counts(const LHListener& listener, int port)
{
    // A non-positive port never matches anything.
    if (port <= 0 || listener.port != port)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(listener.address.constData());
    if (listener.family == AF_INET)
        return listener.address.size() == 4 && isLoopbackOrAnyIPv4(bytes);
    // An IPv6-only socket refuses IPv4, so it never counts; the size check guards the 16-byte
    // reads below.
    if (listener.family != AF_INET6 || listener.address.size() != 16 || listener.v6only)
        return false;
    // A dual-stack socket takes IPv4 when bound to :: or to a v4-mapped ::ffff:a.b.c.d.
    static const unsigned char anyV6[16] = {};
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, anyV6, 16) == 0)
        return true;
    return std::memcmp(bytes, mappedPrefix, 12) == 0 && isLoopbackOrAnyIPv4(bytes + 12);
}

std::variant<QList<LHListener>, int> LHListenerTable::read()
{
    if (const int failure = s_failureForTesting.load())
        return failure;
    // SOCK_CLOEXEC keeps the descriptor out of programs started later; Descriptor closes it on
    // every return path.
    Descriptor socket{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (socket.fd < 0)
        return errno;
    QList<LHListener> listeners;
    for (const int family : {AF_INET, AF_INET6}) {
        // The first failing family ends the whole read, discarding any IPv4 listeners already
        // gathered.
        if (const int error = queryFamily(socket.fd, family, listeners))
            return error;
    }
    return listeners;
}

LHListenerBatch LHListenerTable::parse(const QByteArray& datagram, quint32 sequence, QList<LHListener>& into)
{
    const char* data = datagram.constData();
    const size_t length = static_cast<size_t>(datagram.size());
    size_t offset = 0;
    while (offset < length) {
        nlmsghdr header;
        // Fewer bytes than a header left over means the datagram is malformed.
        if (length - offset < sizeof(header))
            return {false, EBADMSG};
        std::memcpy(&header, data + offset, sizeof(header));
        // nlmsg_len must cover its own header and stay within the datagram; this bounds every
        // later read of the payload.
        if (header.nlmsg_len < sizeof(header) || header.nlmsg_len > length - offset)
            return {false, EBADMSG};
        const char* payload = data + offset + NLMSG_HDRLEN;
        const size_t payloadLength = header.nlmsg_len - NLMSG_HDRLEN;
        // Messages are padded to 4-byte boundaries. Past the last message, next may exceed length,
        // which ends the loop.
        const size_t next = offset + NLMSG_ALIGN(header.nlmsg_len);
        // Advanced before the sequence test, so skipped messages still move the offset.
        offset = next;
        if (header.nlmsg_seq != sequence)
            continue;
        if (header.nlmsg_type == NLMSG_DONE)
            return {true, 0};
        if (header.nlmsg_type == NLMSG_ERROR) {
            nlmsgerr failure;
            if (payloadLength < sizeof(failure))
                return {false, EBADMSG};
            std::memcpy(&failure, payload, sizeof(failure));
            if (failure.error == 0)  // an acknowledgement, not an error
                continue;
            // The kernel sends a negated errno; anything else (INT_MIN among it, which cannot be
            // negated) is a garbled answer.
            if (failure.error < -kMaxErrno || failure.error > 0)
                return {false, EBADMSG};
            // The errno is negated back to positive, e.g. -111 becomes 111.
            return {false, -failure.error};
        }
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY)
            continue;
        inet_diag_msg message;
        if (payloadLength < sizeof(message))
            return {false, EBADMSG};
        std::memcpy(&message, payload, sizeof(message));
        // Repeats the state filter of the request, so only listening sockets are kept whatever the
        // reply holds.
        if (message.idiag_state != kTcpListen)
            continue;
        LHListener listener;
        listener.family = message.idiag_family;
        listener.port = ntohs(message.id.idiag_sport);
        // Any family other than AF_INET6 is read as 4 bytes; idiag_src is 16 bytes, so either
        // length fits.
        const int addressLength = message.idiag_family == AF_INET6 ? 16 : 4;
        listener.address = QByteArray(reinterpret_cast<const char*>(message.id.idiag_src), addressLength);
        // Attributes follow the message; the one we asked for says whether the socket is IPv6-only.
        size_t attributeOffset = NLMSG_ALIGN(sizeof(message));
        while (attributeOffset + sizeof(rtattr) <= payloadLength) {
            rtattr attribute;
            std::memcpy(&attribute, payload + attributeOffset, sizeof(attribute));
            // Each attribute must cover its own header and stay within the payload.
            if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > payloadLength - attributeOffset)
                return {false, EBADMSG};
            // RTA_LENGTH(0) is the aligned attribute header, so the flag byte follows it; an
            // attribute too short to hold that byte is passed over.
            if (attribute.rta_type == INET_DIAG_SKV6ONLY && attribute.rta_len >= RTA_LENGTH(1))
                listener.v6only = payload[attributeOffset + RTA_LENGTH(0)] != 0;
            // Attributes are padded to 4-byte boundaries.
            attributeOffset += RTA_ALIGN(attribute.rta_len);
        }
        into.append(listener);
    }
    // The datagram ended without NLMSG_DONE, so more datagrams follow and queryFamily keeps
    // receiving.
    return {false, 0};
}

void LHListenerTable::setFailureForTesting(int errorNumber)
{
    // Zero restores reading from the kernel.
    s_failureForTesting = errorNumber;
}

void LHListenerTable::resetDiagnosticForTesting()
{
    s_diagnosticWritten = false;
}
