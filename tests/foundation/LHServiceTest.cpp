/*
 * Exercises the service layer against real loopback sockets, temporary configuration files and a
 * fake server process. The connect-probe tests open and close listeners and check the probe's
 * answer, its speed, how it handles addresses and how it behaves with high descriptor numbers. The
 * fixture points the path lookup at a temporary stack root, so allServices, configuration reading
 * and refresh all see the files each test writes. TearDown undoes each testing hook the tests set.
 * Parameterised tables pin the configured-port parser and the port texts, and the refresh tests
 * check that results computed off the main thread wait for the event loop.
 */
#include "foundation/LHListenerTable.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "platform/LHDispatch.h"
#include "platform/LHLog.h"
#include "testmain/TestSupport.h"

#include "LHFakeServerProgram.h"
#include "LHLoopbackListener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

using LHTestSupport::writeFile;

namespace {

// --- the connect probe ---------------------------------------------------------------------------

TEST(LHPortProbe, ClosedPortAnswersNoAsSoonAsTheConnectionIsRefused)
{
    // The port comes from freePort and is used with no listener on it. The 10 s timeout is well
    // above the 5 s bound checked below, so the test fails if the probe waits out its timeout
    // instead of taking the refusal.
    const int port = LHLoopbackListener::freePort();
    ASSERT_GT(port, 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(LHService::portIsListening(port, 10.0));
    // A refusal comes back at once; only a lost answer would wait for the 10 s.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(LHPortProbe, FindsListenersOnTheAddressAsked)
{
    LHLoopbackListener v4(QStringLiteral("127.0.0.1"));
    // The second listener is bound IPv6-only on ::1, so it holds its port for IPv6 alone and the
    // plain probe can be checked against it below.
    LHLoopbackListener v6(QStringLiteral("::1"), LHLoopbackListener::V6Only::On);
    ASSERT_TRUE(v4.isValid());
    ASSERT_TRUE(v6.isValid());

    // The plain probe finds the IPv4 listener, and the address form finds each listener on the
    // literal of its own family.
    EXPECT_TRUE(LHService::portIsListening(v4.port(), 1.0));
    EXPECT_TRUE(LHService::portIsListeningOnAddress(v4.port(), QStringLiteral("127.0.0.1"), 1.0));
    EXPECT_TRUE(LHService::portIsListeningOnAddress(v6.port(), QStringLiteral("::1"), 1.0));
    // The IPv6-only socket does not answer on 127.0.0.1 (unless something else holds the port there).
    if (!LHLoopbackListener(QStringLiteral("127.0.0.1"), LHLoopbackListener::V6Only::Unset, v6.port()).isValid())
        GTEST_SKIP() << "port " << v6.port() << " is taken on 127.0.0.1";
    EXPECT_FALSE(LHService::portIsListening(v6.port(), 1.0));
}

TEST(LHPortProbe, AnswersNoForAddressesThatAreNotNumericLiterals)
{
    LHLoopbackListener listener(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(listener.isValid());
    for (const QString& address : {QString(), QStringLiteral(""), QStringLiteral("localhost"),
                                   QStringLiteral("127.1"), QStringLiteral("not an address")}) {
        EXPECT_FALSE(LHService::portIsListeningOnAddress(listener.port(), address, 1.0)) << address.toStdString();
    }
}

TEST(LHPortProbe, ProbesLikeAnyOtherWhenDescriptorNumbersPass1023)
{
    LHLoopbackListener listener(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(listener.isValid());
    // The soft descriptor limit is raised to 1200 when lower, capped by the hard limit. If the
    // kernel still leaves it below 1200, the test is skipped, because descriptors up to 1100 could
    // not be opened.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    if (limit.rlim_cur < 1200) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1200);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 1200)
            GTEST_SKIP() << "the descriptor limit is " << limit.rlim_cur;
    }
    // Fill every low descriptor so that the probe's socket gets a number above 1023.
    std::vector<int> filler;
    // Opens /dev/null again and again until a descriptor numbered 1100 or more appears or open
    // fails. O_CLOEXEC keeps these fillers out of any child started meanwhile.
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        filler.push_back(fd);
        if (fd >= 1100)
            break;
    }
    // Every result goes into a local before the fillers are closed and the limit restored. The
    // ASSERT below therefore runs only after cleanup, and its early return cannot leave the
    // process short of descriptors.
    const bool high = !filler.empty() && filler.back() >= 1100;
    const bool open = LHService::portIsListening(listener.port(), 1.0);
    listener.close();
    // After close, the same port must read as not listening, so the probe with a high-numbered
    // socket gives a real no as well as the yes above.
    const bool closed = !LHService::portIsListening(listener.port(), 1.0);
    for (const int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(high) << "could not open descriptors up to 1100";
    EXPECT_TRUE(open);
    EXPECT_TRUE(closed);
}

// --- a service over a temporary stack -------------------------------------------------------------

class LHServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own root in a fresh temporary directory. The listener table's
        // once-only diagnostic is reset so that a line logged in an earlier test cannot hide this
        // test's line.
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path() + QStringLiteral("/stack");
        LHPaths::setRootCandidatesForTesting({m_root});
        LHListenerTable::resetDiagnosticForTesting();
    }
    void TearDown() override
    {
        // Undoes each hook in turn: the diagnostic sink, any injected table failure, the once-only
        // diagnostic flag, the fake server and the root candidates, so the next test starts from
        // defaults.
        LHSetDiagnosticSinkForTesting({});
        LHListenerTable::setFailureForTesting(0);
        LHListenerTable::resetDiagnosticForTesting();
        m_program.stop();
        LHPaths::setRootCandidatesForTesting({});
    }
    void write(const char* relative, const QByteArray& text)
    {
        ASSERT_TRUE(writeFile(m_root + QLatin1Char('/') + QLatin1String(relative), text));
    }
    std::unique_ptr<LHService> service(const char* key)
    {
        // Builds the full service list and moves out the one whose key matches. The rest are
        // destroyed with the temporary vector, and nullptr comes back for an unknown key.
        for (auto& s : LHService::allServices()) {
            if (s->key() == QLatin1String(key))
                return std::move(s);
        }
        return nullptr;
    }
    void runProgram(const char* relative)
    {
        // The fake server is started from an executable path under the stack root, which is the
        // path a service's matchPattern names.
        ASSERT_TRUE(m_program.start(m_root + QLatin1Char('/') + QLatin1String(relative)));
    }

    QTemporaryDir m_dir;
    QString m_root;
    LHFakeServerProgram m_program;
};

TEST_F(LHServiceTest, AllServicesAreApacheThenMySQLUnderTheStackRoot)
{
    // The order is fixed, Apache then MySQL. Each action is a verb followed by the key, so start
    // plus apache gives startapache.
    const auto services = LHService::allServices();
    ASSERT_EQ(services.size(), 2u);
    const LHService& apache = *services[0];
    const LHService& mysql = *services[1];
    EXPECT_EQ(apache.key(), QStringLiteral("apache"));
    EXPECT_EQ(apache.name(), QStringLiteral("Apache"));
    EXPECT_EQ(apache.matchPattern(), m_root + QStringLiteral("/bin/httpd"));
    EXPECT_EQ(apache.startAction() + apache.stopAction() + apache.reloadAction(),
              QStringLiteral("startapachestopapachereloadapache"));
    EXPECT_EQ(mysql.key(), QStringLiteral("mysql"));
    EXPECT_EQ(mysql.name(), QStringLiteral("MySQL"));
    EXPECT_EQ(mysql.matchPattern(), m_root + QStringLiteral("/sbin/mysqld"));
    EXPECT_EQ(mysql.startAction() + mysql.stopAction() + mysql.reloadAction(),
              QStringLiteral("startmysqlstopmysqlreloadmysql"));
    // A newly built service holds no facts until refresh runs: it is stopped, its pid is 0 and
    // both port lists are empty.
    for (const auto& s : services) {
        EXPECT_EQ(s->state(), LHService::Stopped);
        EXPECT_EQ(s->pid(), 0);
        EXPECT_TRUE(s->configuredPorts().isEmpty());
        EXPECT_TRUE(s->listeningPorts().isEmpty());
    }
}

// --- configured ports ----------------------------------------------------------------------------

struct ConfigCase {
    // One row of the configuration table: the service key to read, the text of each of the three
    // files, and the ports readConfiguredPorts must return, in order.
    const char* name;
    const char* key;
    const char* httpd;  // nullptr: the file is missing
    const char* ssl;
    const char* mycnf;
    LHPortList expected;
};

class LHConfiguredPortsTest : public LHServiceTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(LHConfiguredPortsTest, ReadsTheStackConfiguration)
{
    const ConfigCase& c = GetParam();
    // Only the files a row names are written, so the fallbacks for absent files get tested too.
    if (c.httpd)
        write("etc/httpd.conf", c.httpd);
    if (c.ssl)
        write("etc/extra/httpd-ssl.conf", c.ssl);
    if (c.mycnf)
        write("etc/my.cnf", c.mycnf);
    // Built directly from a key and a name. The files are chosen by key, so the other strings can
    // stay empty.
    LHService s(QString::fromLatin1(c.key), QStringLiteral("Name"), QString(), QString(), QString(), QString());
    EXPECT_EQ(s.readConfiguredPorts(), c.expected);
}

// From the rows, for Apache: httpd.conf is read before httpd-ssl.conf, and repeats are kept once.
// Lines starting with # are skipped, and Listen matches in either case and with =. The port comes
// after an address and its colon. Numbers outside 1..65535 are skipped, after reduction modulo
// 2^32, so 4294975488 (4294967296 + 8192) reads as 8192. With no usable port, or a file that is
// not UTF-8, Apache falls back to 80 and 443. For MySQL: port lines are read in any section, seven
// digits (0003307) are refused, and the fallback is 3306. Any other key yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHConfiguredPortsTest,
    ::testing::Values(
        ConfigCase{"ApacheBothFilesInOrder", "apache",
                   "ServerRoot x\nListenBacklog 511\nListen 8080\n  Listen 127.0.0.1:80\n",
                   "#Listen 8443\nListen 443 https\n# Listen 9443\n", nullptr, {8080, 80, 443}},
        ConfigCase{"ApacheLowerCaseWithEquals", "apache", "listen=8081\n", nullptr, nullptr, {8081}},
        ConfigCase{"ApacheIPv6Address", "apache", "Listen [::1]:8082\n", nullptr, nullptr, {8082}},
        ConfigCase{"ApacheCrLfLines", "apache", "Listen 8083\r\nListen 8084\r\n", nullptr, nullptr, {8083, 8084}},
        ConfigCase{"ApacheSixDigitsGiveNothing", "apache", "Listen 123456\n", nullptr, nullptr, {80, 443}},
        ConfigCase{"ApacheOutOfRangeSkipped", "apache", "Listen 0\nListen 70000\nListen 8085\n", nullptr, nullptr,
                   {8085}},
        ConfigCase{"ApachePortsAsApacheReadsThem", "apache", "Listen 0000008090\nListen 127.0.0.1:4294975488\n",
                   "Listen [::1]:654321\nListen 8091\n", nullptr, {8090, 8192, 8091}},
        ConfigCase{"MySQLFiveDigitsAtMost", "mysql", nullptr, nullptr, "[mysqld]\nport = 0003307\nport = 03308\n", {3308}},
        ConfigCase{"ApacheRepeatsKeptOnce", "apache", "Listen 8086\n", "Listen 8086\nListen 8087\n", nullptr,
                   {8086, 8087}},
        ConfigCase{"ApacheOnlySslFile", "apache", nullptr, "Listen 127.0.0.1:9443\n", nullptr, {9443}},
        ConfigCase{"ApacheBothMissing", "apache", nullptr, nullptr, nullptr, {80, 443}},
        ConfigCase{"ApacheNotUtf8", "apache", "Listen 8088\n\xff\xfe\n", nullptr, nullptr, {80, 443}},
        ConfigCase{"MySQLTwoSectionsOnce", "mysql", nullptr, nullptr,
                   "[client]\nport = 3307\nsocket = /x\n[mysqld]\nport=3307\n", {3307}},
        ConfigCase{"MySQLMissing", "mysql", nullptr, nullptr, nullptr, {3306}},
        ConfigCase{"MySQLCommentedOut", "mysql", nullptr, nullptr, "[mysqld]\n#port = 3310\n", {3306}},
        ConfigCase{"OtherKeyHasNone", "php", "Listen 8089\n", nullptr, "port = 3311\n", {}}),
    LHCaseName());

// --- port texts ----------------------------------------------------------------------------------

struct DescriptionCase {
    // One row for the two port texts: a raw state value, the configured and listening lists, and
    // the expected short text and tooltip.
    const char* name;
    qint64 state;
    LHPortList configured;
    LHPortList listening;
    const char* shortText;
    const char* tooltip;
};

class LHPortsDescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(LHPortsDescriptionTest, ShowsListeningPortsWhileRunningElseConfiguredOnes)
{
    const DescriptionCase& c = GetParam();
    // The service is built directly and its facts are set by hand, so no file or refresh is
    // involved.
    LHService s(QStringLiteral("apache"), QStringLiteral("Apache"), QString(), QString(), QString(), QString());
    s.setConfiguredPorts(c.configured);
    s.setListeningPorts(c.listening);
    s.setState(c.state);
    EXPECT_EQ(s.portsDescription(), QString::fromUtf8(c.shortText));
    EXPECT_EQ(s.allPortsDescription(), QString::fromUtf8(c.tooltip));
}

// From the rows: while running, the short text lists the listening ports, or the configured ones
// if none listen. In other states, busy included, it lists the configured ports. Three ports at
// most are shown and the rest are counted, so five give 80, 443, 8080 +2. The tooltip names every
// port of the same chosen set. With no ports, the short text is an em dash.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHPortsDescriptionTest,
    ::testing::Values(
        DescriptionCase{"StoppedFivePorts", 0, {80, 443, 8080, 8081, 8082}, {80}, "80, 443, 8080 +2",
                        "Apache ports: 80, 443, 8080, 8081, 8082"},
        DescriptionCase{"RunningShowsListening", 1, {80, 443, 8080}, {443}, "443", "Apache ports: 443"},
        DescriptionCase{"RunningWithNoneListening", 1, {80, 443}, {}, "80, 443", "Apache ports: 80, 443"},
        DescriptionCase{"BusyShowsConfigured", 2, {80, 443}, {80}, "80, 443", "Apache ports: 80, 443"},
        DescriptionCase{"ExactlyThree", 0, {1, 2, 3}, {}, "1, 2, 3", "Apache ports: 1, 2, 3"},
        DescriptionCase{"NoPorts", 0, {}, {}, "\u2014", "No ports configured"}),
    LHCaseName());

// --- refresh ---------------------------------------------------------------------------------------

TEST_F(LHServiceTest, RefreshPublishesProcessAndPortsOnTheMainThread)
{
    // A real listener and a free port are both written into httpd.conf, so configuredPorts gets
    // two entries and listeningPorts only the open one.
    LHLoopbackListener open(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(open.isValid());
    const int closed = LHLoopbackListener::freePort();
    write("etc/httpd.conf", QStringLiteral("Listen 127.0.0.1:%1\nListen %2\n").arg(open.port()).arg(closed).toUtf8());
    runProgram("bin/httpd");
    auto apache = service("apache");

    LHSerialQueue worker(QStringLiteral("test.refresh"));
    // sync waits for the worker, so refresh has finished on the other thread before the checks
    // below.
    worker.sync([&] { apache->refresh(); });
    // Nothing is written off the main thread: the facts arrive with the next turn of the event loop.
    EXPECT_EQ(apache->pid(), 0);
    EXPECT_TRUE(apache->configuredPorts().isEmpty());
    // Delivers the posted events that carry the refresh results to the main thread.
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(apache->pid(), m_program.pid());
    EXPECT_EQ(apache->state(), LHService::Running);
    EXPECT_EQ(apache->configuredPorts(), (LHPortList{quint16(open.port()), quint16(closed)}));
    EXPECT_EQ(apache->listeningPorts(), LHPortList{quint16(open.port())});
    // Apache's ports are probed by connecting.
    EXPECT_TRUE(open.acceptPending());

    // The program ends and the port closes; the configuration is not read again in this run.
    m_program.stop();
    open.close();
    write("etc/httpd.conf", "Listen 9999\n");
    apache->refresh();  // on the main thread: published at once
    EXPECT_EQ(apache->pid(), 0);
    EXPECT_EQ(apache->state(), LHService::Stopped);
    // Still the ports from the first refresh: 9999 was written after the configuration had been
    // read.
    EXPECT_EQ(apache->configuredPorts(), (LHPortList{quint16(open.port()), quint16(closed)}));
    EXPECT_TRUE(apache->listeningPorts().isEmpty());
}

TEST_F(LHServiceTest, RefreshLeavesABusyServiceBusy)
{
    runProgram("bin/httpd");
    auto apache = service("apache");
    // Busy marks a command in flight. refresh keeps updating the pid but leaves the state alone
    // until something sets it back.
    apache->setState(LHService::Busy);
    apache->refresh();
    EXPECT_EQ(apache->pid(), m_program.pid());
    EXPECT_EQ(apache->state(), LHService::Busy);

    m_program.stop();
    apache->refresh();
    EXPECT_EQ(apache->pid(), 0);
    EXPECT_EQ(apache->state(), LHService::Busy);

    apache->setState(LHService::Stopped);  // the command has ended
    apache->refresh();
    EXPECT_EQ(apache->state(), LHService::Stopped);
}

TEST_F(LHServiceTest, MySQLPortsComeFromTheKernelTableWithoutConnecting)
{
    QStringList log;
    // The captured lines are guarded by a mutex, so the sink works whichever thread calls it.
    QMutex logMutex;
    LHSetDiagnosticSinkForTesting([&](const QString& line) {
        QMutexLocker lock(&logMutex);
        log.append(line);
    });
    LHLoopbackListener loopback(QStringLiteral("127.0.0.1"));
    LHLoopbackListener v6only(QStringLiteral("::1"), LHLoopbackListener::V6Only::On);
    LHLoopbackListener other(QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(loopback.isValid() && v6only.isValid() && other.isValid());
    write("etc/my.cnf", QStringLiteral("[mysqld]\nport = %1\n[client]\nport = %2\nport = %3\n")
                            .arg(loopback.port())
                            .arg(v6only.port())
                            .arg(other.port())
                            .toUtf8());
    auto mysql = service("mysql");

    mysql->refresh();
    EXPECT_EQ(mysql->listeningPorts(), LHPortList{quint16(loopback.port())});
    // No pending connection on the listener proves the answer came from the kernel table and not
    // from a connect.
    EXPECT_FALSE(loopback.acceptPending()) << "the table was read, yet a connection was made";
    EXPECT_TRUE(log.isEmpty());

    // The table cannot be read: the connect probe decides, and the line is written once.
    LHListenerTable::setFailureForTesting(EPERM);
    mysql->refresh();
    // The second refresh is the one that would add a second line if the diagnostic were not
    // once-only.
    mysql->refresh();
    EXPECT_EQ(mysql->listeningPorts(), LHPortList{quint16(loopback.port())});
    // This time a connection is pending, so the port was found by connecting.
    EXPECT_TRUE(loopback.acceptPending());
    EXPECT_EQ(log, QStringList{QStringLiteral("NORBA: la tabella TCP del kernel non si legge (errno 1), "
                                              "le porte di MySQL si controllano con una connessione")});
}

}  // namespace
