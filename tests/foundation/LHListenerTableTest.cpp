/*
 * Checks LHListenerTable, which reads the kernel's list of listening TCP sockets over netlink
 * sock_diag and decides whether a port has a listener that takes IPv4 connections on loopback.
 * Real loopback sockets test the whole path from read() through hasLoopbackListener(); hand-made
 * rule cases exercise counts() alone, including addresses tests cannot bind; hand-built netlink
 * datagrams feed parse() directly to check what it keeps, skips and rejects. A failed read answers
 * nullopt and writes one diagnostic per run, which the fixture re-arms, along with clearing any
 * injected failure, around each test.
 */
#include "foundation/LHListenerTable.h"
#include "platform/LHLog.h"
#include "testmain/TestSupport.h"

#include "LHLoopbackListener.h"

#include <QMutex>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>

#include <climits>

#include <gtest/gtest.h>

namespace {

// Captures diagnostic lines for the length of a test.
class DiagnosticCapture {
public:
    // Replaces the diagnostic sink for its lifetime; the mutex guards the list between the sink's
    // appends and the copy lines() returns.
    DiagnosticCapture()
    {
        LHSetDiagnosticSinkForTesting([this](const QString& line) {
            QMutexLocker lock(&m_mutex);
            m_lines.append(line);
        });
    }
    // Installs an empty sink so nothing writes into this object once it is gone.
    ~DiagnosticCapture() { LHSetDiagnosticSinkForTesting({}); }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

class LHListenerTableTest : public ::testing::Test {
protected:
    // Re-arms the once-per-run report so each test can observe it.
    void SetUp() override { LHListenerTable::resetDiagnosticForTesting(); }
    void TearDown() override
    {
        // An injected errno left set would make every later table read fail.
        LHListenerTable::setFailureForTesting(0);
        LHListenerTable::resetDiagnosticForTesting();
    }
};

// --- real sockets ------------------------------------------------------------------------------

struct SocketCase {
    const char* name;
    const char* address;
    LHLoopbackListener::V6Only v6only;
    bool counted;
    bool reportedV6only;  // Linux marks a socket bound to a specific IPv6 address IPv6-only itself
};

class LHListenerTableSocketTest : public LHListenerTableTest, public ::testing::WithParamInterface<SocketCase> {};

TEST_P(LHListenerTableSocketTest, ClassifiesARealListener)
{
    const SocketCase& c = GetParam();
    LHLoopbackListener listener(QString::fromLatin1(c.address), c.v6only);
    ASSERT_TRUE(listener.isValid()) << "cannot listen on " << c.address;

    // nullopt would mean the table could not be read; here it must be read and give the case's
    // answer.
    EXPECT_EQ(LHListenerTable::hasLoopbackListener(listener.port()), std::optional<bool>(c.counted));

    // The kernel's own report of the socket, including the IPv6-only flag.
    const auto table = LHListenerTable::read();
    // read() yields either the listeners or the errno of a failed read.
    ASSERT_TRUE(std::holds_alternative<QList<LHListener>>(table)) << "errno " << std::get<int>(table);
    const bool ipv6 = QByteArray(c.address).contains(':');
    bool seen = false;
    for (const LHListener& entry : std::get<QList<LHListener>>(table)) {
        if (entry.port != listener.port())
            continue;
        seen = true;
        EXPECT_EQ(entry.family, ipv6 ? AF_INET6 : AF_INET);
        // Addresses are compared as raw network-order bytes: 4 for IPv4, 16 for IPv6.
        unsigned char expected[16] = {};
        ASSERT_EQ(::inet_pton(ipv6 ? AF_INET6 : AF_INET, c.address, expected), 1);
        EXPECT_EQ(entry.address, QByteArray(reinterpret_cast<const char*>(expected), ipv6 ? 16 : 4));
        if (ipv6) {
            // Only IPv6 entries carry the flag; for ::1 the kernel sets it even when the socket
            // asked for dual stack.
            EXPECT_EQ(entry.v6only, c.reportedV6only);
        }
    }
    EXPECT_TRUE(seen) << "the table does not list port " << listener.port();
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, LHListenerTableSocketTest,
    ::testing::Values(
        SocketCase{"IPv4Loopback", "127.0.0.1", LHLoopbackListener::V6Only::Unset, true, false},
        SocketCase{"IPv4OtherLoopbackAddress", "127.0.0.2", LHLoopbackListener::V6Only::Unset, false, false},
        SocketCase{"DualStackOnMappedLoopback", "::ffff:127.0.0.1", LHLoopbackListener::V6Only::Off, true, false},
        SocketCase{"IPv6OnlyLoopback", "::1", LHLoopbackListener::V6Only::On, false, true},
        SocketCase{"DualStackAskedOnIPv6Loopback", "::1", LHLoopbackListener::V6Only::Off, false, true}),
    LHCaseName());

TEST_F(LHListenerTableTest, ClosedPortHasNoListenerAndTheTableIsRead)
{
    DiagnosticCapture log;
    // A port with no listener: the table is read, answers false, and nothing is written.
    const int port = LHLoopbackListener::freePort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(LHListenerTable::hasLoopbackListener(port), std::optional<bool>(false));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(LHListenerTableTest, UnreadableTableAnswersNothingAndIsReportedOncePerRun)
{
    DiagnosticCapture log;
    LHLoopbackListener listener(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(listener.isValid());
    // Every read now fails with EACCES, errno 13.
    LHListenerTable::setFailureForTesting(EACCES);

    EXPECT_EQ(LHListenerTable::hasLoopbackListener(listener.port()), std::nullopt);
    EXPECT_EQ(LHListenerTable::hasLoopbackListener(listener.port()), std::nullopt);
    // A different errno still writes no second line; the single report keeps the first errno.
    LHListenerTable::setFailureForTesting(ENOBUFS);
    EXPECT_EQ(LHListenerTable::hasLoopbackListener(listener.port()), std::nullopt);

    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("NORBA: la tabella TCP del kernel non si legge (errno 13), "
                                                      "le porte di MySQL si controllano con una connessione")});
    LHListenerTable::setFailureForTesting(0);
    // With the failure cleared the real listener is found again.
    EXPECT_EQ(LHListenerTable::hasLoopbackListener(listener.port()), std::optional<bool>(true));
}

// --- the rule, including the any-address (tests never listen beyond loopback) -----------------

struct RuleCase {
    const char* name;
    int family;
    const char* address;
    bool v6only;
    int port;  // asked for; the socket listens on 3306
    bool counted;
};

class LHListenerRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LHListenerRuleTest, CountsOnlySocketsThatTakeIPv4OnLoopback)
{
    const RuleCase& c = GetParam();
    unsigned char bytes[16] = {};
    ASSERT_EQ(::inet_pton(c.family, c.address, bytes), 1);
    LHListener listener;
    listener.family = c.family;
    listener.port = 3306;
    // The address length follows the family, as read() gives it.
    listener.address = QByteArray(reinterpret_cast<const char*>(bytes), c.family == AF_INET ? 4 : 16);
    listener.v6only = c.v6only;
    EXPECT_EQ(LHListenerTable::counts(listener, c.port), c.counted);
}

INSTANTIATE_TEST_SUITE_P(Cases, LHListenerRuleTest,
                         ::testing::Values(RuleCase{"IPv4Any", AF_INET, "0.0.0.0", false, 3306, true},
                                           RuleCase{"IPv4Loopback", AF_INET, "127.0.0.1", false, 3306, true},
                                           RuleCase{"IPv4OtherAddress", AF_INET, "10.1.2.3", false, 3306, false},
                                           RuleCase{"OtherPort", AF_INET, "127.0.0.1", false, 3307, false},
                                           RuleCase{"IPv6AnyDualStack", AF_INET6, "::", false, 3306, true},
                                           RuleCase{"IPv6AnyOnly", AF_INET6, "::", true, 3306, false},
                                           RuleCase{"MappedAny", AF_INET6, "::ffff:0.0.0.0", false, 3306, true},
                                           RuleCase{"MappedOther", AF_INET6, "::ffff:10.1.2.3", false, 3306, false},
                                           RuleCase{"IPv6Loopback", AF_INET6, "::1", false, 3306, false}),
                         LHCaseName());

// --- malformed kernel answers ------------------------------------------------------------------

constexpr quint32 kSequence = 7;

// Builds one netlink message: a 16-byte header, the payload, then zero padding to a 4-byte
// boundary, so a done message is 16 + 4 = 20 bytes. A claimedLength of 0 or more replaces the true
// nlmsg_len, letting a test make the header lie.
QByteArray netlinkMessage(quint16 type, quint32 sequence, const QByteArray& payload, int claimedLength = -1)
{
    nlmsghdr header{};
    header.nlmsg_len = claimedLength >= 0 ? static_cast<quint32>(claimedLength)
                                          : static_cast<quint32>(NLMSG_LENGTH(payload.size()));
    header.nlmsg_type = type;
    header.nlmsg_seq = sequence;
    QByteArray bytes(reinterpret_cast<const char*>(&header), sizeof(header));
    bytes += payload;
    bytes.resize(static_cast<qsizetype>(NLMSG_ALIGN(bytes.size())), '\0');
    return bytes;
}

// Builds the kernel's answer for one socket; with v6onlyAttribute >= 0 it appends an
// INET_DIAG_SKV6ONLY attribute whose length field is attributeLength, by default RTA_LENGTH(1) = 4
// + 1 = 5.
QByteArray diagMessage(int family, int state, quint16 port, const char* address, int v6onlyAttribute = -1,
                       quint16 attributeLength = RTA_LENGTH(1))
{
    inet_diag_msg message{};
    message.idiag_family = static_cast<__u8>(family);
    message.idiag_state = static_cast<__u8>(state);
    message.id.idiag_sport = htons(port);
    ::inet_pton(family, address, message.id.idiag_src);
    QByteArray payload(reinterpret_cast<const char*>(&message), sizeof(message));
    if (v6onlyAttribute >= 0) {
        rtattr attribute{attributeLength, INET_DIAG_SKV6ONLY};
        payload += QByteArray(reinterpret_cast<const char*>(&attribute), sizeof(attribute));
        // Four bytes after the 4-byte attribute header hold the flag byte and keep the message
        // aligned.
        payload += QByteArray(4, '\0');
        // The flag is the first byte after the attribute header, at sizeof(message) + 4.
        payload[static_cast<qsizetype>(sizeof(message) + RTA_LENGTH(0))] = static_cast<char>(v6onlyAttribute);
    }
    return netlinkMessage(SOCK_DIAG_BY_FAMILY, kSequence, payload);
}

QByteArray errorMessage(int error)
{
    nlmsgerr failure{};
    failure.error = error;
    // The error is given as the kernel sends it, a negative errno in the cases below.
    return netlinkMessage(NLMSG_ERROR, kSequence, QByteArray(reinterpret_cast<const char*>(&failure), sizeof(failure)));
}

QByteArray doneMessage(quint32 sequence = kSequence)
{
    return netlinkMessage(NLMSG_DONE, sequence, QByteArray(4, '\0'));
}

struct ParseCase {
    const char* name;
    QByteArray datagram;
    bool done;
    int error;
    int listeners;
};

class LHListenerParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LHListenerParseTest, ReadsOneDatagram)
{
    const ParseCase& c = GetParam();
    QList<LHListener> listeners;
    // parse() appends the listeners it keeps and reports whether DONE was seen and any error.
    const LHListenerBatch batch = LHListenerTable::parse(c.datagram, kSequence, listeners);
    EXPECT_EQ(batch.done, c.done);
    EXPECT_EQ(batch.error, c.error);
    EXPECT_EQ(listeners.size(), c.listeners);
}

// State 10 is kept and state 1 skipped. Messages of another sequence number are skipped, a DONE
// among them, so that batch is not done; mid(16) strips a diag message's header to rewrap it under
// sequence 8. Errors -1 to -4095 come back as the positive errno; any other value, a header cut to
// 10 of its 16 bytes, a length of 200 past the 20 bytes there, an 8-byte diag payload, or an
// attribute length of 2, shorter than its own 4-byte header, gives EBADMSG.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, LHListenerParseTest,
    ::testing::Values(
        ParseCase{"ListenersThenDone",
                  diagMessage(AF_INET, 10, 3306, "127.0.0.1") + diagMessage(AF_INET6, 10, 3306, "::", 0) + doneMessage(),
                  true, 0, 2},
        ParseCase{"MoreToCome", diagMessage(AF_INET, 10, 3306, "0.0.0.0"), false, 0, 1},
        ParseCase{"OtherStatesSkipped", diagMessage(AF_INET, 1, 3306, "127.0.0.1") + doneMessage(), true, 0, 0},
        ParseCase{"OtherSequenceSkipped",
                  netlinkMessage(SOCK_DIAG_BY_FAMILY, kSequence + 1, diagMessage(AF_INET, 10, 1, "0.0.0.0").mid(16)) +
                      doneMessage(kSequence - 1),
                  false, 0, 0},
        ParseCase{"KernelError", errorMessage(-EPERM), false, EPERM, 0},
        ParseCase{"LargestErrno", errorMessage(-4095), false, 4095, 0},
        ParseCase{"ErrorOfIntMin", errorMessage(INT_MIN), false, EBADMSG, 0},
        ParseCase{"ErrorBeyondTheLargestErrno", errorMessage(-4096), false, EBADMSG, 0},
        ParseCase{"PositiveError", errorMessage(EPERM), false, EBADMSG, 0},
        ParseCase{"PositiveIntMax", errorMessage(INT_MAX), false, EBADMSG, 0},
        ParseCase{"TruncatedHeader", doneMessage().left(10), false, EBADMSG, 0},
        ParseCase{"LengthPastTheEnd", netlinkMessage(NLMSG_DONE, kSequence, QByteArray(4, '\0'), 200), false, EBADMSG, 0},
        ParseCase{"ShortDiagMessage", netlinkMessage(SOCK_DIAG_BY_FAMILY, kSequence, QByteArray(8, '\0')), false,
                  EBADMSG, 0},
        ParseCase{"BadAttributeLength", diagMessage(AF_INET6, 10, 3306, "::", 1, 2), false, EBADMSG, 0}),
    LHCaseName());

TEST(LHListenerParse, ReadsPortAddressAndIPv6OnlyFlag)
{
    QList<LHListener> listeners;
    const LHListenerBatch batch = LHListenerTable::parse(
        diagMessage(AF_INET6, 10, 13306, "::1", 1) + diagMessage(AF_INET6, 10, 13307, "::", 0), kSequence, listeners);
    EXPECT_EQ(batch.error, 0);
    ASSERT_EQ(listeners.size(), 2);
    EXPECT_EQ(listeners[0].port, 13306);
    EXPECT_TRUE(listeners[0].v6only);
    // ::1 as 16 network-order bytes: fifteen zeros, then 1.
    EXPECT_EQ(listeners[0].address, QByteArray(15, '\0') + '\1');
    EXPECT_EQ(listeners[1].port, 13307);
    EXPECT_FALSE(listeners[1].v6only);
    // The :: socket that is not IPv6-only counts for its own port.
    EXPECT_TRUE(LHListenerTable::counts(listeners[1], 13307));
}

}  // namespace
