/*
 * Tests LHUpdateDownloader against the fixture's server and its published chain of two signed
 * archives, 9.26.14 and 9.27.0. start begins a download whose progress and completion land in a
 * shared Outcome; run owns a downloader with short test timeouts and waits for the end. Cases
 * cover a full download with progress and refusals from misbehaving routes, each with its error
 * code and sentence. Others cover redirects and encodings, a second run and cancel, per-transfer
 * time limits on a test clock, removal of stale archives, entries that break the feed rules and a
 * missing key.
 */
#include "LHTestKeys.h"
#include "LHUpdateFixture.h"

#include "foundation/LHPaths.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateFeed.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using LHTestSupport::waitUntil;

namespace {

constexpr int kWait = 30000;

struct Outcome {
    bool done = false;
    QList<QUrl> archives;
    std::optional<LHError> error;
    QList<QPair<qint64, qint64>> progress;
};

class LHUpdateDownloaderTest : public LHUpdateFixture {
protected:
    std::shared_ptr<Outcome> start(LHUpdateDownloader& downloader, const QVariant& chain)
    {
        // Held by shared_ptr and captured by value, so the callbacks still have somewhere to write
        // if they run after the test's wait gave up.
        auto outcome = std::make_shared<Outcome>();
        downloader.download(
            chain, QUrl::fromLocalFile(downloads()),
            [outcome](qint64 done, qint64 total) { outcome->progress.append({done, total}); },
            [outcome](const QList<QUrl>& archives, const std::optional<LHError>& error) {
                outcome->done = true;
                outcome->archives = archives;
                outcome->error = error;
            });
        return outcome;
    }

    std::shared_ptr<Outcome> run(const QVariant& chain)
    {
        // The downloader is local to run and destroyed on return, after the wait.
        LHUpdateDownloader downloader;
        downloader.setTimeoutsForTesting(1500, 60000);
        auto outcome = start(downloader, chain);
        EXPECT_TRUE(waitUntil([&] { return outcome->done; }, kWait));
        return outcome;
    }
};

TEST_F(LHUpdateDownloaderTest, DownloadsAVerifiedChainOfTwoWithProgress)
{
    const QVariantList steps = chain();
    ASSERT_EQ(steps.size(), 2);
    const auto outcome = run(steps);
    ASSERT_FALSE(outcome->error.has_value()) << outcome->error->description.toStdString();
    ASSERT_EQ(outcome->archives.size(), 2);
    EXPECT_EQ(QFileInfo(outcome->archives[0].toLocalFile()).fileName(), QStringLiteral("9.26.14.update.tar"));
    EXPECT_EQ(QFileInfo(outcome->archives[1].toLocalFile()).fileName(), QStringLiteral("9.27.0.update.tar"));
    // Each step leaves its archive and its signature under the version's name, and nothing else.
    EXPECT_EQ(filesIn(downloads()), (QStringList{"9.26.14.update.tar", "9.26.14.update.tar.sig", "9.27.0.update.tar",
                                                 "9.27.0.update.tar.sig"}));
    QFile archive(outcome->archives[1].toLocalFile());
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    EXPECT_EQ(archive.readAll(), published("updates/9.27.0/update.tar"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(downloads()).constData(), &st), 0);
    // 07777 keeps every permission bit, so the folder must be exactly owner-only.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Progress counts archive bytes only: the total is the sum of the entries' "bytes", and the
    // last report reaches exactly that sum even though signatures are fetched too.
    const qint64 total = steps[0].toMap()["bytes"].toLongLong() + steps[1].toMap()["bytes"].toLongLong();
    ASSERT_FALSE(outcome->progress.isEmpty());
    qint64 last = 0;
    for (const auto& [done, reportedTotal] : std::as_const(outcome->progress)) {
        EXPECT_GT(done, last);
        EXPECT_EQ(reportedTotal, total);
        last = done;
    }
    EXPECT_EQ(last, total);

    const auto requests = m_server.requests();
    // Four requests: archive then signature for each step, the first step's pair coming first.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].path, "/updates/9.26.14/update.tar");
    EXPECT_EQ(requests[1].path, "/updates/9.26.14/update.tar.sig");
    for (const auto& request : requests) {
        EXPECT_EQ(request.headers.value("user-agent"), "NORBA update download");
        EXPECT_EQ(request.headers.value("accept-encoding"), "identity");
        EXPECT_FALSE(request.headers.contains("cookie"));
    }
}

struct RefusalCase {
    const char* name;
    const char* path;  // the route that misbehaves
    std::function<LHTestResponse(const QByteArray& body)> response;
    // The error code the downloader must report.
    long code;
    const char* sentence;  // the description, or its beginning when it ends in "…"
};

class LHDownloadRefusalTest : public LHUpdateDownloaderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LHDownloadRefusalTest, RefusesAndLeavesNoFile)
{
    const RefusalCase& c = GetParam();
    const QString path = QString::fromLatin1(c.path);
    // mid(1) drops the leading slash to name the published file, so the response can start from
    // the real bytes and change them.
    m_server.route(c.path, c.response(published(path.mid(1))));
    const auto outcome = run(chain());
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->domain, LHUpdateDownloaderErrorDomain);
    EXPECT_EQ(outcome->error->code, c.code);
    const QString sentence = QString::fromUtf8(c.sentence);
    // A sentence ending in the ellipsis (U+2026) is compared as a prefix, without that character.
    if (sentence.endsWith(QChar(0x2026))) {
        EXPECT_TRUE(outcome->error->description.startsWith(sentence.chopped(1)))
            << outcome->error->description.toStdString();
    } else {
        EXPECT_EQ(outcome->error->description, sentence);
    }
    EXPECT_TRUE(outcome->archives.isEmpty());
    // A failing run keeps no partial or completed file, not even the first step's.
    EXPECT_EQ(filesIn(downloads()), QStringList());
}

LHTestResponse with(const QByteArray& body, const std::function<void(LHTestResponse&)>& change)
{
    LHTestResponse response;
    response.body = body;
    change(response);
    return response;
}

const char* const kFirst = "/updates/9.26.14/update.tar";
const char* const kFirstSig = "/updates/9.26.14/update.tar.sig";
const char* const kSecond = "/updates/9.27.0/update.tar";

INSTANTIATE_TEST_SUITE_P(
    Cases, LHDownloadRefusalTest,
    ::testing::Values(
        RefusalCase{"redirect", kFirst,
                    [](const QByteArray&) {
                        return with({}, [](LHTestResponse& r) {
                            r.status = 302;
                            r.headers = {{"Location", "/updates/9.26.14/other.tar"}};
                        });
                    },
                    1, "The server redirected the download."},
        RefusalCase{"gzip", kFirst,
                    [](const QByteArray& b) {
                        return with(b, [](LHTestResponse& r) { r.headers = {{"Content-Encoding", "gzip"}}; });
                    },
                    1, "The server compressed the download."},
        RefusalCase{"status404", kFirst,
                    [](const QByteArray&) { return with("gone", [](LHTestResponse& r) { r.status = 404; }); }, 1,
                    "The server answered 404."},
        RefusalCase{"announcedSizeOneOff", kFirst,
                    [](const QByteArray& b) {
                        // Content-Length claims one byte more than the signed size, so the refusal
                        // comes from the announced length before the body is checked.
                        return with(b, [&](LHTestResponse& r) { r.announcedLength = b.size() + 1; });
                    },
                    2, "The server announces a size different from the signed one."},
        RefusalCase{"receivedMoreThanSigned", kFirst,
                    [](const QByteArray& b) {
                        return with(b + 'x', [](LHTestResponse& r) { r.announceLength = false; });
                    },
                    2, "The server sent more than the signed size."},
        RefusalCase{"truncatedWithoutLength", kFirst,
                    [](const QByteArray& b) {
                        return with(b.chopped(1), [](LHTestResponse& r) { r.announceLength = false; });
                    },
                    2, "The download is shorter than the signed size."},
        RefusalCase{"truncatedWithLength", kFirst,
                    [](const QByteArray& b) {
                        // Half the body is sent, then the connection closes while the full length
                        // was announced, which shows up as a transfer failure (code 1) rather than
                        // a size refusal.
                        return with(b, [&](LHTestResponse& r) { r.sendBytes = b.size() / 2; });
                    },
                    1, "The download failed: \u2026"},
        RefusalCase{"slowServer", kFirst,
                    [](const QByteArray& b) {
                        return with(b, [&](LHTestResponse& r) {
                            // After 1000 bytes the server goes silent; run's idle time-out ends
                            // the transfer.
                            r.sendBytes = 1000;
                            r.stall = true;
                        });
                    },
                    1, "The download failed: the server stopped answering."},
        RefusalCase{"checksum", kFirst,
                    [](const QByteArray& b) {
                        QByteArray changed = b;
                        // Flips the lowest bit of byte 100, so the size still matches and only the
                        // checksum catches it; the archive must be longer than 100 bytes.
                        changed[100] = static_cast<char>(changed[100] ^ 1);
                        return with(changed, [](LHTestResponse&) {});
                    },
                    3, "The download does not match its checksum."},
        RefusalCase{"signatureOfAnotherKey", kFirstSig,
                    [](const QByteArray&) { return with(LHTestKey().sign("x"), [](LHTestResponse&) {}); }, 4,
                    "The download signature is not valid."},
        RefusalCase{"signatureTooLargeAnnounced", kFirstSig,
                    [](const QByteArray&) { return with(QByteArray(1025, 'x'), [](LHTestResponse&) {}); }, 4,
                    "The signature file has an impossible size."},
        RefusalCase{"signatureTooLargeReceived", kFirstSig,
                    [](const QByteArray&) {
                        return with(QByteArray(1025, 'x'), [](LHTestResponse& r) { r.announceLength = false; });
                    },
                    4, "The signature file is too large."},
        RefusalCase{"secondArchiveMissing", kSecond,
                    [](const QByteArray&) { return with({}, [](LHTestResponse& r) { r.status = 404; }); }, 1,
                    "The server answered 404."}),
    LHCaseName());

TEST_F(LHUpdateDownloaderTest, RedirectIsNotFollowed)
{
    m_server.route(kFirst, with({}, [](LHTestResponse& r) {
                       r.status = 301;
                       r.headers = {{"Location", "/updates/9.27.0/update.tar"}};
                   }));
    const auto outcome = run(chain());
    ASSERT_TRUE(outcome->error.has_value());
    // A 301 is not followed: only the first archive was requested.
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(m_server.requests()[0].path, kFirst);
}

TEST_F(LHUpdateDownloaderTest, IdentityInCapitalsIsAccepted)
{
    // The encoding name is matched regardless of case.
    m_server.route(kFirst, with(published("updates/9.26.14/update.tar"),
                                [](LHTestResponse& r) { r.headers = {{"Content-Encoding", "IDENTITY"}}; }));
    const auto outcome = run(chain());
    EXPECT_FALSE(outcome->error.has_value());
    EXPECT_EQ(outcome->archives.size(), 2);
}

TEST_F(LHUpdateDownloaderTest, SecondRequestIsRefusedAndCancelRemovesEverything)
{
    // The signature stalls: the run is under way in its signature phase.
    m_server.route(kFirstSig, with(published("updates/9.26.14/update.tar.sig"), [](LHTestResponse& r) {
                       // Head sent but no body, so the signature phase hangs until cancel.
                       r.sendBytes = 0;
                       r.stall = true;
                   }));
    LHUpdateDownloader downloader;
    auto first = start(downloader, chain());
    // Two requests mean the first archive arrived and its signature is pending.
    ASSERT_TRUE(waitUntil([&] { return m_server.requests().size() == 2; }, kWait));
    auto second = start(downloader, chain());
    ASSERT_TRUE(waitUntil([&] { return second->done; }, kWait));
    ASSERT_TRUE(second->error.has_value());
    // The second start is refused without disturbing the first run.
    EXPECT_EQ(second->error->code, 1);
    EXPECT_EQ(second->error->description, QStringLiteral("A download is already running."));
    EXPECT_FALSE(first->done);

    downloader.cancel();
    ASSERT_TRUE(waitUntil([&] { return first->done; }, kWait));
    ASSERT_TRUE(first->error.has_value());
    EXPECT_EQ(first->error->code, 5);
    EXPECT_EQ(first->error->description, QStringLiteral("The download was cancelled."));
    EXPECT_EQ(filesIn(downloads()), QStringList());

    // Nothing runs now: cancel does nothing, and the next run completes.
    downloader.cancel();
    // Without routes the signature is served from the folder again, so the third run can complete.
    m_server.clearRoutes();
    auto third = start(downloader, chain());
    ASSERT_TRUE(waitUntil([&] { return third->done; }, kWait));
    EXPECT_FALSE(third->error.has_value());
    EXPECT_EQ(third->archives.size(), 2);
}

// Each transfer has its own time limit. The downloader's clock is the test's and moves only when the
// test moves it, while an archive's answer waits half-way until the test lets it go on.
class LHDownloadTimeLimitTest : public LHUpdateDownloaderTest {
protected:
    static constexpr qint64 kLimit = 60000;

    void SetUp() override
    {
        LHUpdateDownloaderTest::SetUp();
        // The idle time-out is real time: long enough never to end a held answer.
        m_downloader.setTimeoutsForTesting(kWait, kLimit);
        // The lambda holds its own copy of the shared counter, so the clock stays valid as long as
        // the downloader keeps the lambda.
        m_downloader.setClockForTesting([now = m_now] { return now->load(); });
        for (const char* path : {kFirst, kSecond}) {
            const QByteArray body = published(QString::fromLatin1(path).mid(1));
            m_server.route(path, with(body, [&](LHTestResponse& r) {
                               // Each archive sends half its body and waits for finishAfter.
                               r.sendBytes = body.size() / 2;
                               r.stall = true;
                           }));
        }
    }

    // Lets the held answer of `path` go on once the clock has moved by `elapsed` since its request.
    void finishAfter(const char* path, qsizetype requests, qint64 elapsed)
    {
        // The count identifies the held request: 1 is the first archive, 2 its signature, 3 the
        // second archive.
        ASSERT_TRUE(waitUntil([&] { return m_server.requests().size() == requests; }, kWait));
        ASSERT_EQ(m_server.requests().last().path, path);
        *m_now += elapsed;
        m_server.resume(path);
    }

    std::shared_ptr<std::atomic<qint64>> m_now = std::make_shared<std::atomic<qint64>>(0);
    LHUpdateDownloader m_downloader;
};

TEST_F(LHDownloadTimeLimitTest, TwoTransfersWithinTheLimitCompleteThoughTogetherTheyTakeLonger)
{
    const auto outcome = start(m_downloader, chain());
    // Each transfer takes 40000 of a 60000 limit, 80000 together, and still succeeds, so the limit
    // applies to each transfer alone.
    ASSERT_NO_FATAL_FAILURE(finishAfter(kFirst, 1, kLimit * 2 / 3));
    ASSERT_NO_FATAL_FAILURE(finishAfter(kSecond, 3, kLimit * 2 / 3));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }, kWait));
    EXPECT_FALSE(outcome->error.has_value()) << outcome->error->description.toStdString();
    EXPECT_EQ(outcome->archives.size(), 2);
}

TEST_F(LHDownloadTimeLimitTest, ATransferOverTheLimitFailsAndLeavesNoFile)
{
    const auto outcome = start(m_downloader, chain());
    ASSERT_NO_FATAL_FAILURE(finishAfter(kFirst, 1, kLimit * 2 / 3));
    // Exactly kLimit elapsed counts as too long: the run fails at the second archive and removes
    // the first step's files.
    ASSERT_NO_FATAL_FAILURE(finishAfter(kSecond, 3, kLimit));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }, kWait));
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->code, 1);
    EXPECT_EQ(outcome->error->description, QStringLiteral("The download failed: the transfer took too long."));
    EXPECT_EQ(filesIn(downloads()), QStringList());
}

TEST_F(LHUpdateDownloaderTest, EmptyChainCompletesAfterRemovingStaleArchives)
{
    QDir().mkpath(downloads());
    // Archives, signatures and .part files are stale and go; names outside those patterns, such as
    // notes.txt, stay.
    for (const char* name : {"9.26.10.update.tar", "9.26.10.update.tar.sig", ".download-9.26.11-0011223344556677.part",
                             "notes.txt", "php-8.3-8.3.1-x86_64.core.tar"})
        ASSERT_TRUE(LHTestSupport::writeFile(downloads() + "/" + name, "x"));
    const auto outcome = run(QVariantList());
    EXPECT_FALSE(outcome->error.has_value());
    EXPECT_TRUE(outcome->archives.isEmpty());
    EXPECT_EQ(filesIn(downloads()), (QStringList{"notes.txt", "php-8.3-8.3.1-x86_64.core.tar"}));
}

struct EntryCase {
    const char* name;
    std::function<QVariant(QVariantList)> chain;
    const char* sentence;
};

class LHDownloadEntryTest : public LHUpdateDownloaderTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(LHDownloadEntryTest, RefusesEntriesThatBreakTheFeedRules)
{
    // Each case changes the fixture's chain; the refusal (code 7) comes before any request is
    // made.
    const auto outcome = run(GetParam().chain(chain()));
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->code, 7);
    EXPECT_EQ(outcome->error->description, QString::fromLatin1(GetParam().sentence));
    EXPECT_TRUE(m_server.requests().isEmpty());
}

// Takes the list by value and replaces only the first step's map, leaving the fixture's chain
// untouched.
QVariantList changedFirst(QVariantList steps, const char* key, const QVariant& value)
{
    QVariantMap first = steps[0].toMap();
    first[key] = value;
    steps[0] = first;
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHDownloadEntryTest,
    ::testing::Values(
        EntryCase{"notAList", [](QVariantList) { return QVariant(QStringLiteral("9.27.0")); },
                  "The update chain is not a list."},
        EntryCase{"httpAddress",
                  [](QVariantList s) {
                      // The same address with http instead of https.
                      return changedFirst(s, "url", s[0].toMap()["url"].toString().replace("https:", "http:"));
                  },
                  "An update entry is not valid."},
        EntryCase{"sameTargetTwice", [](QVariantList s) { return QVariantList{s[0], s[0]}; },
                  "An update entry is not valid."},
        EntryCase{"bytesAsText", [](QVariantList s) { return changedFirst(s, "bytes", QStringLiteral("10")); },
                  "An update entry is not valid."},
        EntryCase{"notAMap", [](QVariantList) { return QVariantList{QVariant(1)}; }, "An update entry is not valid."}),
    LHCaseName());

TEST_F(LHUpdateDownloaderTest, MissingKeyStopsBeforeAnyRequest)
{
    // Without the installed public key the run fails with code 4.
    QFile::remove(LHPaths::updateKeyPath());
    const auto outcome = run(chain());
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->code, 4);
    EXPECT_EQ(outcome->error->description, QStringLiteral("The update public key is missing or unreadable."));
}

}  // namespace
