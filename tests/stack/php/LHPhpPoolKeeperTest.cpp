#include "stack/php/LHPhpPoolKeeper.h"

#include "foundation/LHService.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHVirtualHost.h"
#include "testmain/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

LHPhpVersionPtr record(const QString& version, qint64 origin)
{
    auto v = std::make_shared<LHPhpVersion>();
    v->setVersion(version);
    v->setOrigin(origin);
    v->setPrefix(QStringLiteral("/nowhere/") + version);
    return v;
}

QString hostBlock(int port, const QString& root, const QString& socket, bool commentHost = false,
                  bool commentHandler = false)
{
    const QString c = commentHost ? QStringLiteral("#") : QString();
    const QString h = commentHandler ? QStringLiteral("#") : QString();
    return c + QStringLiteral("<VirtualHost *:%1>\n").arg(port) + c + QStringLiteral("    DocumentRoot \"%1\"\n").arg(root)
        + c + QStringLiteral("    <FilesMatch \"\\.php$\">\n") + c + h
        + QStringLiteral("        SetHandler \"proxy:unix:%1|fcgi://localhost\"\n").arg(socket) + c
        + QStringLiteral("    </FilesMatch>\n") + c + QStringLiteral("</VirtualHost>\n");
}

// A keeper over fake pools: counts starts per short version and answers as told.
class PoolKeeper : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_vhosts = m_dir.path() + QStringLiteral("/httpd-vhosts.conf");
        m_available = {record(QStringLiteral("8.2.1"), LHPhpVersion::Bundled),
                       record(QStringLiteral("8.3.14"), LHPhpVersion::CorePackage),
                       record(QStringLiteral("8.4.2"), LHPhpVersion::CorePackage),
                       record(QStringLiteral("8.5.0"), LHPhpVersion::Homebrew)};
        LHPhpPoolKeeper::Operations ops;
        ops.vhostsPath = m_vhosts;
        ops.available = [this] { return m_available; };
        ops.signature = [this] {
            std::lock_guard lock(m_mutex);
            return m_signature;
        };
        ops.holder = [this](const LHPhpVersionPtr& v) {
            std::lock_guard lock(m_mutex);
            return m_running.contains(v->shortVersion()) ? m_holderWhenRunning : int(LHPhpVersion::HolderNone);
        };
        ops.isRunning = [this](const LHPhpVersionPtr& v) {
            std::lock_guard lock(m_mutex);
            return m_running.contains(v->shortVersion());
        };
        ops.start = [this](const LHPhpVersionPtr& v) -> std::optional<QString> {
            std::lock_guard lock(m_mutex);
            m_starts.append(v->shortVersion());
            if (!m_failure.isEmpty())
                return m_failure;
            m_running.insert(v->shortVersion());
            return std::nullopt;
        };
        ops.postBackgroundMessage = [this](const QString& text, bool isError, bool isWarning) {
            m_messages.append(QString::fromLatin1(isError ? "E:" : isWarning ? "W:" : "I:") + text);
        };
        m_keeper = std::make_unique<LHPhpPoolKeeper>(ops);
        LHNotificationCenter::shared().addObserver(LHProjectsMayHaveChangedNotification, nullptr, &m_context,
                                                   [this](const LHNotification&) { ++m_changes; });
    }

    void writeHosts(const QString& text) { ASSERT_TRUE(LHTestSupport::writeFile(m_vhosts, text.toUtf8())); }

    // Waits for every queued check, then for what they posted to the main thread.
    void settle()
    {
        m_keeper->queue().sync([] {});
        LHTestSupport::waitUntil([] { return false; }, 50);
    }

    QStringList starts()
    {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

    QTemporaryDir m_dir;
    QString m_vhosts;
    LHPhpVersionList m_available;
    std::mutex m_mutex;
    QString m_signature = QStringLiteral("one");
    QSet<QString> m_running;
    int m_holderWhenRunning = LHPhpVersion::HolderOwn;
    QString m_failure;
    QStringList m_starts;
    QStringList m_messages;
    int m_changes = 0;
    QObject m_context;
    std::unique_ptr<LHPhpPoolKeeper> m_keeper;
};

TEST_F(PoolKeeper, ApacheBecomingRunningStartsEachWantedPoolOnce)
{
    const QString docs = m_dir.path();
    writeHosts(hostBlock(8001, docs, QStringLiteral("/tmp/norba-php83.sock"))
               + hostBlock(8002, docs, QStringLiteral("/tmp/norba-php83.sock"))
               + hostBlock(8003, docs, QStringLiteral("/tmp/norba-php84.sock"), true)
               + hostBlock(8004, docs, QStringLiteral("/tmp/norba-php85.sock"), false, true)
               + QStringLiteral("<IfDefine X>\n") + hostBlock(8005, docs, QStringLiteral("/tmp/norba-php85.sock"))
               + QStringLiteral("</IfDefine>\n"));

    m_keeper->recheck();  // Apache not known to run: nothing
    m_keeper->apacheStateDidChange(LHService::Stopped);
    settle();
    EXPECT_TRUE(starts().isEmpty());

    m_keeper->apacheStateDidChange(LHService::Running);
    m_keeper->apacheStateDidChange(LHService::Running);
    settle();
    EXPECT_EQ(starts(), QStringList{QStringLiteral("8.3")});
    EXPECT_EQ(m_keeper->epoch(), 1u);

    // Busy between two running reports opens no epoch; a recheck with nothing changed does no work.
    {
        std::lock_guard lock(m_mutex);
        m_running.clear();  // even a pool that went away meanwhile is not looked at again
    }
    m_keeper->apacheStateDidChange(LHService::Busy);
    m_keeper->apacheStateDidChange(LHService::Running);
    m_keeper->recheck();
    settle();
    EXPECT_EQ(starts().size(), 1);

    // Stopped and running again: a new epoch checks again.
    m_keeper->apacheStateDidChange(LHService::Stopped);
    m_keeper->apacheStateDidChange(LHService::Running);
    settle();
    EXPECT_EQ(starts().size(), 2);

    // Changed installations within the epoch: checked again.
    {
        std::lock_guard lock(m_mutex);
        m_signature = QStringLiteral("two");
        m_running.clear();
    }
    m_keeper->versionsDidChange();
    settle();
    EXPECT_EQ(starts().size(), 3);
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(PoolKeeper, TheSameFailureTwiceGivesOneMessage)
{
    writeHosts(hostBlock(8001, m_dir.path(), QStringLiteral("/tmp/norba-php84.sock"))
               + hostBlock(8002, m_dir.path(), QStringLiteral("/tmp/norba-php83.sock")));
    m_failure = QStringLiteral("boom");
    m_keeper->apacheStateDidChange(LHService::Running);
    settle();
    ASSERT_EQ(m_messages.size(), 1);
    // Both versions' problems, in version order, as one error.
    EXPECT_EQ(m_messages.first(), QStringLiteral("E:") + LHLocalizedFormat(QStringLiteral("php.pool.failed"), {QStringLiteral("8.3"), QStringLiteral("boom")})
                                      + QLatin1Char(' ')
                                      + LHLocalizedFormat(QStringLiteral("php.pool.failed"), {QStringLiteral("8.4"), QStringLiteral("boom")}));
    EXPECT_TRUE(m_keeper->problemForShortVersion(QStringLiteral("8.3")).has_value());
    EXPECT_EQ(m_changes, 1);

    m_keeper->apacheStateDidChange(LHService::Stopped);
    m_keeper->apacheStateDidChange(LHService::Running);
    settle();
    EXPECT_EQ(starts().size(), 4);
    EXPECT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_changes, 1);

    // Starting works again: the problems go, with a change notice and no message.
    m_failure.clear();
    m_keeper->apacheStateDidChange(LHService::Stopped);
    m_keeper->apacheStateDidChange(LHService::Running);
    settle();
    EXPECT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_changes, 2);
    EXPECT_FALSE(m_keeper->problemForShortVersion(QStringLiteral("8.3")).has_value());
}

TEST_F(PoolKeeper, ACorePackageServedByASiblingGetsANoticeAndNoStart)
{
    writeHosts(hostBlock(8001, m_dir.path(), QStringLiteral("/tmp/norba-php83.sock")));
    m_running.insert(QStringLiteral("8.3"));
    m_holderWhenRunning = LHPhpVersion::HolderSibling;
    m_keeper->apacheStateDidChange(LHService::Running);
    settle();
    EXPECT_TRUE(starts().isEmpty());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages.first().startsWith(QStringLiteral("W:")));
    EXPECT_TRUE(m_keeper->noticeForShortVersion(QStringLiteral("8.3")).has_value());

    m_keeper->clearProblemForShortVersion(QStringLiteral("8.3"));
    EXPECT_FALSE(m_keeper->noticeForShortVersion(QStringLiteral("8.3")).has_value());
    EXPECT_TRUE(LHTestSupport::waitUntil([this] { return m_changes == 2; }));
}

TEST_F(PoolKeeper, AMissingFileWantsNoPoolAndAForeignHolderIsLeftAlone)
{
    m_keeper->apacheStateDidChange(LHService::Running);
    settle();
    EXPECT_TRUE(starts().isEmpty());

    writeHosts(hostBlock(8001, m_dir.path(), QStringLiteral("/tmp/norba-php83.sock")));
    m_running.insert(QStringLiteral("8.3"));
    m_holderWhenRunning = LHPhpVersion::HolderForeign;
    m_keeper->apacheStateDidChange(LHService::Stopped);
    m_keeper->apacheStateDidChange(LHService::Running);
    settle();
    EXPECT_TRUE(starts().isEmpty());
    EXPECT_TRUE(m_messages.isEmpty());

    // A pool of ours on an unknown executable is started (replaced) again.
    m_holderWhenRunning = LHPhpVersion::HolderUnknown;
    m_keeper->apacheStateDidChange(LHService::Stopped);
    m_keeper->apacheStateDidChange(LHService::Running);
    settle();
    EXPECT_EQ(starts(), QStringList{QStringLiteral("8.3")});
}

TEST(PoolKeeperSockets, InstallationsServingWantedSockets)
{
    const LHPhpVersionList available{record(QStringLiteral("8.2.1"), LHPhpVersion::Bundled),
                                     record(QStringLiteral("8.3.14"), LHPhpVersion::CorePackage),
                                     record(QStringLiteral("8.3.9"), LHPhpVersion::Homebrew),
                                     record(QStringLiteral("8.4.0"), LHPhpVersion::Homebrew)};
    const LHPhpVersionList picked = LHPhpPoolKeeper::versionsForSockets(
        {QStringLiteral("/tmp/norba-php83.sock"), QStringLiteral("/tmp/norba-php99.sock")}, available);
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.first(), available.at(1));
}

}  // namespace
