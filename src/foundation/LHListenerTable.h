#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <variant>

// One listening TCP socket as the kernel reports it.
struct LHListener {
    int family = 0;          // AF_INET or AF_INET6
    quint16 port = 0;
    QByteArray address;      // 4 bytes (IPv4) or 16 bytes (IPv6), network order
    bool v6only = false;     // IPv6 only: the socket refuses IPv4 connections
};

// What one batch of netlink replies said: more to come, the end of the dump, or an error number.
struct LHListenerBatch {
    bool done = false;
    int error = 0;
};

// The kernel's table of listening TCP sockets, read through sock_diag netlink without connecting to
// anything. Used to see whether MySQL listens without adding connection attempts to its counters.
class LHListenerTable {
public:
    LHListenerTable() = delete;

    // Whether a socket on `port` takes IPv4 connections to 127.0.0.1 (bound to the any-address or
    // 127.0.0.1, over IPv4 or a dual-stack IPv6 socket). nullopt when the table cannot be read; the
    // first time in a run that happens, a diagnostic line with the error number is written.
    static std::optional<bool> hasLoopbackListener(int port);

    // The rule above for one socket.
    static bool counts(const LHListener& listener, int port);

    // Every listening TCP socket over IPv4 and IPv6, or the error number of the failed query.
    static std::variant<QList<LHListener>, int> read();

    // Adds the listeners of one datagram of SOCK_DIAG_BY_FAMILY replies to `into`. Messages of
    // another sequence number are skipped; a malformed one gives EBADMSG.
    static LHListenerBatch parse(const QByteArray& datagram, quint32 sequence, QList<LHListener>& into);

    // Tests: make every query fail with `errorNumber` (0 restores the kernel), and allow the
    // once-per-run diagnostic again.
    static void setFailureForTesting(int errorNumber);
    static void resetDiagnosticForTesting();
};
