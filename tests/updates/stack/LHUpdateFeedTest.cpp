/*
 * Tests the rules that decide whether update data is believed: public key text, signatures over a
 * message or over its digest, the key and version files, version syntax and order, the exact shape
 * of a signed feed, the addresses built from the configured server, the chain of steps from the
 * installed version, and the strict JSON reader underneath. Most groups are tables of named cases,
 * and each case goes through one static function of LHUpdateFeed, LHUpdateCheck or
 * LHParseStrictJson. Every signature comes from one key made on first use. Feed and address tests
 * derive from LHFeedTestBase, because step addresses are checked against the server address it
 * writes into the defaults.
 */
#include "LHTestKeys.h"

#include "foundation/LHPaths.h"
#include "platform/LHDefaults.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHStrictJson.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateFeed.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using LHTestSupport::writeFile;

namespace {

// The trailing slash matters: "feed.json" and "<version>/update.tar" are appended to it directly.
// The step addresses built below must equal those addresses byte for byte.
const QString kBase = QStringLiteral("https://updates.test/updates/");
// Exactly 64 lowercase hex digits, the only form of digest the feed accepts; several feed cases
// break it by editing the last characters before its closing quote.
const char* const kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The trust rules read the server address from the defaults: point it at a host of the tests.
class LHFeedTestBase : public ::testing::Test {
protected:
    // Written before each test and removed after it, so a test that overwrites the address (as the
    // address test below does) leaves nothing behind for the next one.
    void SetUp() override { LHDefaults::standard().setValue(LHUpdateServerURLKey, kBase); }
    void TearDown() override { LHDefaults::standard().remove(LHUpdateServerURLKey); }
};

// A function-local static, so one key pair is made on first use and shared by all cases; a
// signature from sign() here always matches validPEM(), while a fresh LHTestKey() gives a
// different key.
const LHTestKey& signingKey()
{
    static LHTestKey key;
    return key;
}

QString validPEM()
{
    return signingKey().publicKeyPEM();
}

// ---- PEM and signatures ---------------------------------------------------------------------

QString withBody(const std::function<QString(QString)>& change)
{
    // Applies an edit to a good PEM. The cases below insert at indexOf('\n') + 10, which puts the
    // character after the ninth base64 character of the first body line.
    return change(validPEM());
}

struct PemCase {
    const char* name;
    // A function rather than a string, so the key text is built only when the case runs.
    std::function<QString()> pem;
    bool accepted;
};

class LHPemRulesTest : public ::testing::TestWithParam<PemCase> {};

TEST_P(LHPemRulesTest, DecidesWhetherTheKeyIsUsed)
{
    // The signature is always good for the message, so a false result can only come from the key
    // text being refused.
    const QByteArray message("feed bytes");
    const QByteArray signature = signingKey().sign(message);
    EXPECT_EQ(LHUpdateFeed::verifySignature(signature, message, GetParam().pem()), GetParam().accepted);
}

QString replaced(QString text, const QString& from, const QString& to)
{
    // The text is taken by value, so the edit returns a changed copy and leaves the caller's text
    // untouched.
    return text.replace(from, to);
}

// Only the exact block is accepted, allowing CRLF line ends and blank lines before or after it.
// Any other text, white space inside the body, a second block, another label, an empty body, or a
// key of another kind (compressed point, P-384, RSA) makes the key unusable.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHPemRulesTest,
    ::testing::Values(
        PemCase{"plain", [] { return validPEM(); }, true},
        PemCase{"carriageReturns", [] { return replaced(validPEM(), "\n", "\r\n"); }, true},
        PemCase{"blankLinesAround", [] { return "\n\n  \n" + validPEM() + "\n\t\n"; }, true},
        PemCase{"textBefore", [] { return "key:\n" + validPEM(); }, false},
        PemCase{"textAfter", [] { return validPEM() + "trailer\n"; }, false},
        PemCase{"blankInBody", [] { return withBody([](QString p) { return p.insert(p.indexOf('\n') + 10, ' '); }); },
                false},
        PemCase{"tabInBody", [] { return withBody([](QString p) { return p.insert(p.indexOf('\n') + 10, '\t'); }); },
                false},
        PemCase{"twoBlocks", [] { return validPEM() + validPEM(); }, false},
        PemCase{"endBeforeBegin",
                [] { return QStringLiteral("-----END PUBLIC KEY-----\n-----BEGIN PUBLIC KEY-----\n"); }, false},
        PemCase{"otherLabel", [] { return replaced(validPEM(), "PUBLIC KEY", "EC PUBLIC KEY"); }, false},
        PemCase{"emptyBody",
                [] { return QStringLiteral("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n"); }, false},
        PemCase{"compressedPoint", [] { return LHTestKey(LHTestKey::Kind::P256Compressed).publicKeyPEM(); }, false},
        PemCase{"wrongCurve", [] { return LHTestKey(LHTestKey::Kind::P384).publicKeyPEM(); }, false},
        PemCase{"rsa", [] { return LHTestKey(LHTestKey::Kind::Rsa).publicKeyPEM(); }, false},
        PemCase{"notBase64Padding",
                [] { return withBody([](QString p) { return p.insert(p.indexOf('\n') + 5, "=A=="); }); }, false}),
    LHCaseName());

struct SignatureCase {
    const char* name;
    // Runs the whole check inside the case, so each case can build its own signature, message or
    // digest.
    std::function<bool()> verifies;
    bool expected;
};

class LHSignatureRulesTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(LHSignatureRulesTest, VerifiesOnlyTheSignedBytes)
{
    EXPECT_EQ(GetParam().verifies(), GetParam().expected);
}

// A small feed with no steps; the tampering cases edit a copy of it or of its signature.
const QByteArray kMessage("{\"format\":1,\"updates\":[]}");

// An empty message still verifies when it is the message that was signed. The digest form takes
// the SHA-256 of the message in place of the message itself; a digest cut to its first 31 bytes,
// or grown by one byte, is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHSignatureRulesTest,
    ::testing::Values(
        SignatureCase{"good", [] { return LHUpdateFeed::verifySignature(signingKey().sign(kMessage), kMessage, validPEM()); },
                      true},
        SignatureCase{"emptyMessage",
                      [] { return LHUpdateFeed::verifySignature(signingKey().sign({}), {}, validPEM()); }, true},
        SignatureCase{"emptySignature", [] { return LHUpdateFeed::verifySignature({}, kMessage, validPEM()); }, false},
        SignatureCase{"anotherKey",
                      [] { return LHUpdateFeed::verifySignature(LHTestKey().sign(kMessage), kMessage, validPEM()); },
                      false},
        SignatureCase{"tamperedMessage",
                      [] {
                          QByteArray changed = kMessage;
                          // Flips the low bit of byte 5, which is the 'm' of "format" (0x6D),
                          // making it 'l' (0x6C): one bit changed in the message is enough to
                          // fail.
                          changed[5] = static_cast<char>(changed[5] ^ 1);
                          return LHUpdateFeed::verifySignature(signingKey().sign(kMessage), changed, validPEM());
                      },
                      false},
        SignatureCase{"tamperedSignature",
                      [] {
                          QByteArray signature = signingKey().sign(kMessage);
                          // Flips the low bit of the last signature byte; the message and key are
                          // unchanged.
                          signature[signature.size() - 1] = static_cast<char>(signature.back() ^ 1);
                          return LHUpdateFeed::verifySignature(signature, kMessage, validPEM());
                      },
                      false},
        SignatureCase{"trailingByteOnSignature",
                      [] {
                          // One NUL added after a good signature is refused rather than ignored.
                          return LHUpdateFeed::verifySignature(signingKey().sign(kMessage) + '\0', kMessage, validPEM());
                      },
                      false},
        SignatureCase{"digestForm",
                      [] {
                          return LHUpdateFeed::verifySignatureOfDigest(signingKey().sign(kMessage), LHTestSHA256(kMessage),
                                                                       validPEM());
                      },
                      true},
        SignatureCase{"digestOf31",
                      [] {
                          return LHUpdateFeed::verifySignatureOfDigest(signingKey().sign(kMessage),
                                                                       LHTestSHA256(kMessage).left(31), validPEM());
                      },
                      false},
        SignatureCase{"digestOf33",
                      [] {
                          return LHUpdateFeed::verifySignatureOfDigest(signingKey().sign(kMessage),
                                                                       LHTestSHA256(kMessage) + 'x', validPEM());
                      },
                      false}),
    LHCaseName());

// ---- key and version files ------------------------------------------------------------------

TEST(LHUpdateKeyFileTest, ReadsOnlySmallRegularFilesThatAreNotLinks)
{
    // Each file is a regular file, a link, a file over or at the size limit, undecodable bytes, or
    // a folder.
    QTemporaryDir dir;
    const QString key = dir.filePath("update-key.pem");
    ASSERT_TRUE(writeFile(key, validPEM().toLatin1()));
    EXPECT_EQ(LHUpdateFeed::publicKeyPEMAtPath(key), validPEM());

    const QString link = dir.filePath("link.pem");
    // The link points at the good key file, so only the fact that it is a link leads to the null
    // result.
    ASSERT_TRUE(QFile::link(key, link));
    EXPECT_TRUE(LHUpdateFeed::publicKeyPEMAtPath(link).isNull());

    const QString large = dir.filePath("large.pem");
    // 4097 bytes is refused and 4096 is read. The content is only newlines, so a non-null result
    // shows that this function reads the text and leaves the PEM rules to verifySignature.
    ASSERT_TRUE(writeFile(large, QByteArray(4097, '\n')));
    EXPECT_TRUE(LHUpdateFeed::publicKeyPEMAtPath(large).isNull());
    ASSERT_TRUE(writeFile(large, QByteArray(4096, '\n')));
    EXPECT_FALSE(LHUpdateFeed::publicKeyPEMAtPath(large).isNull());

    const QString latin = dir.filePath("latin.pem");
    // The two bytes 0xFF 0xFE give a null result instead of text.
    ASSERT_TRUE(writeFile(latin, "\xff\xfe"));
    EXPECT_TRUE(LHUpdateFeed::publicKeyPEMAtPath(latin).isNull());
    EXPECT_TRUE(LHUpdateFeed::publicKeyPEMAtPath(dir.path()).isNull());
}

struct VersionFileCase {
    const char* name;
    QByteArray contents;
    // Null means the read must return a null QString; otherwise it must return exactly this text.
    const char* expected;  // null: refused
};

class LHVersionFileTest : public ::testing::TestWithParam<VersionFileCase> {};

TEST_P(LHVersionFileTest, ReadsTheInstalledVersion)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("version");
    ASSERT_TRUE(writeFile(path, GetParam().contents));
    const QString read = LHUpdateFeed::stackVersionAtPath(path);
    if (GetParam().expected)
        EXPECT_EQ(read, QString::fromLatin1(GetParam().expected));
    else
        EXPECT_TRUE(read.isNull()) << read.toStdString();
}

// Only one LF may end the file: CR, a second LF, a leading blank or nothing at all gives null. In
// largestAllowed the three groups, two dots and one LF come to 1 + 1 + 8 + 1 + 1 + 1 = 13 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, LHVersionFileTest,
                         ::testing::Values(VersionFileCase{"bare", "9.26.13", "9.26.13"},
                                           VersionFileCase{"oneLineFeed", "9.26.13\n", "9.26.13"},
                                           VersionFileCase{"carriageReturn", "9.26.13\r\n", nullptr},
                                           VersionFileCase{"twoLineFeeds", "9.26.13\n\n", nullptr},
                                           VersionFileCase{"leadingBlank", " 9.26.13", nullptr},
                                           VersionFileCase{"tooLarge", QByteArray(64, '1') + "\n", nullptr},
                                           VersionFileCase{"largestAllowed", "1." + QByteArray(8, '2') + ".3" +
                                                                                 QByteArray(1, '\n'),
                                                           "1.22222222.3"},
                                           VersionFileCase{"empty", "", nullptr}),
                         LHCaseName());

TEST(LHInstalledVersionTest, ReadsTheStacksVersionFileAndRefusesALink)
{
    QTemporaryDir dir;
    LHPaths::setRootCandidatesForTesting({dir.path()});
    ASSERT_TRUE(writeFile(LHPaths::stackVersionPath(), "9.26.13\n"));
    EXPECT_EQ(LHUpdateFeed::installedStackVersion(), QStringLiteral("9.26.13"));
    QFile::remove(LHPaths::stackVersionPath());
    ASSERT_TRUE(writeFile(dir.filePath("elsewhere"), "9.26.13\n"));
    // The link target holds a valid version, so the null result comes only from the version path
    // being a link.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), LHPaths::stackVersionPath()));
    EXPECT_TRUE(LHUpdateFeed::installedStackVersion().isNull());
    LHPaths::setRootCandidatesForTesting({});
}

// ---- versions -------------------------------------------------------------------------------

struct SyntaxCase {
    const char* name;
    // A QVariant, so values that are not text, such as the number 9, can be tested too.
    QVariant value;
    bool valid;
};

class LHVersionSyntaxTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(LHVersionSyntaxTest, AcceptsOnlyDottedDigitGroups)
{
    EXPECT_EQ(LHUpdateFeed::isValidVersion(GetParam().value), GetParam().valid);
}

// Groups of one to nine ASCII digits joined by single dots; leading zeros are allowed, while a
// tenth digit, empty groups, letters, suffixes, blanks and non-ASCII digits are refused.
INSTANTIATE_TEST_SUITE_P(Cases, LHVersionSyntaxTest,
                         ::testing::Values(SyntaxCase{"three", QStringLiteral("9.26.13"), true},
                                           SyntaxCase{"leadingZero", QStringLiteral("9.26.013"), true},
                                           SyntaxCase{"nineDigits", QStringLiteral("123456789"), true},
                                           SyntaxCase{"tenDigits", QStringLiteral("1234567890"), false},
                                           SyntaxCase{"doubleDot", QStringLiteral("9..1"), false},
                                           SyntaxCase{"leadingDot", QStringLiteral(".9"), false},
                                           SyntaxCase{"trailingDot", QStringLiteral("9."), false},
                                           SyntaxCase{"letterInFront", QStringLiteral("v9.26"), false},
                                           SyntaxCase{"suffix", QStringLiteral("9.26.13-1"), false},
                                           SyntaxCase{"blank", QStringLiteral("9.26 "), false},
                                           SyntaxCase{"arabicIndicDigit", QStringLiteral("9.\u0662"), false},
                                           SyntaxCase{"empty", QString(), false},
                                           SyntaxCase{"number", QVariant(9), false}),
                         LHCaseName());

struct CompareCase {
    const char* name;
    QString a;
    QString b;
    int expected;
};

class LHVersionOrderTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(LHVersionOrderTest, ComparesFieldByField)
{
    // Each pair is also compared the other way, so the expected sign must flip: a 1 here requires
    // -1 for b against a.
    EXPECT_EQ(LHUpdateCheck::compareVersion(GetParam().a, GetParam().b), GetParam().expected);
    EXPECT_EQ(LHUpdateCheck::compareVersion(GetParam().b, GetParam().a), -GetParam().expected);
}

// Fields are compared as numbers and a missing field counts as 0; only the leading integer of a
// field is read, so "9.26abc" equals "9.26". A minus sign is read, and values beyond 64 bits stop
// at 9223372036854775807, so twenty nines compare equal to it.
INSTANTIATE_TEST_SUITE_P(Cases, LHVersionOrderTest,
                         ::testing::Values(CompareCase{"missingFieldIsZero", "9.26", "9.26.0", 0},
                                           CompareCase{"numericNotText", "9.26.13", "9.26.9", 1},
                                           CompareCase{"nullIsEmpty", QString(), "0", 0},
                                           CompareCase{"tenAfterTwo", "1.2", "1.10", -1},
                                           CompareCase{"leadingZeros", "9.026", "9.26", 0},
                                           CompareCase{"leadingInteger", "9.26abc", "9.26", 0},
                                           CompareCase{"sign", "9.-1", "9.0", -1},
                                           CompareCase{"saturates", "99999999999999999999", "9223372036854775807", 0}),
                         LHCaseName());

// ---- the feed -------------------------------------------------------------------------------

QByteArray step(const QByteArray& from, const QByteArray& to, const QByteArray& extra = {})
{
    return "{\"from\":\"" + from + "\",\"to\":\"" + to + "\",\"notes\":\"n\",\"url\":\"" + kBase.toLatin1() + to +
           "/update.tar\",\"bytes\":10,\"sha256\":\"" + kSha + "\"" + extra + "}";
}

QByteArray feedOf(const QByteArray& steps, const QByteArray& top = "\"format\":1")
{
    // top replaces the default "format":1 part; the steps are written inside the updates list as
    // given.
    return "{" + top + ",\"updates\":[" + steps + "]}";
}

QByteArray replacedBytes(QByteArray bytes, const QByteArray& from, const QByteArray& to)
{
    return bytes.replace(from, to);
}


struct FeedCase {
    const char* name;
    QByteArray feed;
    // A count of -1 means the feed must give no result at all, not an empty list.
    int steps;  // -1: refused
};

class LHFeedRulesTest : public LHFeedTestBase, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(LHFeedRulesTest, AcceptsOnlyTheExactForm)
{
    // The exact feed bytes are signed with the shared key, so each refusal comes from the shape
    // rules and not from the signature.
    const auto steps =
        LHUpdateFeed::updatesInFeed(GetParam().feed, signingKey().sign(GetParam().feed), validPEM());
    if (GetParam().steps < 0)
        EXPECT_FALSE(steps.has_value());
    else
        EXPECT_EQ(steps ? steps->size() : -1, GetParam().steps);
}

const QByteArray kStep = step("9.26.13", "9.26.14");

// Every key must be present exactly once, with the right type and nothing added. format must be
// the integer 1, and bytes an integer from 1 to 536870912 (512 × 1024 × 1024). The url must match
// the expected address exactly, and sha256 must be 64 lowercase hex digits. Each to must be
// greater than its from, one bad step refuses the whole feed, and only JSON white space may
// follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHFeedRulesTest,
    ::testing::Values(
        FeedCase{"good", feedOf(kStep), 1},
        FeedCase{"emptyUpdates", feedOf({}), 0},
        FeedCase{"largestArchive", feedOf(replacedBytes(kStep, "\"bytes\":10", "\"bytes\":536870912")), 1},
        FeedCase{"extraTopKey", feedOf(kStep, "\"format\":1,\"x\":0"), -1},
        FeedCase{"missingTopKey", "{\"format\":1}", -1},
        FeedCase{"format2", feedOf(kStep, "\"format\":2"), -1},
        FeedCase{"formatFraction", feedOf(kStep, "\"format\":1.0"), -1},
        FeedCase{"formatExponent", feedOf(kStep, "\"format\":1e0"), -1},
        FeedCase{"formatString", feedOf(kStep, "\"format\":\"1\""), -1},
        FeedCase{"formatTrue", feedOf(kStep, "\"format\":true"), -1},
        FeedCase{"duplicateTopKey", feedOf(kStep, "\"format\":2,\"format\":1"), -1},
        FeedCase{"duplicateStepKey", feedOf(step("9.26.13", "9.26.14", ",\"notes\":\"m\"")), -1},
        FeedCase{"updatesNotList", "{\"format\":1,\"updates\":{}}", -1},
        FeedCase{"extraStepKey", feedOf(step("9.26.13", "9.26.14", ",\"size\":1")), -1},
        FeedCase{"missingStepKey", feedOf(replacedBytes(kStep, "\"notes\":\"n\",", "")), -1},
        FeedCase{"notesNotText", feedOf(replacedBytes(kStep, "\"notes\":\"n\"", "\"notes\":1")), -1},
        FeedCase{"bytesZero", feedOf(replacedBytes(kStep, "\"bytes\":10", "\"bytes\":0")), -1},
        FeedCase{"bytesNegative", feedOf(replacedBytes(kStep, "\"bytes\":10", "\"bytes\":-1")), -1},
        FeedCase{"bytesOverCap", feedOf(replacedBytes(kStep, "\"bytes\":10", "\"bytes\":536870913")), -1},
        FeedCase{"bytesFraction", feedOf(replacedBytes(kStep, "\"bytes\":10", "\"bytes\":1.0")), -1},
        FeedCase{"bytesHalf", feedOf(replacedBytes(kStep, "\"bytes\":10", "\"bytes\":1.5")), -1},
        FeedCase{"bytesTrue", feedOf(replacedBytes(kStep, "\"bytes\":10", "\"bytes\":true")), -1},
        FeedCase{"bytesBeyond64Bits",
                 feedOf(replacedBytes(kStep, "\"bytes\":10", "\"bytes\":18446744073709551615")), -1},
        FeedCase{"urlHttp", feedOf(replacedBytes(kStep, "https://", "http://")), -1},
        FeedCase{"urlHostCase", feedOf(replacedBytes(kStep, "updates.test", "Updates.test")), -1},
        FeedCase{"urlTrailingSlash", feedOf(replacedBytes(kStep, "update.tar", "update.tar/")), -1},
        FeedCase{"urlDoubleSlash", feedOf(replacedBytes(kStep, "/updates/", "/updates//")), -1},
        FeedCase{"urlVersionWrittenDifferently",
                 feedOf(replacedBytes(kStep, "updates/9.26.14", "updates/9.26.014")), -1},
        FeedCase{"shaUppercase", feedOf(replacedBytes(kStep, "abcdef\"", "abcdeF\"")), -1},
        FeedCase{"sha63", feedOf(replacedBytes(kStep, "abcdef\"", "abcde\"")), -1},
        FeedCase{"sha65", feedOf(replacedBytes(kStep, "abcdef\"", "abcdef0\"")), -1},
        FeedCase{"toNotGreater", feedOf(step("9.26.13", "9.26.13.0")), -1},
        FeedCase{"oneBadStepOfTwo", feedOf(kStep + "," + step("9.26.14", "9.26.14")), -1},
        FeedCase{"notJson", "{\"format\":1,", -1},
        FeedCase{"whiteSpaceAfter", feedOf(kStep) + " \r\n\t\n", 1},
        FeedCase{"nulThenAnotherFeed", feedOf({}) + QByteArrayLiteral("\0{\"format\":2}"), -1},
        // Signed by us, so never written: half a surrogate pair means the bytes are not the publisher's.
        FeedCase{"loneSurrogateInNotes", feedOf(replacedBytes(kStep, "\"notes\":\"n\"", "\"notes\":\"\\ud800\"")), -1}),
    LHCaseName());

TEST_F(LHFeedTestBase, FeedSignedByAnotherKeyIsNotParsed)
{
    const QByteArray feed = feedOf(kStep);
    // The same bytes are refused under another key's signature and accepted under the shared
    // key's.
    EXPECT_FALSE(LHUpdateFeed::updatesInFeed(feed, LHTestKey().sign(feed), validPEM()).has_value());
    EXPECT_TRUE(LHUpdateFeed::updatesInFeed(feed, signingKey().sign(feed), validPEM()).has_value());
}

TEST_F(LHFeedTestBase, AddressesFollowTheConfiguredServerAndRefuseOthers)
{
    EXPECT_EQ(LHUpdateFeed::feedURLString(), kBase + "feed.json");
    EXPECT_EQ(LHUpdateFeed::expectedURLForVersion("9.27.0"), kBase + "9.27.0/update.tar");
    // The server root keeps only the scheme and host of the configured address.
    EXPECT_EQ(LHUpdateFeed::serverRootURLString(), QStringLiteral("https://updates.test/"));
    // Plain http, another path, an empty host, a query or a user name each make the configured
    // value ignored, and the built-in default base is used in its place.
    for (const char* bad : {"http://updates.test/updates/", "https://updates.test/other/", "https:///updates/",
                            "https://updates.test/updates/?x=1", "https://user@updates.test/updates/"}) {
        LHDefaults::standard().setValue(LHUpdateServerURLKey, QString::fromLatin1(bad));
        EXPECT_EQ(LHUpdateFeed::baseURLString(), LHUpdateFeed::buildDefaultBaseURLString()) << bad;
    }
}

// ---- the chain ------------------------------------------------------------------------------

QVariantMap stepMap(const char* from, const char* to)
{
    // Only from and to are set; that is all the chain tests below need.
    return {{"from", QString::fromLatin1(from)}, {"to", QString::fromLatin1(to)}};
}

QStringList chainTargets(const QVariantList& chain)
{
    QStringList targets;
    for (const QVariant& s : chain)
        targets << s.toMap().value("from").toString() + ">" + s.toMap().value("to").toString();
    return targets;
}

struct ChainCase {
    const char* name;
    QString installed;
    QVariantList steps;
    QStringList expected;
};

class LHChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(LHChainTest, LeadsFromTheInstalledVersion)
{
    EXPECT_EQ(chainTargets(LHUpdateFeed::chainFrom(GetParam().installed, GetParam().steps)), GetParam().expected);
}

// Steps may come in any order. Two steps from the same version, at the start or later, make the
// chain empty, as do a backward step, an element that is not a map, or an installed value that is
// not a version. The from must match the installed text exactly, so "9.26" does not link to
// "9.26.0". The chain ends at the first version that no step leaves.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHChainTest,
    ::testing::Values(
        ChainCase{"twoStepsAnyOrder",
                  "9.26.13",
                  {stepMap("9.26.14", "9.27.0"), stepMap("9.26.13", "9.26.14")},
                  {"9.26.13>9.26.14", "9.26.14>9.27.0"}},
        ChainCase{"ambiguous",
                  "9.26.13",
                  {stepMap("9.26.14", "9.27.0"), stepMap("9.26.13", "9.26.14"), stepMap("9.26.13", "9.26.15")},
                  {}},
        ChainCase{"ambiguousLater",
                  "9.26.13",
                  {stepMap("9.26.13", "9.26.14"), stepMap("9.26.14", "9.27.0"), stepMap("9.26.14", "9.28.0")},
                  {}},
        ChainCase{"startsElsewhere", "9.26.13", {stepMap("9.26.12", "9.26.13")}, {}},
        ChainCase{"exactTextOnly", "9.26", {stepMap("9.26.0", "9.27")}, {}},
        ChainCase{"stopsWhereNothingContinues",
                  "9.26.13",
                  {stepMap("9.26.13", "9.26.14"), stepMap("9.26.15", "9.27.0")},
                  {"9.26.13>9.26.14"}},
        ChainCase{"backwardStepEmptiesIt", "9.26.13", {stepMap("9.26.13", "9.26.12")}, {}},
        ChainCase{"badElementEmptiesIt", "9.26.13", {stepMap("9.26.13", "9.26.14"), QVariant(1)}, {}},
        ChainCase{"installedNotAVersion", "latest", {stepMap("9.26.13", "9.26.14")}, {}},
        ChainCase{"empty", "9.26.13", {}, {}}),
    LHCaseName());

// ---- integers and digests -------------------------------------------------------------------

TEST(LHJsonIntegerTest, TellsIntegersFromFractionsAndBooleans)
{
    const auto parsed = LHParseStrictJson("[1, 1.0, true, 1e0, -7, 9223372036854775807, 9223372036854775808]");
    ASSERT_TRUE(parsed.has_value());
    const QVariantList values = parsed->toList();
    // Only 1, -7 and 9223372036854775807 count as integers. 1.0, true and 1e0 do not, and
    // 9223372036854775808 is 2^63, one past the qint64 maximum.
    const bool expected[] = {true, false, false, false, true, true, false};
    ASSERT_EQ(values.size(), 7);
    for (int i = 0; i < 7; ++i) {
        // 42 is a marker: when the answer is false, the output must still hold it.
        qint64 out = 42;
        EXPECT_EQ(LHUpdateFeed::isJSONInteger(values[i], &out), expected[i]) << i;
        EXPECT_EQ(LHUpdateFeed::isJSONInteger(values[i]), expected[i]) << i;
        if (!expected[i]) {
            EXPECT_EQ(out, 42) << "the place is left unchanged on NO";
        }
    }
    qint64 out = 0;
    EXPECT_TRUE(LHUpdateFeed::isJSONInteger(values[4], &out));
    EXPECT_EQ(out, -7);
    // A repeated key inside a nested object refuses the whole document; the same key in two
    // separate objects is fine.
    EXPECT_FALSE(LHParseStrictJson("{\"a\":{\"b\":1,\"b\":2}}").has_value());
    EXPECT_TRUE(LHParseStrictJson("[{\"b\":1},{\"b\":2}]").has_value());
}

// Only white space may follow the document; the JSON library alone stops reading at a NUL.
struct TrailingCase {
    const char* name;
    QByteArray bytes;
    bool accepted;
};

class LHStrictJsonEndTest : public ::testing::TestWithParam<TrailingCase> {};

TEST_P(LHStrictJsonEndTest, AcceptsOnlyWhiteSpaceAfterTheDocument)
{
    const auto parsed = LHParseStrictJson(GetParam().bytes);
    ASSERT_EQ(parsed.has_value(), GetParam().accepted);
    if (parsed) {
        // An accepted document gives its integers as qlonglong, the type isJSONInteger reads.
        EXPECT_EQ(parsed->toMap().value("format"), QVariant::fromValue<qlonglong>(1));
    }
}

// Only space, tab, CR and LF may follow the document. A NUL anywhere (before, inside a string,
// after, or around white space), a second document, a stray brace, text, form feed, no-break space
// or another control character refuses the bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHStrictJsonEndTest,
    ::testing::Values(TrailingCase{"nothing", QByteArrayLiteral(R"({"format":1})"), true},
                      TrailingCase{"jsonWhiteSpace", QByteArrayLiteral("{\"format\":1} \t\r\n"), true},
                      TrailingCase{"nul", QByteArrayLiteral("{\"format\":1}\0"), false},
                      TrailingCase{"nulThenDocument", QByteArrayLiteral("{\"format\":1,\"updates\":[]}\0{\"format\":2}"), false},
                      TrailingCase{"whiteSpaceThenNul", QByteArrayLiteral("{\"format\":1}\n\0"), false},
                      TrailingCase{"nulThenWhiteSpace", QByteArrayLiteral("{\"format\":1}\0\n"), false},
                      TrailingCase{"nulBefore", QByteArrayLiteral("\0{\"format\":1}"), false},
                      TrailingCase{"nulInString", QByteArrayLiteral("{\"format\":1,\"a\":\"x\0y\"}"), false},
                      TrailingCase{"topLevelNumberThenNul", QByteArrayLiteral("7\0" "7"), false},
                      TrailingCase{"secondDocument", QByteArrayLiteral(R"({"format":1}{"format":2})"), false},
                      TrailingCase{"closingBrace", QByteArrayLiteral(R"({"format":1}})"), false},
                      TrailingCase{"text", QByteArrayLiteral(R"({"format":1} x)"), false},
                      TrailingCase{"formFeed", QByteArrayLiteral("{\"format\":1}\f"), false},
                      TrailingCase{"noBreakSpace", QByteArrayLiteral("{\"format\":1}\xc2\xa0"), false},
                      TrailingCase{"controlCharacter", QByteArrayLiteral("{\"format\":1}\x01"), false}),
    LHCaseName());

TEST(LHLowerHexTest, AcceptsSixtyFourLowerCaseDigitsOnly)
{
    EXPECT_TRUE(LHUpdateFeed::isLowerHex64(QString::fromLatin1(kSha)));
    // The same digits in upper case are refused, as are 63 digits or a 'g' in place of each 'a'.
    EXPECT_FALSE(LHUpdateFeed::isLowerHex64(QString::fromLatin1(kSha).toUpper()));
    EXPECT_FALSE(LHUpdateFeed::isLowerHex64(QString::fromLatin1(kSha).left(63)));
    EXPECT_FALSE(LHUpdateFeed::isLowerHex64(QString::fromLatin1(kSha).replace('a', 'g')));
    // The same 64 digits passed as bytes rather than text are refused, so the type of the value
    // counts as well as its characters.
    EXPECT_FALSE(LHUpdateFeed::isLowerHex64(QByteArray(kSha)));
}

}  // namespace
