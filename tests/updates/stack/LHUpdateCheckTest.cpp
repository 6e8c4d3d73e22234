/*
 * Tests LHUpdateCheck against the fixture's HTTPS server and published site. SetUp clears the
 * stored last check and enabled setting, pins the application version at 1.0.0, and collects the
 * userInfo of every did-finish notification into m_posted. checkNow starts a check and returns the
 * next posting. The tests cover a chain versus a newer application, failures, switching off and
 * launch timing. Parameterised cases drive fetchURL with byte caps.
 */
#include "LHUpdateFixture.h"

#include "foundation/LHPaths.h"
#include "platform/LHDefaults.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateFeed.h"

#include <QFile>
#include <QProcess>

#include "platform/LHDispatch.h"

#include <gtest/gtest.h>

using LHTestSupport::waitUntil;

namespace {

constexpr int kWait = 30000;

class LHUpdateCheckTest : public LHUpdateFixture {
protected:
    void SetUp() override
    {
        LHUpdateFixture::SetUp();
        // Removed so no stored value from an earlier test changes whether a check is due or
        // enabled.
        LHDefaults::standard().remove(LHUpdateCheckLastKey);
        LHDefaults::standard().remove(LHUpdateCheckEnabledKey);
        m_check = std::make_unique<LHUpdateCheck>();
        m_check->setApplicationVersionForTesting(QStringLiteral("1.0.0"));
        // Each did-finish notification's userInfo is appended in order; checkNow and the tests
        // read the newest entries.
        LHNotificationCenter::shared().addObserver(LHUpdateCheckDidFinishNotification, m_check.get(), &m_context,
                                                   [this](const LHNotification& n) { m_posted.append(n.userInfo); });
    }

    // If nothing is posted within 30 seconds, the failure is recorded and value(-1) answers an
    // empty map instead of crashing.
    QVariantMap checkNow()
    {
        const qsizetype before = m_posted.size();
        m_check->checkNow();
        EXPECT_TRUE(waitUntil([&] { return m_posted.size() > before; }, kWait));
        return m_posted.value(m_posted.size() - 1);
    }

    void publishVersionFile(const char* version, const char* page = nullptr)
    {
        // Runs the publisher's version command against the fixture's site, with the optional page
        // as a last argument.
        QStringList arguments{"version", site(), QString::fromLatin1(version)};
        if (page)
            arguments << QString::fromLatin1(page);
        ASSERT_EQ(LHRunPublisher(arguments), 0);
    }

    QObject m_context;
    std::unique_ptr<LHUpdateCheck> m_check;
    QList<QVariantMap> m_posted;
};

// Collects each step's "to" target in order; a value that is not a list gives an empty result.
QStringList targets(const QVariant& chain)
{
    QStringList result;
    for (const QVariant& step : chain.toList())
        result << step.toMap().value("to").toString();
    return result;
}

// The application is 1.0.0 and the version file offers 2.0.0, yet the reported version is the
// chain's last target, 9.27.0, and the page comes from the version file.
TEST_F(LHUpdateCheckTest, AChainTakesPrecedenceOverANewerApplication)
{
    publishVersionFile("2.0.0", "https://example.test/get");
    const QVariantMap info = checkNow();
    EXPECT_TRUE(info["checked"].toBool());
    EXPECT_TRUE(info["manual"].toBool());
    EXPECT_FALSE(info["failed"].toBool());
    EXPECT_EQ(info["available"].toLongLong(), 1);
    EXPECT_EQ(info["version"].toString(), QStringLiteral("9.27.0"));
    EXPECT_EQ(info["url"].toString(), QStringLiteral("https://example.test/get"));
    EXPECT_EQ(targets(info["chain"]), (QStringList{"9.26.14", "9.27.0"}));
    ASSERT_TRUE(m_check->availableChain().has_value());
    EXPECT_TRUE(m_check->lastCheck().has_value());
    // Whatever the three requests are, each must carry the check's user agent and ask for no
    // compression.
    for (const auto& request : m_server.requests()) {
        EXPECT_EQ(request.headers.value("user-agent"), "NORBA update check");
        EXPECT_EQ(request.headers.value("accept-encoding"), "identity");
    }
    EXPECT_EQ(m_server.requests().size(), 3);
}

TEST_F(LHUpdateCheckTest, EmptyChainAndTheApplicationsOwnVersionAreNoFailure)
{
    // With the stack already at 9.27.0 and the version file naming the running version, nothing is
    // offered, but the chain key is still present, as an empty list.
    ASSERT_TRUE(LHTestSupport::writeFile(LHPaths::stackVersionPath(), "9.27.0\n"));
    publishVersionFile("1.0.0");
    const QVariantMap info = checkNow();
    EXPECT_EQ(info["available"].toLongLong(), 0);
    EXPECT_FALSE(info["failed"].toBool());
    ASSERT_TRUE(info.contains("chain"));
    EXPECT_TRUE(info["chain"].toList().isEmpty());
    EXPECT_FALSE(info.contains("version"));
    EXPECT_FALSE(m_check->availableChain().has_value());
}

TEST_F(LHUpdateCheckTest, NewerApplicationWithoutPageOffersTheDownloadPage)
{
    ASSERT_TRUE(LHTestSupport::writeFile(LHPaths::stackVersionPath(), "9.27.0\n"));
    // The url is a number, not text, so the answer falls back to the server root plus "download/";
    // 1.2 is newer than 1.0.0.
    ASSERT_TRUE(LHTestSupport::writeFile(site() + "/version.json", "{\"version\":\"1.2\",\"url\":7}"));
    const QVariantMap info = checkNow();
    EXPECT_EQ(info["version"].toString(), QStringLiteral("1.2"));
    EXPECT_EQ(info["url"].toString(), m_server.rootURL() + "download/");
}

TEST_F(LHUpdateCheckTest, MissingVersionFileWithAVerifiedFeedIsNoFailure)
{
    // No version file is published here; the verified feed alone still gives 9.27.0 without a
    // failure.
    const QVariantMap info = checkNow();
    EXPECT_FALSE(info["failed"].toBool());
    EXPECT_EQ(info["version"].toString(), QStringLiteral("9.27.0"));
}

TEST_F(LHUpdateCheckTest, FeedSignedByAnotherKeyGivesNoChain)
{
    // A second key pair made under "other" signs the feed, so the signature no longer matches the
    // installed update key.
    ASSERT_EQ(LHRunPublisher({"keygen", m_dir.filePath("other")}), 0);
    QFile::remove(site() + "/updates/feed.json.sig");
    QProcess::execute("openssl", {"dgst", "-sha256", "-sign", m_dir.filePath("other/update-signing.key"), "-out",
                                  site() + "/updates/feed.json.sig", site() + "/updates/feed.json"});
    const QVariantMap info = checkNow();
    EXPECT_TRUE(info["failed"].toBool());
    EXPECT_FALSE(info.contains("chain"));
    EXPECT_EQ(info["available"].toLongLong(), 0);
}

TEST_F(LHUpdateCheckTest, NoStackVersionAndNoServerFails)
{
    QFile::remove(LHPaths::stackVersionPath());
    // Nothing listens on port 1 of the loopback address, so the connection fails; with no stack
    // version file either, the check reports a failure and no chain.
    LHDefaults::standard().setValue(LHUpdateServerURLKey, QStringLiteral("https://127.0.0.1:1/updates/"));
    const QVariantMap info = checkNow();
    EXPECT_TRUE(info["failed"].toBool());
    EXPECT_EQ(info["available"].toLongLong(), 0);
    EXPECT_FALSE(info.contains("chain"));
}

TEST_F(LHUpdateCheckTest, SwitchingOffForgetsTheResult)
{
    checkNow();
    // Switching off posts one notification straight away (read as the last posting); switching
    // back on only arms the timer, which keeps the count at two.
    m_check->setAutomatic(false);
    const QVariantMap info = m_posted.last();
    EXPECT_FALSE(info["checked"].toBool());
    EXPECT_EQ(info["available"].toLongLong(), 0);
    EXPECT_FALSE(info.contains("version") || info.contains("url") || info.contains("chain"));
    EXPECT_FALSE(m_check->automatic());
    EXPECT_FALSE(m_check->timerActiveForTesting());
    m_check->setAutomatic(true);
    EXPECT_TRUE(m_check->timerActiveForTesting());
    EXPECT_EQ(m_posted.size(), 2) << "switching on checks nothing now";
}

TEST_F(LHUpdateCheckTest, LaunchChecksOnlyWhenDue)
{
    m_check->setTimingForTesting(0.05, 3600);
    // SetUp removed the last-check value, so the first start runs an automatic check and arms the
    // timer.
    m_check->start();
    ASSERT_TRUE(waitUntil([&] { return m_posted.size() == 1; }, kWait)) << "first launch checks";
    EXPECT_FALSE(m_posted[0]["manual"].toBool());
    EXPECT_TRUE(m_check->timerActiveForTesting());

    // A check completed moments ago: the next launch arms the timer only.
    auto later = std::make_unique<LHUpdateCheck>();
    later->setTimingForTesting(0.05, 3600);
    int posted = 0;
    LHNotificationCenter::shared().addObserver(LHUpdateCheckDidFinishNotification, later.get(), later.get(),
                                               [&](const LHNotification&) { ++posted; });
    later->start();
    ASSERT_TRUE(waitUntil([&] { return later->timerActiveForTesting(); }, kWait));
    EXPECT_EQ(posted, 0);

    // Switched off: neither a check nor a timer.
    LHDefaults::standard().setValue(LHUpdateCheckEnabledKey, false);
    auto off = std::make_unique<LHUpdateCheck>();
    off->setTimingForTesting(0.01, 3600);
    off->start();
    // The condition never holds; this only spins the event loop for 300 ms, giving the
    // switched-off instance time to act wrongly before the check.
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(off->timerActiveForTesting());
}

// ---- capped fetch ---------------------------------------------------------------------------

struct CapCase {
    const char* name;
    LHTestResponse response;
    quint64 cap;
    std::optional<QByteArray> expected;
};

// Builds a plain answer; announce false leaves out Content-Length, so the body ends when the
// connection closes.
LHTestResponse answer(QByteArray body, bool announce = true, int status = 200)
{
    LHTestResponse r;
    r.body = std::move(body);
    r.announceLength = announce;
    r.status = status;
    return r;
}

class LHCappedFetchTest : public LHUpdateCheckTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(LHCappedFetchTest, DeliversOnlyWhatFitsTheCap)
{
    m_server.route("/file", GetParam().response);
    // The outer optional marks that the callback ran, the inner one holds its body; the value is
    // set on the main thread through LHDispatch::main, where waitUntil polls.
    std::optional<std::optional<QByteArray>> result;
    m_check->fetchURL(QUrl(m_server.rootURL() + "file"), GetParam().cap,
                      [&result](const std::optional<QByteArray>& body) { LHDispatch::main([&result, body] { result = body; }); });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, kWait));
    EXPECT_EQ(*result, GetParam().expected);
}

LHTestResponse redirect()
{
    LHTestResponse r = answer({}, true, 302);
    r.headers = {{"Location", "/updates/feed.json"}};
    return r;
}

const QByteArray kTen("0123456789");

INSTANTIATE_TEST_SUITE_P(
    Cases, LHCappedFetchTest,
    ::testing::Values(CapCase{"exactlyTheCap", answer(kTen), 10, kTen},
                      CapCase{"exactlyTheCapUnannounced", answer(kTen, false), 10, kTen},
                      CapCase{"oneOverAnnounced", answer(kTen), 9, std::nullopt},
                      CapCase{"oneOverReceived", answer(kTen, false), 9, std::nullopt},
                      CapCase{"largeOverReceived", answer(QByteArray(3000000, 'x'), false), 1048576, std::nullopt},
                      CapCase{"emptyBody", answer({}), 10, QByteArray("")},
                      CapCase{"capZero", answer({}), 0, QByteArray("")},
                      CapCase{"capZeroWithBody", answer("x", false), 0, std::nullopt},
                      CapCase{"status404", answer(kTen, true, 404), 10, std::nullopt},
                      CapCase{"redirect", redirect(), 100, std::nullopt}),
    LHCaseName());

TEST_F(LHUpdateCheckTest, CappedFetchFollowsNoRedirectAndRefusesNonAddresses)
{
    m_server.route("/file", redirect());
    // Atomic because this callback is not moved to the main thread before it writes.
    std::atomic<bool> done = false;
    m_check->fetchURL(QUrl(m_server.rootURL() + "file"), 100, [&done](const std::optional<QByteArray>&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, kWait));
    // Only the first request arrived, so the Location of the redirect was not followed.
    ASSERT_EQ(m_server.requests().size(), 1);

    bool calledAtOnce = false;
    m_check->fetchURL(QUrl(QStringLiteral("not an address")), 100,
                      [&calledAtOnce](const std::optional<QByteArray>& body) { calledAtOnce = !body.has_value(); });
    // An unusable address calls back with no body before fetchURL returns.
    EXPECT_TRUE(calledAtOnce);
}

}  // namespace
