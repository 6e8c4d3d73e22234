// Switching a host's PHP and closing its port over a temporary stack and a fake administrator
// dialog: what is refused, what runs nothing, and what would be written.

#include "foundation/LHPaths.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHVirtualHost.h"
#include "stack/php/LHPhpChoice.h"
#include "stack/php/LHPhpVersion.h"
#include "stack/projects/LHActions.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/TestSupport.h"
#include "stack/apache/LHStackFiles.h"
#include "stack/projects/LHProjectTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {



// Fixture over LHProjectActionsTest, whose members (m_actions, m_messages, m_fake, m_poolStarts,
// m_poolProblem, m_reloads) the tests read. The helpers write the two Apache files and turn the
// callback-based actions into plain return values.
class LHHostOperationsTest : public LHProjectActionsTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first; the folders are then made so that both hosts' DocumentRoots
        // exist on disk.
        LHProjectActionsTest::SetUp();
        QDir().mkpath(projects() + QStringLiteral("/shop/public"));
        QDir().mkpath(projects() + QStringLiteral("/old"));
    }

    // The stack's files with the shop project on 4100 (served from its public folder) and a
    // disabled project on 4200.
    void writeStack(const QString& shopHandler = {}, const QByteArray& ssl = {})
    {
        // The wizard marker and a Listen line for 4100 give the closing a line of httpd.conf to
        // take out, so the fake's command has to name that file.
        LHTestSupport::writeFile(file("etc/httpd.conf"), "Listen 127.0.0.1:80\n\n# NORBA wizard: shop\nListen 127.0.0.1:4100\n");
        // shopHandler becomes %2, just before </VirtualHost>, so a test can put a PHP directive
        // inside the 4100 block. The 4200 block has every line commented out, which
        // hostsFromContent reads as a disabled host.
        const QString vhosts = QStringLiteral("# hosts\n\n# NORBA wizard: shop\n<VirtualHost *:4100>\n    DocumentRoot \"%1/shop/public\"\n"
                                              "    ServerName localhost\n%2</VirtualHost>\n\n"
                                              "#<VirtualHost *:4200>\n#    DocumentRoot \"%1/old\"\n#</VirtualHost>\n")
                                   .arg(projects(), shopHandler);
        LHTestSupport::writeFile(file("etc/extra/httpd-vhosts.conf"), vhosts.toUtf8());
        // With no ssl bytes no SSL file is written, but an earlier one is not removed; the closing
        // test deletes it itself.
        if (!ssl.isEmpty())
            LHTestSupport::writeFile(file("etc/extra/httpd-ssl.conf"), ssl);
    }
    // Parses the file as it stands now. A missing port records a failure but returns a default
    // host, so the test can go on.
    LHVirtualHost host(int port) const
    {
        for (const LHVirtualHost& h : LHVirtualHost::hostsFromContent(QString::fromUtf8(readAll(file("etc/extra/httpd-vhosts.conf")))))
            if (h.port() == port)
                return h;
        ADD_FAILURE() << "no host on " << port;
        return {};
    }
    // setPhpVersion answers through a callback that can come later. This waits up to 20 s, and an
    // empty optional means the callback never ran. `done` is captured by reference and is still
    // alive because the wait ends before the return.
    std::optional<bool> setPhp(const LHPhpVersionPtr& php, const LHVirtualHost* h)
    {
        std::optional<bool> done;
        m_actions.setPhpVersion(php, h, [&](bool ok) { done = ok; });
        LHTestSupport::waitUntil([&] { return done.has_value(); }, 20000);
        return done;
    }
    // The same wait as setPhp, for closePortOfHost.
    std::optional<bool> closePort(const LHVirtualHost* h)
    {
        std::optional<bool> done;
        m_actions.closePortOfHost(h, [&](bool ok) { done = ok; });
        LHTestSupport::waitUntil([&] { return done.has_value(); }, 20000);
        return done;
    }

};

// The block already carries the directive of the requested version, so the switch is a no-change.
// Nothing may run: no pool start, no line sent to the fake dialog, and identical file bytes.
TEST_F(LHHostOperationsTest, SwitchingToThePhpInUseRunsNothing)
{
    const LHPhpVersionPtr php = LHTestCorePackage(QStringLiteral("8.3.14"));
    writeStack(php->virtualHostDirective());
    const QByteArray before = readAll(file("etc/extra/httpd-vhosts.conf"));
    const LHVirtualHost shop = host(4100);
    EXPECT_EQ(setPhp(php, &shop), true);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].text, LHLocalized(QStringLiteral("php.done.nochange")));
    EXPECT_FALSE(m_messages[0].isError);
    // Zero pool starts shows that the no-change case returns before any pool is started.
    EXPECT_EQ(m_poolStarts, 0);
    EXPECT_TRUE(m_fake.lines().isEmpty());
    // The choice counts as finished even on this early return, so a later switch is not blocked.
    EXPECT_FALSE(LHActions::phpChoiceInProgress());
    EXPECT_EQ(readAll(file("etc/extra/httpd-vhosts.conf")), before);
}

TEST_F(LHHostOperationsTest, SwitchRefusals)
{
    writeStack();
    const LHVirtualHost disabled = host(4200);
    // Guard: if the commented block were not parsed as Disabled, the next check would test some
    // other refusal.
    ASSERT_EQ(disabled.state(), LHVirtualHost::Disabled);
    EXPECT_EQ(setPhp(LHTestCorePackage(QStringLiteral("8.3.14")), &disabled), false);
    EXPECT_EQ(m_messages.last().text, LHLocalized(QStringLiteral("php.err.disabled")));

    // A core-package operation blocks every switch, even back to the built-in PHP.
    const LHVirtualHost shop = host(4100);
    LHPhpChoice::setInstallerBusy(true);
    EXPECT_EQ(setPhp(nullptr, &shop), false);
    EXPECT_EQ(m_messages.last().text, LHLocalized(QStringLiteral("update.core.phpBusy")));
    EXPECT_TRUE(m_messages.last().isError);
    LHPhpChoice::setInstallerBusy(false);

    const qsizetype before = m_messages.size();
    // With no host the call fails silently, which the unchanged message count proves.
    EXPECT_EQ(setPhp(nullptr, nullptr), false);
    EXPECT_EQ(m_messages.size(), before) << "no host: no message";

    // A pool that cannot start: its problem, the file untouched, the choice over.
    m_poolProblem = QStringLiteral("php-fpm said no");
    const QByteArray vhosts = readAll(file("etc/extra/httpd-vhosts.conf"));
    EXPECT_EQ(setPhp(LHTestCorePackage(QStringLiteral("8.2.20")), &shop), false);
    EXPECT_EQ(m_messages.last().text, QStringLiteral("php-fpm said no"));
    // One start was attempted and the file is unchanged, so the pool is started before the file is
    // written.
    EXPECT_EQ(m_poolStarts, 1);
    EXPECT_FALSE(LHActions::phpChoiceInProgress());
    EXPECT_EQ(readAll(file("etc/extra/httpd-vhosts.conf")), vhosts);
    EXPECT_TRUE(m_fake.lines().isEmpty());
}

TEST_F(LHHostOperationsTest, ASwitchIsReportedWithTheHostAndTheVersion)
{
    writeStack();
    const LHVirtualHost shop = host(4100);
    const LHPhpVersionPtr php = LHTestCorePackage(QStringLiteral("8.2.20"));
    // The fake dialog is set to report that it ran, with this output. One recorded line means one
    // privileged command.
    m_fake.answer(LHFakePrivilege::Answer::Ran, "NORBA_OK\n");
    EXPECT_EQ(setPhp(php, &shop), true);
    // The success message is formatted from the host's name and the PHP's description.
    EXPECT_EQ(m_messages.last().text, LHLocalizedFormat(QStringLiteral("php.done"), {shop.name(), php->description()}));
    EXPECT_EQ(m_fake.lines().size(), 1);
    EXPECT_FALSE(LHActions::phpChoiceInProgress());
}

TEST_F(LHHostOperationsTest, ClosingRefusesAStaleHostAndNeverWritesTheSslFile)
{
    writeStack();
    // The list was read before another program moved the block to another folder.
    const LHVirtualHost stale = host(4100);
    // The file on disk now serves /shop, while `stale` still holds /shop/public. The closing must
    // notice this and refuse with the "changed" error.
    QByteArray moved = readAll(file("etc/extra/httpd-vhosts.conf"));
    moved.replace("/shop/public", "/shop");
    LHTestSupport::writeFile(file("etc/extra/httpd-vhosts.conf"), moved);
    EXPECT_EQ(closePort(&stale), false);
    EXPECT_EQ(m_messages.last().text, LHLocalizedFormat(QStringLiteral("vhost.closePort.err.changed"), {4100}));
    // After the refusal the fixture's reload counter stands at exactly one.
    EXPECT_EQ(m_reloads, 1);

    // The SSL file names the port: the editor refuses rather than touch it.
    writeStack({}, "Listen 127.0.0.1:4100 https\n");
    // The host is read again after the rewrite, so this refusal comes only from the SSL file
    // naming port 4100.
    const LHVirtualHost shop = host(4100);
    EXPECT_EQ(closePort(&shop), false);
    EXPECT_EQ(m_messages.last().text, LHLocalizedFormat(QStringLiteral("vhost.closePort.err.notSimple"), {4100, QStringLiteral("httpd-ssl.conf")}));
    // The refusal happens before the fake dialog is asked for anything.
    EXPECT_TRUE(m_fake.lines().isEmpty());

    const LHVirtualHost disabled = host(4200);
    // The commented-out 4200 block gives notFound rather than a closing.
    EXPECT_EQ(closePort(&disabled), false);
    EXPECT_EQ(m_messages.last().text, LHLocalizedFormat(QStringLiteral("vhost.closePort.err.notFound"), {4200}));

    // Without an SSL file the closing goes ahead and names only the two files it may write.
    QFile::remove(file("etc/extra/httpd-ssl.conf"));
    m_fake.answer(LHFakePrivilege::Answer::Ran, "NORBA_OK\n");
    EXPECT_EQ(closePort(&shop), true);
    // One privileged command; it names httpd.conf and never the SSL file.
    ASSERT_EQ(m_fake.lines().size(), 1);
    EXPECT_FALSE(m_fake.lines()[0].contains(QStringLiteral("httpd-ssl.conf")));
    EXPECT_TRUE(m_fake.lines()[0].contains(file("etc/httpd.conf")));
}

TEST_F(LHHostOperationsTest, WhereTheFolderGoesAfterTheClosing)
{
    writeStack();
    const QString vhosts = QString::fromUtf8(readAll(file("etc/extra/httpd-vhosts.conf")));
    const LHVirtualHost shop = host(4100);
    bool exists = false, returns = false;
    // Static form that takes the vhosts text explicitly. `exists` and `returns` are outputs:
    // whether the folder exists, and whether it goes back among the folders without a port.
    LHActions::closePortFolderOfHost(shop, vhosts, &exists, &returns);
    EXPECT_TRUE(exists);
    EXPECT_TRUE(returns) << "its project folder is served by no other host";
    // With `returns` true, the closing message is exactly the plain vhost.closePort.done text with
    // the port and the name.
    EXPECT_EQ(LHActions::closedPortMessageForPort(4100, LHActions::closePortNameOfHost(shop), returns),
              LHLocalizedFormat(QStringLiteral("vhost.closePort.done"), {4100, LHActions::closePortNameOfHost(shop)}));
    // With empty text there is no host list to check against, so `returns` comes out false.
    LHActions::closePortFolderOfHost(shop, QString(), &exists, &returns);
    EXPECT_FALSE(returns) << "no text, no answer";

    // Another host serving the same project folder keeps it off the list of folders.
    const QString shared = vhosts + QStringLiteral("<VirtualHost *:4300>\n    DocumentRoot \"%1/shop\"\n</VirtualHost>\n").arg(projects());
    LHActions::closePortFolderOfHost(shop, shared, &exists, &returns);
    EXPECT_FALSE(returns);

    // A host served from outside the projects root leaves the list.
    QTemporaryDir outside;
    const QString elsewhere = QStringLiteral("<VirtualHost *:4400>\n    DocumentRoot \"%1\"\n</VirtualHost>\n").arg(outside.path());
    // A host whose DocumentRoot lies outside the projects root: the folder exists but does not
    // return, and its name is the folder's last path part.
    const LHVirtualHost far = LHVirtualHost::hostsFromContent(elsewhere).value(0);
    LHActions::closePortFolderOfHost(far, elsewhere, &exists, &returns);
    EXPECT_TRUE(exists);
    EXPECT_FALSE(returns);
    EXPECT_EQ(LHActions::closePortNameOfHost(far), QFileInfo(outside.path()).fileName());
}

}  // namespace
