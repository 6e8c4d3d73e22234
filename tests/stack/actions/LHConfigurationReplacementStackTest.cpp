// Whole-file configuration replacement and exposure switching against a real demo stack: Apache is
// really restarted, proven, or rolled back. Needs root, as on CI.

#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHExposure.h"
#include "stack/apache/LHStagedConfiguration.h"
#include "stack/actions/LHActions.h"
#include "testmain/LHDemoStack.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/TestSupport.h"
#include "stack/apache/LHStackFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// Fixture on the shared demo stack. SetUp starts Apache, points path lookup at the stack, drives
// the command object through a quiet monitor and scope, collects every action message, and records
// the bytes of each installable configuration file so a test can prove a refused change left them
// untouched.
class LHConfigurationStackTest : public LHSharedDemoStackTest {
protected:
    void SetUp() override
    {
        LHSharedDemoStackTest::SetUp();
        // When the shared stack is not ready, SetUp returns before anything else, so m_before
        // stays empty and expectFilesAsBefore then checks nothing.
        if (!stackReady())
            return;
        // Apache alone: no change here touches MariaDB.
        QString output;
        ASSERT_TRUE(m_stack.control(QStringLiteral("startapache"), &output)) << output.toStdString();
        // Only this stack's root is a candidate while the test runs; TearDown puts the empty list
        // back so no later test resolves paths into it.
        LHPaths::setRootCandidatesForTesting({m_stack.root()});
        m_monitor = LHQuietMonitor();
        // The scope is built on the monitor, so m_monitor must be set first; it is an optional so
        // TearDown can end it before the root candidates are cleared.
        m_scope.emplace(*m_monitor);
        // Cleared so a journal left by an earlier interrupted change does not make the command
        // object refuse to start these changes.
        m_actions.hooks().refuseStartIfInterrupted = {};
        // Each posted action message's userInfo is appended in order; lastMessage reads the newest
        // one's "message" value.
        LHNotificationCenter::shared().addObserver(LHActionMessageNotification, nullptr, &m_context,
                                                   [this](const LHNotification& n) { m_messages.append(n.userInfo); });
        // Keyed by path relative to the root, as LHInstallableConfiguration lists them, so path()
        // can rebuild the absolute name later.
        for (const QString& relative : LHInstallableConfiguration())
            m_before.insert(relative, readAll(path(relative)));
    }
    void TearDown() override
    {
        m_scope.reset();
        LHPaths::setRootCandidatesForTesting({});
    }

    QString path(const QString& relative) const { return m_stack.root() + QLatin1Char('/') + relative; }
    QString vhosts() const { return path(QStringLiteral("etc/extra/httpd-vhosts.conf")); }
    // The pid file's number; a missing or empty file reads as 0, so comparing pids before and
    // after still tells whether Apache was restarted.
    qint64 apachePid() const { return readAll(path(QStringLiteral("logs/httpd.pid"))).trimmed().toLongLong(); }

    // Starts a change that posts "working" and then "installed" on success, and waits up to
    // kPatientWaitMs; an empty optional means no answer came in time.
    std::optional<bool> replace(const QMap<QString, QByteArray>& contents)
    {
        std::optional<bool> done;
        m_actions.replaceConfigurationWith(contents, QStringLiteral("working"), QStringLiteral("installed"),
                                           [&](bool ok) { done = ok; });
        LHTestSupport::waitUntil([&] { return done.has_value(); }, LHDemoStack::kPatientWaitMs);
        return done;
    }
    // Runs a staged script as root directly, for its markers and report lines.
    QString runScript(const QString& script) const
    {
        // Runs the script outside the command object, so no message is posted and only the
        // script's own output lines are checked.
        return LHTaskRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}).output;
    }
    QString lastMessage() const
    {
        return m_messages.isEmpty() ? QString() : m_messages.last().value(QStringLiteral("message")).toString();
    }
    void expectFilesAsBefore() const
    {
        // Names the relative path on a mismatch, so a failure shows which file changed.
        for (auto it = m_before.begin(); it != m_before.end(); ++it)
            EXPECT_EQ(readAll(path(it.key())), it.value()) << it.key().toStdString();
    }

    std::unique_ptr<LHServiceMonitor> m_monitor;
    LHActions& m_actions = LHActions::shared();
    std::optional<LHCommandObjectScope> m_scope;
    QObject m_context;
    QList<QVariantMap> m_messages;
    QMap<QString, QByteArray> m_before;
};

// A new listener and virtual host on a free port: success must come with the "installed" message,
// a new Apache pid, the appended bytes on disk, exactly one backup holding the old bytes, and the
// new port answering 200.
TEST_F(LHConfigurationStackTest, AValidFileIsInstalledWithAProvenRestartAndABackup)
{
    const quint16 port = LHDemoStack::freePort();
    const QByteArray added = QStringLiteral("\nListen 127.0.0.1:%1\n<VirtualHost *:%1>\n    DocumentRoot \"%2/www\"\n"
                                            "</VirtualHost>\n")
                                 .arg(port)
                                 .arg(m_stack.root())
                                 .toUtf8();
    const qint64 pidBefore = apachePid();
    EXPECT_EQ(replace({{vhosts(), m_before.value(QStringLiteral("etc/extra/httpd-vhosts.conf")) + added}}), true);
    EXPECT_EQ(lastMessage(), QStringLiteral("installed")) << "a proven restart, not an unverified one";
    EXPECT_NE(apachePid(), pidBefore);
    EXPECT_TRUE(readAll(vhosts()).endsWith(added));
    const QStringList backups = QDir(path(QStringLiteral("etc/extra"))).entryList({QStringLiteral("httpd-vhosts.conf.norba-*")});
    ASSERT_EQ(backups.size(), 1);
    // The backup's suffix is .norba-, eight digits, a dash, six digits and .bak; any other shape
    // fails.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^httpd-vhosts\\.conf\\.norba-\\d{8}-\\d{6}\\.bak$")).match(backups[0]).hasMatch());
    EXPECT_EQ(readAll(path(QStringLiteral("etc/extra/")) + backups[0]), m_before.value(QStringLiteral("etc/extra/httpd-vhosts.conf")));
    EXPECT_TRUE(statusLine(port).contains(" 200 ")) << statusLine(port).toStdString();

    // The same file again: the script itself says NORBA_OK.
    const auto staged = LHStageConfiguration({{vhosts(), readAll(vhosts())}});
    ASSERT_TRUE(staged.has_value());
    const QString output = runScript(staged->script);
    EXPECT_TRUE(output.split(QLatin1Char('\n')).contains(QStringLiteral("NORBA_OK"))) << output.toStdString();
    // The script was run by hand, so the test removes the staged folder itself.
    QDir(staged->folder).removeRecursively();
}

TEST_F(LHConfigurationStackTest, ASyntaxErrorChangesNothingAndApacheKeepsServing)
{
    const qint64 pidBefore = apachePid();
    // An unknown directive fails Apache's syntax test: the answer is false, the message is the
    // configtest failure, every file is as before, and the pid is unchanged.
    EXPECT_EQ(replace({{vhosts(), QByteArray("<VirtualHost *:1>\n    NoSuchDirective here\n</VirtualHost>\n")}}), false);
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.failed.configtest")));
    expectFilesAsBefore();
    EXPECT_EQ(apachePid(), pidBefore) << "Apache was not restarted";
    EXPECT_TRUE(statusLine(m_stack.httpPort()).contains(" 200 "));
}

TEST_F(LHConfigurationStackTest, AConfigurationThatCannotStartIsRolledBack)
{
    QTcpServer taken;
    // Port 0 lets the system choose; the server keeps listening for the whole test, so the Listen
    // line is valid syntax yet Apache cannot bind it.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QByteArray next = m_before.value(QStringLiteral("etc/extra/httpd-vhosts.conf"))
                            + QStringLiteral("\nListen 127.0.0.1:%1\n").arg(taken.serverPort()).toUtf8();
    const auto staged = LHStageConfiguration({{vhosts(), next}});
    ASSERT_TRUE(staged.has_value());
    const QString output = runScript(staged->script);
    QDir(staged->folder).removeRecursively();
    EXPECT_TRUE(output.contains(QStringLiteral("NORBA_RESTART_FAILED"))) << output.toStdString();
    // [1-9] requires a nonzero first digit, so a reported exit status of 0 does not match.
    EXPECT_TRUE(output.contains(QRegularExpression(QStringLiteral("control script exit status: [1-9]"))))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("the previous configuration is back and Apache is serving it")))
        << output.toStdString();
    expectFilesAsBefore();
    EXPECT_TRUE(statusLine(m_stack.httpPort()).contains(" 200 "));
}

TEST_F(LHConfigurationStackTest, AStagedFileChangedBeforeInstallationIsRefused)
{
    // The staged copy is altered after staging; the script must notice and print
    // NORBA_STAGED_CHANGED instead of installing it.
    const auto staged = LHStageConfiguration({{vhosts(), QByteArray("# harmless\n")}});
    ASSERT_TRUE(staged.has_value());
    const QString stagedFile = staged->staged.value(vhosts());
    LHTestSupport::writeFile(stagedFile, "Include /etc/shadow\n");
    EXPECT_TRUE(runScript(staged->script).contains(QStringLiteral("NORBA_STAGED_CHANGED")));
    // A link in place of the staged copy is refused as well.
    QFile::remove(stagedFile);
    // A symbolic link to httpd.conf replaces the staged copy; it must be refused the same way, and
    // no .bak appears since nothing was installed.
    QFile::link(path(QStringLiteral("etc/httpd.conf")), stagedFile);
    EXPECT_TRUE(runScript(staged->script).contains(QStringLiteral("NORBA_STAGED_CHANGED")));
    QDir(staged->folder).removeRecursively();
    expectFilesAsBefore();
    EXPECT_TRUE(QDir(path(QStringLiteral("etc/extra"))).entryList({QStringLiteral("*.bak")}).isEmpty());
}

TEST_F(LHConfigurationStackTest, ExposureSwitchesWhereApacheListens)
{
    const quint16 http = m_stack.httpPort();
    EXPECT_EQ(LHExposure::currentScope(), LHExposure::ThisMac);
    EXPECT_EQ(LHDemoStack::listeningAddresses(http), QStringList{QStringLiteral("0100007F")});

    std::optional<bool> done;
    LHExposure::applyScope(LHExposure::Network, [&](bool ok) { done = ok; });
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, LHDemoStack::kPatientWaitMs));
    EXPECT_TRUE(*done) << lastMessage().toStdString();
    EXPECT_EQ(LHExposure::currentScope(), LHExposure::Network);
    // A bare port: every address, over a dual-stack socket.
    const QStringList open = LHDemoStack::listeningAddresses(http);
    ASSERT_EQ(open.size(), 1);
    // Every character being '0' means the all-zeros wildcard address, whatever its length.
    EXPECT_EQ(open[0].count(QLatin1Char('0')), open[0].size()) << open[0].toStdString();

    // Reset before each call, or waitUntil would see the previous answer and return at once.
    done.reset();
    LHExposure::applyScope(LHExposure::ThisMac, [&](bool ok) { done = ok; });
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, LHDemoStack::kPatientWaitMs));
    EXPECT_TRUE(*done) << lastMessage().toStdString();
    EXPECT_EQ(LHDemoStack::listeningAddresses(http), QStringList{QStringLiteral("0100007F")});

    // Already there: nothing to change, reported as such. (It waits its turn: the change before it
    // ends from the event loop, after its answer.)
    done.reset();
    LHExposure::applyScope(LHExposure::ThisMac, [&](bool ok) { done = ok; });
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, LHDemoStack::kPatientWaitMs));
    // Comparing the optional with true also fails when no answer arrived.
    EXPECT_EQ(done, true);
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("exposure.nochange")));
}

// Two Listen lines that one scope turns into the same listener: Apache would refuse the second, so
// the rewrite leaves it out and either scope applies. One pair sits in the virtual-host file alone,
// the other repeats httpd.conf's own listener there.
TEST_F(LHConfigurationStackTest, ExposureNeverRepeatsAListener)
{
    const quint16 http = m_stack.httpPort();
    const quint16 extra = LHDemoStack::freePort();
    const QByteArray pairs = QStringLiteral("\nListen 127.0.0.1:%1\nListen [::1]:%1\nListen [::1]:%2\n")
                                 .arg(extra)
                                 .arg(http)
                                 .toUtf8();
    const QByteArray vhostsWithPairs = m_before.value(QStringLiteral("etc/extra/httpd-vhosts.conf")) + pairs;
    const QString httpd = path(QStringLiteral("etc/httpd.conf"));

    for (const int scope : {int(LHExposure::Network), int(LHExposure::ThisMac)}) {
        SCOPED_TRACE(scope);
        // The starting files are written directly: only what the rewrite makes of them must start.
        ASSERT_TRUE(LHTestSupport::writeFile(httpd, m_before.value(QStringLiteral("etc/httpd.conf"))));
        ASSERT_TRUE(LHTestSupport::writeFile(vhosts(), vhostsWithPairs));
        std::optional<bool> done;
        LHExposure::applyScope(scope, [&](bool ok) { done = ok; });
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, 120000));
        EXPECT_TRUE(*done) << lastMessage().toStdString();
        EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("exposure.done"), {LHExposure::nameForScope(scope)}));
        EXPECT_EQ(LHExposure::currentScope(), scope);

        // The Listen lines of each file, exactly as written.
        const auto listens = [](const QString& file, quint16 port) {
            return QString::fromUtf8(readAll(file)).split(QLatin1Char('\n')).filter(
                QRegularExpression(QStringLiteral("^Listen (\\S*:)?%1$").arg(port)));
        };
        const QString listen = scope == LHExposure::ThisMac ? QStringLiteral("Listen 127.0.0.1:%1") : QStringLiteral("Listen %1");
        EXPECT_EQ(listens(vhosts(), extra), QStringList{listen.arg(extra)});
        EXPECT_EQ(listens(vhosts(), http), QStringList{});
        EXPECT_EQ(listens(httpd, http), QStringList{listen.arg(http)});
        for (const quint16 port : {http, extra})
            EXPECT_EQ(LHDemoStack::listeningAddresses(port).size(), 1) << port;
        EXPECT_TRUE(statusLine(http).contains(" 200 ")) << statusLine(http).toStdString();
    }
}

// With HTTPS on, a listener of the virtual-host file that the HTTPS file repeats on another
// address, and a network listener written with leading zeros: Apache runs this, and either scope
// applies, with the listeners where the scope says.
TEST_F(LHConfigurationStackTest, ExposureReadsListenersAsApacheDoes)
{
    const quint16 pair = LHDemoStack::freePort();
    const quint16 zeros = LHDemoStack::freePort();
    // freePort answering 0 is taken as failure to find a port.
    ASSERT_TRUE(pair && zeros);
    QString output;
    ASSERT_TRUE(m_stack.control(QStringLiteral("enablessl"), &output)) << output.toStdString();
    const QString ssl = path(QStringLiteral("etc/extra/httpd-ssl.conf"));
    const QByteArray sslWithPair = readAll(ssl) + QStringLiteral("Listen 127.0.0.1:%1\n").arg(pair).toUtf8();
    const QByteArray vhostsWithPair = m_before.value(QStringLiteral("etc/extra/httpd-vhosts.conf"))
                                      + QStringLiteral("\nListen [::1]:%1\nListen 0000%2\n").arg(pair).arg(zeros).toUtf8();
    ASSERT_TRUE(LHTestSupport::writeFile(ssl, sslWithPair));
    ASSERT_TRUE(LHTestSupport::writeFile(vhosts(), vhostsWithPair));
    ASSERT_TRUE(m_stack.control(QStringLiteral("restartapache"), &output)) << output.toStdString();
    EXPECT_EQ(LHDemoStack::listeningAddresses(pair).size(), 2);
    EXPECT_EQ(LHExposure::currentScope(), LHExposure::Mixed);

    for (const int scope : {int(LHExposure::ThisMac), int(LHExposure::Network)}) {
        SCOPED_TRACE(scope);
        std::optional<bool> done;
        LHExposure::applyScope(scope, [&](bool ok) { done = ok; });
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, LHDemoStack::kPatientWaitMs));
        EXPECT_TRUE(*done) << lastMessage().toStdString();
        EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("exposure.done"), {LHExposure::nameForScope(scope)}));
        EXPECT_EQ(LHExposure::currentScope(), scope);
        // The stack's own HTTP and HTTPS ports must also have moved to the scope's address.
        for (const quint16 port : {pair, zeros, m_stack.httpPort(), m_stack.httpsPort()}) {
            // One socket each: 127.0.0.1, or every address (all zeros) over a dual-stack socket.
            const QStringList open = LHDemoStack::listeningAddresses(port);
            ASSERT_EQ(open.size(), 1) << port;
            if (scope == LHExposure::ThisMac)
                EXPECT_EQ(open[0], QStringLiteral("0100007F")) << port;
            else
                EXPECT_EQ(open[0].count(QLatin1Char('0')), open[0].size()) << port;
        }
        EXPECT_TRUE(statusLine(m_stack.httpPort()).contains(" 200 ")) << statusLine(m_stack.httpPort()).toStdString();
    }
}

}  // namespace
