/*
 * Checks the rules the core-package feed applies to a signed list: size, key and signature checks,
 * the exact shape of the JSON, the anti-rollback serial in the defaults store, identifier and
 * version syntax, and how rows come from a list plus the installed versions. The fixture points
 * the update server setting at kBase and clears the stored highest serial before and after each
 * test. Every test therefore starts with no serial accepted. accept() signs whatever bytes it gets
 * with one fixed test key, so only the content rules decide the outcome.
 */
#include "updates/stack/LHTestKeys.h"

#include "platform/LHDefaults.h"
#include "testmain/TestSupport.h"
#include "updates/core/LHCoreFeed.h"
#include "updates/stack/LHUpdateFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Entry URLs must sit under this base, because the fixture writes it as the server setting.
const QString kBase = QStringLiteral("https://updates.test/updates/");
// Sixty-four lowercase hex characters. The digest cases change its case or its length to break the
// format rule.
const QString kSha = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A function-local static, created on first use and shared by every test, so all signatures come
// from one key pair.
const LHTestKey& signingKey()
{
    static LHTestKey key;
    return key;
}

// One entry as the publisher writes it, as JSON text (so that 1.0 and true can be written where an
// integer belongs).
QString entryText(const QString& id = QStringLiteral("php-8.3"), const QString& version = QStringLiteral("8.3.14"),
                  const QString& arch = QStringLiteral("x86_64"))
{
    // The url is built from base, id, version and arch. withUrl swaps out exactly this text.
    return QStringLiteral(
               R"({"id":"%1","version":"%2","arch":"%3","min_norba":"1.0","min_macos":"12","url":"%4core/%1/%2/%3/core.tar","bytes":1000,"sha256":"%5","notes":"PHP %2"})")
        .arg(id, version, arch, kBase, kSha);
}

// format and serial are spliced in without quotes, so a case can pass 1.0, true or 5e0 as raw
// JSON. extra follows the cores array and brings its own leading comma.
QByteArray listText(const QString& cores, const QString& serial = QStringLiteral("5"),
                    const QString& format = QStringLiteral("1"), const QString& extra = {})
{
    return QStringLiteral(R"({"format":%1,"serial":%2,"cores":[%3]%4})").arg(format, serial, cores, extra).toUtf8();
}

class LHCoreFeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LHDefaults::standard().setValue(LHUpdateServerURLKey, kBase);
        LHDefaults::standard().remove(LHCoreFeedHighestSerialKey);
    }
    void TearDown() override
    {
        LHDefaults::standard().remove(LHUpdateServerURLKey);
        LHDefaults::standard().remove(LHCoreFeedHighestSerialKey);
    }

    // Unlike listFromData, this takes the defaults store, where the highest accepted serial is
    // read and written.
    static LHCoreListPtr accept(const QByteArray& list, qint64* code)
    {
        return LHCoreFeed::acceptListFromData(list, signingKey().sign(list), signingKey().publicKeyPEM(),
                                              &LHDefaults::standard(), code);
    }
};

// ---- the list rules ----------------------------------------------------------------------------

struct ListCase {
    const char* name;
    QByteArray list;
    qint64 code;
};

TEST_F(LHCoreFeedTest, ListRules)
{
    const QString e = entryText();
    // 4094 letters plus a two-byte UTF-8 character make 4096 bytes but only 4095 characters. The
    // limit is therefore counted in bytes. The next line is one byte over it.
    const QString notes4096 = QString(4094, QLatin1Char('a')) + QString::fromUtf8("é");  // 4096 bytes
    const QString notes4097 = QString(4095, QLatin1Char('a')) + QString::fromUtf8("é");
    const auto withNotes = [&](const QString& notes) {
        QString text = entryText();
        // The notes text is inserted raw into the JSON, so the escapes in the blanks case decode
        // to spaces, a newline and a tab.
        return text.replace(QStringLiteral("\"notes\":\"PHP 8.3.14\""), QStringLiteral("\"notes\":\"%1\"").arg(notes));
    };
    const auto withUrl = [&](const QString& url) {
        QString text = entryText();
        const QString good = kBase + QStringLiteral("core/php-8.3/8.3.14/x86_64/core.tar");
        return text.replace(good, url);
    };
    // Each case expects either code 0 with a list or code 5 with none. Integer fields refuse 5.0,
    // 5e0, 1.0 and true. serial runs from 1 to 1000000000 and bytes from 1 to 536870912. The nine
    // entry keys are all required, and no other key is allowed, either at the top or inside an
    // entry. The url must equal the expected one exactly. The version must belong to the id. One
    // id, version and arch triple may not appear twice, while the same build for two architectures
    // is accepted.
    const QList<ListCase> cases{
        {"valid", listText(e), 0},
        {"empty cores", listText({}), 0},
        {"serial 0", listText(e, "0"), 5},
        {"serial 1e9", listText(e, "1000000000"), 0},
        {"serial above 1e9", listText(e, "1000000001"), 5},
        {"serial 5.0", listText(e, "5.0"), 5},
        {"serial 5e0", listText(e, "5e0"), 5},
        {"format 1.0", listText(e, "5", "1.0"), 5},
        {"format true", listText(e, "5", "true"), 5},
        {"format 2", listText(e, "5", "2"), 5},
        {"extra top-level key", listText(e, "5", "1", R"(,"x":1)"), 5},
        {"missing cores", QByteArray(R"({"format":1,"serial":5})"), 5},
        {"tenth entry key", listText(QString(e).replace(QStringLiteral("}"), QStringLiteral(",\"x\":1}"))), 5},
        {"entry without notes", listText(QString(e).replace(QStringLiteral(",\"notes\":\"PHP 8.3.14\""), QString())), 5},
        {"bytes 1.0", listText(QString(e).replace(QStringLiteral("\"bytes\":1000"), QStringLiteral("\"bytes\":1.0"))), 5},
        {"bytes true", listText(QString(e).replace(QStringLiteral("\"bytes\":1000"), QStringLiteral("\"bytes\":true"))), 5},
        {"bytes 0", listText(QString(e).replace(QStringLiteral("\"bytes\":1000"), QStringLiteral("\"bytes\":0"))), 5},
        {"bytes max", listText(QString(e).replace(QStringLiteral("\"bytes\":1000"), QStringLiteral("\"bytes\":536870912"))), 0},
        {"bytes above max", listText(QString(e).replace(QStringLiteral("\"bytes\":1000"), QStringLiteral("\"bytes\":536870913"))), 5},
        {"upper-case digest", listText(QString(e).replace(kSha, QStringLiteral("A") + kSha.mid(1))), 5},
        {"digest of 63", listText(QString(e).replace(kSha, kSha.mid(1))), 5},
        {"duplicate triple", listText(e + QLatin1Char(',') + e), 5},
        {"same build for two architectures", listText(e + QLatin1Char(',') + entryText("php-8.3", "8.3.14", "arm64")), 0},
        {"notes of 4096 bytes", listText(withNotes(notes4096)), 0},
        {"notes of 4097 bytes", listText(withNotes(notes4097)), 5},
        {"notes of blanks", listText(withNotes(QStringLiteral("  \\n \\t"))), 5},
        {"url in other case", listText(withUrl(kBase + QStringLiteral("core/PHP-8.3/8.3.14/x86_64/core.tar"))), 5},
        {"url with trailing slash", listText(withUrl(kBase + QStringLiteral("core/php-8.3/8.3.14/x86_64/core.tar/"))), 5},
        {"version for another id", listText(entryText("php-8.3", "8.4.0")), 5},
        {"unknown architecture", listText(entryText("php-8.3", "8.3.14", "ppc")), 5},
        {"not an object", QByteArray("[1]"), 5},
        {"duplicate key", QByteArray(R"({"format":1,"format":1,"serial":5,"cores":[]})"), 5},
    };
    for (const ListCase& c : cases) {
        // Without this reset, accepting the serial 1e9 case would make every later serial-5 list
        // count as a rollback and fail with code 6.
        LHDefaults::standard().remove(LHCoreFeedHighestSerialKey);
        // -1 is not among the expected codes, so a case that never writes the code fails.
        qint64 code = -1;
        const LHCoreListPtr list = accept(c.list, &code);
        EXPECT_EQ(code, c.code) << c.name;
        // A list comes back exactly when the code is 0.
        EXPECT_EQ(list != nullptr, c.code == 0) << c.name;
    }
}

TEST_F(LHCoreFeedTest, SizesKeyAndSignatureAreCheckedBeforeParsing)
{
    const QByteArray list = listText(entryText());
    const QByteArray signature = signingKey().sign(list);
    const QString pem = signingKey().publicKeyPEM();
    qint64 code = -1;
    QByteArray longSignature = signature;
    // Zero bytes pad the valid signature to 1025 bytes. The size check refuses that with code 3
    // before any verification.
    longSignature.append(QByteArray(1025 - signature.size(), '\0'));
    EXPECT_FALSE(LHCoreFeed::listFromData(list, longSignature, pem, &code));
    EXPECT_EQ(code, 3);
    QByteArray longList = list;
    // One byte past LHCoreFeedMaxListBytes and freshly signed, so the size alone explains code 3.
    longList.append(QByteArray(LHCoreFeedMaxListBytes + 1 - list.size(), ' '));
    EXPECT_FALSE(LHCoreFeed::listFromData(longList, signingKey().sign(longList), pem, &code));
    EXPECT_EQ(code, 3);
    // An empty key text gives code 1, unlike the code 4 of a text that is not a key.
    EXPECT_FALSE(LHCoreFeed::listFromData(list, signature, QString(), &code));
    EXPECT_EQ(code, 1);
    QByteArray damaged = signature;
    // Flipping the low bit of the last byte keeps the length but breaks the signature, which gives
    // code 4.
    damaged[damaged.size() - 1] = static_cast<char>(damaged.back() ^ 1);
    EXPECT_FALSE(LHCoreFeed::listFromData(list, damaged, pem, &code));
    EXPECT_EQ(code, 4);
    // A key file that holds something other than a key is a signature failure, not a missing key.
    EXPECT_FALSE(LHCoreFeed::listFromData(list, signature, QStringLiteral("not a key"), &code));
    EXPECT_EQ(code, 4);
    // Bytes that are not JSON are looked at only because they are signed.
    const QByteArray garbage("{not json");
    // Signed bytes that fail to parse get code 5, the same code as the shape errors.
    EXPECT_FALSE(LHCoreFeed::listFromData(garbage, signingKey().sign(garbage), pem, &code));
    EXPECT_EQ(code, 5);
    // A QString in place of the byte array is refused with code 5, even though its text is the
    // signed list.
    EXPECT_FALSE(LHCoreFeed::listFromData(QString::fromUtf8(list), signature, pem, &code));
    EXPECT_EQ(code, 5);
    // Without a defaults store the list is not handed back.
    EXPECT_FALSE(LHCoreFeed::acceptListFromData(list, signature, pem, nullptr, &code));
    EXPECT_EQ(code, 5);
}

TEST_F(LHCoreFeedTest, EntriesKeepFileOrderAndSurviveTheirOwnDictionary)
{
    qint64 code = -1;
    const LHCoreListPtr list =
        accept(listText(entryText("php-8.3") + QLatin1Char(',') + entryText("php-7.4", "7.4.33")), &code);
    // php-8.3 comes before php-7.4 in the file and stays first. The numeric sorting that
    // rowsForList does is not applied to entries.
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries.size(), 2);
    EXPECT_EQ(list->serial, 5);
    EXPECT_EQ(list->entries[0]->identifier(), QStringLiteral("php-8.3"));
    // The short version comes from the full version: 7.4.33 gives 7.4.
    EXPECT_EQ(list->entries[1]->shortVersion(), QStringLiteral("7.4"));
    EXPECT_EQ(list->entries[0]->description(), QStringLiteral("<LHCoreEntry php-8.3 8.3.14 x86_64>"));
    // An entry's dictionary parses back into an equal one. Appending one character to its url then
    // makes parsing fail, so the url is checked again on every parse.
    const LHCoreEntryPtr again = LHCoreFeed::entryFromDictionary(list->entries[0]->dictionaryRepresentation());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->dictionaryRepresentation(), list->entries[0]->dictionaryRepresentation());
    QVariantMap changed = list->entries[0]->dictionaryRepresentation();
    changed[QStringLiteral("url")] = changed.value(QStringLiteral("url")).toString() + QStringLiteral("x");
    EXPECT_FALSE(LHCoreFeed::entryFromDictionary(changed));
}

// ---- anti-rollback ----------------------------------------------------------------------------

TEST_F(LHCoreFeedTest, AntiRollback)
{
    // code is reused across steps. The stored serial only rises: first 7, then 9.
    LHDefaults& defaults = LHDefaults::standard();
    qint64 code = -1;
    // With nothing stored, serial 7 is accepted and written.
    ASSERT_TRUE(accept(listText({}, "7"), &code));
    EXPECT_EQ(defaults.integerValue(LHCoreFeedHighestSerialKey), 7);
    // Equal: accepted, nothing written (a text put there meanwhile would otherwise be replaced).
    EXPECT_TRUE(accept(listText({}, "7"), &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(defaults.integerValue(LHCoreFeedHighestSerialKey), 7);
    // Lower: refused although correctly signed, and the stored serial stays.
    EXPECT_FALSE(accept(listText({}, "6"), &code));
    EXPECT_EQ(code, 6);
    EXPECT_EQ(defaults.integerValue(LHCoreFeedHighestSerialKey), 7);
    // A higher serial replaces the stored one.
    EXPECT_TRUE(accept(listText({}, "9"), &code));
    EXPECT_EQ(defaults.integerValue(LHCoreFeedHighestSerialKey), 9);
    // The stored value survives a reload as an integer, not as text.
    defaults.reload();
    EXPECT_EQ(LHCoreFeed::highestAcceptedSerialIn(defaults), 9);
    EXPECT_FALSE(accept(listText({}, "8"), &code));
    EXPECT_EQ(code, 6);

    // Damaged stored values count as nothing accepted, and a valid list overwrites them.
    const QList<QVariant> damaged{QVariant(QStringLiteral("900")), QVariant(900.0), QVariant(qlonglong(0)),
                                  QVariant(qlonglong(-4)), QVariant(qlonglong(1000000001)), QVariant(true)};
    // A string, a double, zero, a negative number, a value above 1000000000 and a boolean each
    // read back as 0. Serial 3 is therefore accepted even though 900 looks higher, and it is
    // stored as the integer 3.
    for (const QVariant& value : damaged) {
        // Each pass writes its damaged value over the 3 left by the previous pass.
        defaults.setValue(LHCoreFeedHighestSerialKey, value);
        EXPECT_EQ(LHCoreFeed::highestAcceptedSerialIn(defaults), 0) << value.toString().toStdString();
        EXPECT_TRUE(accept(listText({}, "3"), &code)) << value.toString().toStdString();
        EXPECT_EQ(defaults.integerValue(LHCoreFeedHighestSerialKey), 3);
    }
}

// ---- identifiers and versions ------------------------------------------------------------------

TEST_F(LHCoreFeedTest, IdentifiersAndVersions)
{
    // Identifiers are lowercase php- with major and minor numbers. Leading zeros, a missing or
    // third part, upper case, a three-digit major, a bare dot and the empty string are all
    // refused.
    for (const char* valid : {"php-8.3", "php-0.1", "php-10.0", "php-10.99"})
        EXPECT_TRUE(LHCoreFeed::isValidIdentifier(QString::fromLatin1(valid))) << valid;
    for (const char* invalid : {"php-8.03", "php-8", "php-8.3.1", "php-100.1", "PHP-8.3", "php-8.", "php-.3", ""})
        EXPECT_FALSE(LHCoreFeed::isValidIdentifier(QString::fromLatin1(invalid))) << invalid;
    // A number held in a QVariant is refused, even one that reads like 83.
    EXPECT_FALSE(LHCoreFeed::isValidIdentifier(QVariant(83)));
    const QString id = QStringLiteral("php-8.3");
    // The version must begin with the identifier's major.minor. More parts may follow, each
    // without a leading zero or sign and with no blanks.
    for (const char* valid : {"8.3", "8.3.0", "8.3.14", "8.3.14.2"})
        EXPECT_TRUE(LHCoreFeed::isValidVersion(QString::fromLatin1(valid), id)) << valid;
    for (const char* invalid : {"8", "8.4.0", "8.03.1", "8.3.", "8..3", "8.3.01", " 8.3.1", "+8.3.1"})
        EXPECT_FALSE(LHCoreFeed::isValidVersion(QString::fromLatin1(invalid), id)) << invalid;
    // With no identifier given, only the number syntax counts: a lone 0 passes and 1234567890 does
    // not.
    EXPECT_TRUE(LHCoreFeed::isValidVersion(QStringLiteral("0")));
    EXPECT_FALSE(LHCoreFeed::isValidVersion(QStringLiteral("1234567890")));
}

// ---- rows -------------------------------------------------------------------------------------

struct RowCase {
    const char* name;
    QStringList entries;  // "id version arch min_norba min_macos"
    QMap<QString, QString> installed;
    QString arch, macOS, norba;
    QStringList expected;  // "id state offered installed reason required"
};

// Unlike LHMakeCoreList, each line also sets min_norba and min_macos. A line the parser refuses
// fails the test instead of vanishing.
LHCoreListPtr listOf(const QStringList& lines)
{
    auto list = std::make_shared<LHCoreList>();
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char(' '));
        QVariantMap map{{"id", f[0]}, {"version", f[1]}, {"arch", f[2]}, {"min_norba", f[3]}, {"min_macos", f[4]},
                        {"url", LHCoreFeed::expectedURLForIdentifier(f[0], f[1], f[2])}, {"bytes", qlonglong(10)},
                        {"sha256", kSha}, {"notes", QStringLiteral("n")}};
        LHCoreEntryPtr entry = LHCoreFeed::entryFromDictionary(map);
        EXPECT_TRUE(entry) << line.toStdString();
        if (entry)
            list->entries.append(entry);
    }
    return list;
}

QString rowText(const LHCoreRow& row)
{
    // offered prints as version/minNORBA, so a case can tell which of two equal versions was
    // picked. A null installed or required version prints as -.
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(row.identifier)
        .arg(row.state)
        .arg(row.offered ? row.offered->version() + QLatin1Char('/') + row.offered->minNORBA() : QStringLiteral("-"),
             row.installedVersion.isNull() ? QStringLiteral("-") : row.installedVersion)
        .arg(row.unavailable)
        .arg(row.requiredVersion.isNull() ? QStringLiteral("-") : row.requiredVersion);
}

TEST_F(LHCoreFeedTest, Rows)
{
    const QString x86 = QStringLiteral("x86_64"), arm = QStringLiteral("arm64");
    // In "needs a newer system" the arm64 entries need 15.1 and 15.0 on 14.6.1, so the row gets
    // reason 2 and the lowest requirement, 15.0. In "needs a newer program" the requirements are
    // 2.5 and 2.1 against 1.0, giving reason 3 and 2.1. A version of 1.0-beta, or none at all,
    // fails 1.0. Installed 8.3.10 outranks 8.3.9 because parts compare as numbers. An installed
    // php-7.4 absent from the list gets state 4 and reason 4. A pair whose version does not fit
    // its id is dropped, so php-8.2 shows no installed version and php-9.9 gets no row.
    const QList<RowCase> cases{
        {"installable", {"php-8.3 8.3.14 arm64 1.0 14.0"}, {}, arm, "14.6.1", "1.0", {"php-8.3 0 8.3.14/1.0 - 0 -"}},
        {"only another architecture", {"php-8.3 8.3.14 x86_64 1.0 14.0"}, {}, arm, "14.6.1", "1.0", {"php-8.3 5 - - 1 -"}},
        {"needs a newer system",
         {"php-8.3 8.3.14 arm64 1.0 15.1", "php-8.3 8.3.13 arm64 1.0 15.0"}, {}, arm, "14.6.1", "1.0",
         {"php-8.3 5 - - 2 15.0"}},
        {"needs a newer program",
         {"php-8.3 8.3.14 arm64 2.5 14.0", "php-8.3 8.3.13 arm64 2.1 14.0"}, {}, arm, "14.6.1", "1.0",
         {"php-8.3 5 - - 3 2.1"}},
        {"program version not dotted", {"php-8.3 8.3.14 arm64 1.0 14.0"}, {}, arm, "14.6.1", "1.0-beta",
         {"php-8.3 5 - - 3 1.0"}},
        {"program version absent", {"php-8.3 8.3.14 arm64 1.0 14.0"}, {}, arm, "14.6.1", QString(),
         {"php-8.3 5 - - 3 1.0"}},
        {"equal versions: the first wins",
         {"php-8.3 8.3.14 arm64 1.0 14.0", "php-8.3 8.3.14 arm64 0.9 14.0"}, {}, arm, "14.6.1", "1.0",
         {"php-8.3 0 8.3.14/1.0 - 0 -"}},
        {"installed higher, compared as numbers", {"php-8.3 8.3.9 x86_64 1.0 1"}, {{"php-8.3", "8.3.10"}}, x86, "12.0.0", "1.0",
         {"php-8.3 3 8.3.9/1.0 8.3.10 0 -"}},
        {"installed lower", {"php-8.3 8.3.10 x86_64 1.0 1"}, {{"php-8.3", "8.3.9"}}, x86, "12.0.0", "1.0",
         {"php-8.3 2 8.3.10/1.0 8.3.9 0 -"}},
        {"8.3 equals 8.3.0", {"php-8.3 8.3.0 x86_64 1.0 1"}, {{"php-8.3", "8.3"}}, x86, "12.0.0", "1.0",
         {"php-8.3 1 8.3.0/1.0 8.3 0 -"}},
        {"not listed, and a bad pair ignored",
         {"php-8.2 8.2.1 x86_64 1.0 1"}, {{"php-7.4", "7.4.33"}, {"php-8.2", "8.3.1"}, {"php-9.9", "x"}}, x86, "12.0.0", "1.0",
         {"php-7.4 4 - 7.4.33 4 -", "php-8.2 0 8.2.1/1.0 - 0 -"}},
        {"numeric order",
         {"php-8.10 8.10.0 x86_64 1.0 1", "php-8.9 8.9.0 x86_64 1.0 1", "php-7.4 7.4.1 x86_64 1.0 1"}, {}, x86, "12.0.0", "1.0",
         {"php-7.4 0 7.4.1/1.0 - 0 -", "php-8.9 0 8.9.0/1.0 - 0 -", "php-8.10 0 8.10.0/1.0 - 0 -"}},
        {"nothing at all", {}, {}, x86, "12.0.0", "1.0", {}},
    };
    for (const RowCase& c : cases) {
        QStringList got;
        // The rows come back sorted by numeric identifier, so 7.4 comes before 8.9, which comes
        // before 8.10.
        for (const LHCoreRow& row : LHCoreFeed::rowsForList(listOf(c.entries), c.installed, c.arch, c.macOS, c.norba))
            got.append(rowText(row));
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // LHLowest compares numerically: 2.9 is below 2.10, 2.9 and 2.9.0 compare equal and 2.9 is
    // returned, and an empty list gives a null string.
    EXPECT_EQ(LHLowest({"2.10", "2.9", "2.9.0"}), QStringLiteral("2.9"));
    EXPECT_TRUE(LHLowest({}).isNull());
}

}  // namespace
