// Projects against a real demo stack, as a user would make them: the append script really changes
// Apache's configuration, restarts it with proof or puts everything back, and the pages answer.
// Needs root, as on CI.

#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHVirtualHost.h"
#include "stack/php/LHPhpChoice.h"
#include "stack/projects/LHActions.h"
#include "stack/projects/LHDatabase.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHDemoStack.h"
#include "testmain/LHMemorySecretStore.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A missing file reads as "<missing>". An SSL file absent in the snapshot and still absent
// afterwards therefore compares equal, and one created later compares unequal.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The whole answer to a plain GET on 127.0.0.1:port; empty when nothing answers.
QByteArray httpGet(quint16 port, const QByteArray& path = "/")
{
    // HTTP/1.0, so the server closes after answering. Reading stops on that close or after 30 s
    // without data, and the result is empty when no connection is made within 10 s.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(30000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// Only checks that something accepts a connection within 2 s; nothing is sent.
bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(2000);
}

using Done = std::optional<std::pair<bool, bool>>;

// Runs projects against the shared demo stack. SetUp starts Apache, points the paths at the stack,
// resets the global test state and records the configuration files; TearDown clears every test
// override again.
class LHProjectStackTest : public LHSharedDemoStackTest {
protected:
    void SetUp() override
    {
        LHSharedDemoStackTest::SetUp();
        // If the demo stack is not ready, SetUp stops here with nothing started or observed.
        if (!stackReady())
            return;
        QString output;
        // Starting must succeed; the control output is printed when it fails.
        ASSERT_TRUE(m_stack.control(QStringLiteral("start"), &output)) << output.toStdString();
        // The root candidates point at the demo stack, so the actions find and edit its files.
        LHPaths::setRootCandidatesForTesting({m_stack.root()});
        m_secrets.emplace();
        m_monitor = LHQuietMonitor();
        m_scope.emplace(*m_monitor);
        // Defaults for the hooks and the PHP choice, so nothing one test set up leaks into the
        // next.
        m_actions.hooks() = LHActionsHooks{};
        LHPhpChoice::resetForTesting();
        // Each posted action message is appended as plain text; m_context ties the observer to the
        // fixture, and tests read lastMessage.
        LHNotificationCenter::shared().addObserver(LHActionMessageNotification, nullptr, &m_context, [this](const LHNotification& n) {
            m_messages.append(n.userInfo.value(QStringLiteral("message")).toString());
        });
        // A snapshot before any action, compared byte for byte after a closing or a rollback.
        for (const char* relative : {"etc/httpd.conf", "etc/extra/httpd-vhosts.conf", "etc/extra/httpd-ssl.conf"})
            m_before.insert(QString::fromLatin1(relative), fileBytes(path(QString::fromLatin1(relative))));
    }
    void TearDown() override
    {
        m_scope.reset();
        m_secrets.reset();
        // Clears the address check and the port probe that single tests install, so later tests
        // see the real ones.
        LHActions::setRepositoryAddressCheckForTesting({});
        LHActions::setPortProbeForTesting({});
        LHPaths::setRootCandidatesForTesting({});
    }

    QString path(const QString& relative) const { return m_stack.root() + QLatin1Char('/') + relative; }
    QString vhosts() const { return path(QStringLiteral("etc/extra/httpd-vhosts.conf")); }
    QString httpd() const { return path(QStringLiteral("etc/httpd.conf")); }
    QString projects() const { return LHPaths::projectsRoot(); }
    QString lastMessage() const { return m_messages.isEmpty() ? QString() : m_messages.last(); }

    // Does not wait. `done` is captured by reference and must stay alive until the callback sets
    // it: first whether it was installed, then whether it was settled.
    void create(Done& done, const QString& name, int port, const QString& repository = {}, const QString& database = {})
    {
        m_actions.createProjectNamed(name, QStringLiteral("made by a test"), repository, port, nullptr, database,
                                     [&done](bool installed, bool settled) { done = std::make_pair(installed, settled); });
    }
    // Waits up to kPatientWaitMs; an empty result means the creation never called back.
    Done createAndWait(const QString& name, int port, const QString& repository = {}, const QString& database = {})
    {
        Done done;
        create(done, name, port, repository, database);
        LHTestSupport::waitUntil([&] { return done.has_value(); }, LHDemoStack::kPatientWaitMs);
        return done;
    }
    // Rereads the file on each call, so it reflects writes made since the last call.
    std::optional<LHVirtualHost> hostOnPort(int port) const
    {
        for (const LHVirtualHost& host : LHVirtualHost::hostsFromContent(QString::fromUtf8(fileBytes(vhosts()))))
            if (host.port() == port)
                return host;
        return std::nullopt;
    }
    QStringList backups(const QString& folder, const QString& name) const
    {
        // Backups sit next to the file as "<name>.norba-*.bak".
        return QDir(folder).entryList({name + QStringLiteral(".norba-*.bak")});
    }

    LHActions& m_actions = LHActions::shared();
    std::optional<LHMemorySecretStore> m_secrets;
    std::unique_ptr<LHServiceMonitor> m_monitor;
    std::optional<LHCommandObjectScope> m_scope;
    QObject m_context;
    QStringList m_messages;
    QMap<QString, QByteArray> m_before;
};

TEST_F(LHProjectStackTest, ANewProjectIsServedOnItsPortAndClosingThePortPutsEverythingBack)
{
    const int port = LHActions::suggestedPort();
    // Suggested ports start at 4000 or above.
    ASSERT_GE(port, 4000);
    EXPECT_EQ(createAndWait(QStringLiteral("alpha"), port), std::make_pair(true, true)) << lastMessage().toStdString();
    EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.done"), {QStringLiteral("alpha"), port}));
    const QByteArray listen = "\n# NORBA wizard: alpha\nListen 127.0.0.1:" + QByteArray::number(port) + "\n";
    // httpd.conf must equal the old bytes with only the marker and the Listen line appended.
    EXPECT_EQ(fileBytes(httpd()), m_before.value(QStringLiteral("etc/httpd.conf")) + listen);
    // The vhosts file keeps its old bytes as a prefix, then the marker, the description as a
    // comment and the new block.
    EXPECT_TRUE(fileBytes(vhosts()).startsWith(m_before.value(QStringLiteral("etc/extra/httpd-vhosts.conf"))
                                               + "\n# NORBA wizard: alpha\n# made by a test\n<VirtualHost *:"
                                               + QByteArray::number(port) + ">\n"));
    // Each file was copied aside first, as it was.
    const QStringList httpdBackups = backups(path(QStringLiteral("etc")), QStringLiteral("httpd.conf"));
    ASSERT_EQ(httpdBackups.size(), 1);
    // One backup each, and the httpd.conf backup equals the snapshot, so it was taken before the
    // edit.
    EXPECT_EQ(fileBytes(path(QStringLiteral("etc/")) + httpdBackups[0]), m_before.value(QStringLiteral("etc/httpd.conf")));
    EXPECT_EQ(backups(path(QStringLiteral("etc/extra")), QStringLiteral("httpd-vhosts.conf")).size(), 1);
    const QByteArray page = httpGet(port);
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200")) << page.left(200).toStdString();
    EXPECT_TRUE(page.contains("This project is live on port " + QByteArray::number(port) + ".")) << page.left(400).toStdString();
    EXPECT_TRUE(QFileInfo(projects() + QStringLiteral("/alpha/index.html")).isFile());
    // A successful change leaves no journal behind.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("etc/norba/change.journal"))));

    // The suggestion moves on past the new port.
    EXPECT_GT(LHActions::suggestedPort(), port);

    // Closing the port: both files as they were before the project, the port silent, the host gone.
    const std::optional<LHVirtualHost> host = hostOnPort(port);
    ASSERT_TRUE(host.has_value());
    bool exists = false, returns = false;
    // Overload without text: the folder alpha is served by no other host, so it goes back among
    // the folders without a port.
    LHActions::closePortFolderOfHost(*host, &exists, &returns);
    EXPECT_TRUE(exists);
    EXPECT_TRUE(returns) << "the folder goes back among the folders without a port";
    std::optional<bool> closed;
    m_actions.closePortOfHost(&*host, [&](bool ok) { closed = ok; });
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return closed.has_value(); }, LHDemoStack::kPatientWaitMs));
    EXPECT_TRUE(*closed) << lastMessage().toStdString();
    EXPECT_EQ(lastMessage(), LHActions::closedPortMessageForPort(port, QStringLiteral("alpha"), true));
    // All three files must equal the snapshot exactly, and the SSL file never got a backup, so it
    // was never written.
    EXPECT_EQ(fileBytes(httpd()), m_before.value(QStringLiteral("etc/httpd.conf")));
    EXPECT_EQ(fileBytes(vhosts()), m_before.value(QStringLiteral("etc/extra/httpd-vhosts.conf")));
    EXPECT_EQ(fileBytes(path(QStringLiteral("etc/extra/httpd-ssl.conf"))), m_before.value(QStringLiteral("etc/extra/httpd-ssl.conf")));
    EXPECT_TRUE(backups(path(QStringLiteral("etc/extra")), QStringLiteral("httpd-ssl.conf")).isEmpty()) << "never written";
    EXPECT_FALSE(answers(static_cast<quint16>(port)));
    EXPECT_FALSE(hostOnPort(port).has_value());
    // The stack's own port still serves after the restart.
    EXPECT_TRUE(httpGet(m_stack.httpPort()).startsWith("HTTP/1.1 200"));
}

TEST_F(LHProjectStackTest, AClonedRepositoryIsServedFromItsPublicFolderWithItsDatabase)
{
    // A local bare repository: the clone step takes it only through the test's own address check.
    QTemporaryDir source;
    const QString work = source.path() + QStringLiteral("/work");
    ASSERT_TRUE(LHTestSupport::writeFile(work + QStringLiteral("/public/index.html"), "from the repository\n"));
    ASSERT_TRUE(LHTestSupport::writeFile(work + QStringLiteral("/README"), "not served\n"));
    const auto git = [](const QStringList& args) { return LHTaskRunner::run(QStringLiteral("/usr/bin/git"), args).succeeded(); };
    ASSERT_TRUE(git({QStringLiteral("-C"), work, QStringLiteral("init"), QStringLiteral("-q")}));
    ASSERT_TRUE(git({QStringLiteral("-C"), work, QStringLiteral("add"), QStringLiteral(".")}));
    ASSERT_TRUE(git({QStringLiteral("-C"), work, QStringLiteral("-c"), QStringLiteral("user.name=T"), QStringLiteral("-c"),
                     QStringLiteral("user.email=t@e"), QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("one")}));
    const QString bare = source.path() + QStringLiteral("/shop.git");
    ASSERT_TRUE(git({QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), work, bare}));

    // A local path fails the default address check: refused with repoFormat, and neither installed
    // nor settled.
    Done refused = createAndWait(QStringLiteral("shop"), LHActions::suggestedPort(), bare);
    EXPECT_EQ(refused, std::make_pair(false, false));
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.err.repoFormat"))) << "a local path is not an address";

    // From here only the exact bare path counts as an address.
    LHActions::setRepositoryAddressCheckForTesting([bare](const QString& address) { return address == bare; });
    const int port = LHActions::suggestedPort();
    EXPECT_EQ(createAndWait(QStringLiteral("shop"), port, bare, QStringLiteral("norba_shopdb")), std::make_pair(true, true))
        << lastMessage().toStdString();
    EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.done.database"), {QStringLiteral("norba_shopdb")}));
    const QByteArray page = httpGet(static_cast<quint16>(port));
    // The body after the headers is the repository's public/index.html.
    EXPECT_TRUE(page.endsWith("\r\n\r\nfrom the repository\n")) << page.toStdString();
    // README sits outside public, so the 404 shows that the DocumentRoot is the public folder.
    EXPECT_TRUE(httpGet(static_cast<quint16>(port), "/README").startsWith("HTTP/1.1 404"));
    EXPECT_TRUE(LHDatabase::databaseExists(QStringLiteral("norba_shopdb")));

    // A folder already in the projects root gets a port of its own.
    ASSERT_TRUE(LHTestSupport::writeFile(projects() + QStringLiteral("/legacy site/web/index.html"), "legacy\n"));
    const int second = LHActions::suggestedPort();
    std::optional<std::tuple<bool, bool, QString>> assigned;
    // A folder that already exists gets a port; the callback's third value is its message.
    m_actions.assignPort(second, QStringLiteral("legacy site"), [&](bool a, bool b, const QString& m) { assigned = std::make_tuple(a, b, m); });
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return assigned.has_value(); }, LHDemoStack::kPatientWaitMs));
    EXPECT_TRUE(std::get<0>(*assigned)) << std::get<2>(*assigned).toStdString();
    // Served from the web folder, and the earlier project on `port` must still answer.
    EXPECT_TRUE(httpGet(static_cast<quint16>(second)).endsWith("\r\n\r\nlegacy\n"));
    EXPECT_TRUE(httpGet(static_cast<quint16>(port)).endsWith("\r\n\r\nfrom the repository\n")) << "the first project still answers";
    // The log is named after the folder with the space turned into an underscore.
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("logs/legacy_site-access_log"))).isFile());
    // Drops the database so later tests start without it.
    LHDatabase::runSQL(QStringLiteral("DROP DATABASE IF EXISTS norba_shopdb"), std::nullopt);
}

TEST_F(LHProjectStackTest, AConfigurationThatCannotStartIsRolledBackByteForByte)
{
    // Another program holds the port; the check is told it is free, so only Apache finds out.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    // The OS chooses a free port and `taken` holds it. The probe reports every port as free, so
    // the creation goes on to Apache, which fails.
    const int port = taken.serverPort();
    LHActions::setPortProbeForTesting([](int, double) { return false; });
    EXPECT_EQ(createAndWait(QStringLiteral("blocked"), port), std::make_pair(false, false));
    EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.failed.restart")));
    // Every snapshot file, including an absent SSL file, must be restored exactly.
    for (auto it = m_before.begin(); it != m_before.end(); ++it)
        EXPECT_EQ(fileBytes(path(it.key())), it.value()) << it.key().toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("etc/norba/change.journal"))));
    // Apache answers on its own port again with the previous configuration.
    EXPECT_TRUE(httpGet(m_stack.httpPort()).startsWith("HTTP/1.1 200")) << "Apache serves the previous configuration";
    // The folder stays, to be given a port later.
    EXPECT_TRUE(QFileInfo(projects() + QStringLiteral("/blocked/index.html")).isFile());
}

TEST_F(LHProjectStackTest, TwoCreationsAtOnceBothEndWithTheirHosts)
{
    const int first = LHActions::suggestedPort();
    const int second = first + 1;
    Done one, two;
    // Both creations are started before either finishes, on consecutive ports; the wait allows
    // twice the usual time.
    create(one, QStringLiteral("twin-one"), first);
    create(two, QStringLiteral("twin-two"), second);
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return one.has_value() && two.has_value(); }, 2 * LHDemoStack::kPatientWaitMs));
    EXPECT_EQ(one, std::make_pair(true, true));
    EXPECT_EQ(two, std::make_pair(true, true));
    EXPECT_TRUE(hostOnPort(first).has_value());
    EXPECT_TRUE(hostOnPort(second).has_value());
    const QByteArray conf = fileBytes(httpd());
    // Each Listen line must appear in httpd.conf as a whole line.
    EXPECT_TRUE(conf.contains("\nListen 127.0.0.1:" + QByteArray::number(first) + "\n"));
    EXPECT_TRUE(conf.contains("\nListen 127.0.0.1:" + QByteArray::number(second) + "\n"));
    EXPECT_TRUE(httpGet(static_cast<quint16>(first)).contains("twin-one"));
    EXPECT_TRUE(httpGet(static_cast<quint16>(second)).contains("twin-two"));
}

}  // namespace
