/*
 * Tests LHDefaults, a key-value store kept in a JSON file, by pointing its folder at a fresh
 * temporary directory for each test and checking what survives a write and a reload. The tests
 * cover types that must stay apart, removed keys, files that do not parse, files that cannot be
 * opened, a folder in place of the file, and values the store can hold but not represent. The
 * fixture's member initializer reads the standard store's folder before SetUp redirects it, and
 * TearDown puts it back. The order of calls matters: a write, then reload(), so that checks read
 * the file and not memory.
 */
#include "platform/LHDefaults.h"

#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

// A failed open yields a marker rather than an empty array, so comparing against expected bytes
// fails visibly instead of matching an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    return LHTestSupport::writeFile(path, bytes);
}

// m_previous is initialized when the fixture is constructed, before SetUp changes the folder, so
// it holds the real folder that TearDown restores for later suites.
class LHDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { LHDefaults::setFolderForTesting(m_dir.path()); }
    void TearDown() override { LHDefaults::setFolderForTesting(m_previous); }

    QTemporaryDir m_dir;
    QString m_previous = QFileInfo(LHDefaults::standard().filePath()).absolutePath();
};

// Each value must come back only through the accessor of its own type after a reload. For example,
// 1 stored under "count" gives no boolValue, and 1.0 under "ratio" gives no integerValue.
TEST_F(LHDefaultsTest, KeepsTypesApartAcrossAReload)
{
    auto& d = LHDefaults::standard();
    const QDateTime when = QDateTime::fromString(QStringLiteral("2026-12-16T10:11:12.345Z"), Qt::ISODateWithMs);
    ASSERT_TRUE(d.setValue(QStringLiteral("flag"), true));
    ASSERT_TRUE(d.setValue(QStringLiteral("count"), 1));
    ASSERT_TRUE(d.setValue(QStringLiteral("ratio"), 1.0));
    ASSERT_TRUE(d.setValue(QStringLiteral("name"), QStringLiteral("1")));
    ASSERT_TRUE(d.setValue(QStringLiteral("when"), when));
    ASSERT_TRUE(d.setValue(QStringLiteral("langs"), QVariantList{QStringLiteral("it")}));
    // Reloading drops the in-memory state, so the checks below go through the file format.
    d.reload();

    EXPECT_EQ(d.boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(d.integerValue(QStringLiteral("count")), 1);
    EXPECT_FALSE(d.integerValue(QStringLiteral("ratio")).has_value()) << "1.0 must stay a double";
    EXPECT_EQ(d.doubleValue(QStringLiteral("ratio")), 1.0);
    EXPECT_FALSE(d.integerValue(QStringLiteral("name")).has_value()) << "text is not a number";
    EXPECT_FALSE(d.boolValue(QStringLiteral("count")).has_value()) << "1 is not a boolean";
    EXPECT_EQ(d.dateValue(QStringLiteral("when")), when);
    EXPECT_EQ(d.listValue(QStringLiteral("langs")), (QVariantList{QStringLiteral("it")}));
}

TEST_F(LHDefaultsTest, RemoveAndAbsentKeys)
{
    auto& d = LHDefaults::standard();
    EXPECT_FALSE(d.contains(QStringLiteral("gone")));
    d.setValue(QStringLiteral("gone"), 2);
    d.remove(QStringLiteral("gone"));
    // The reload shows that the removal reached the file and not just memory.
    d.reload();
    EXPECT_FALSE(d.contains(QStringLiteral("gone")));
}

// The files set aside next to the defaults file, by content.
QList<QByteArray> setAsideContents(const QString& defaultsFile)
{
    const QFileInfo info(defaultsFile);
    QList<QByteArray> contents;
    // Only names of the form "<defaults file name>.unreadable-*" in the same directory count. The
    // contents are sorted so the result does not depend on directory listing order.
    const QStringList names = info.dir().entryList({info.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
    for (const QString& name : names)
        contents.append(readAll(info.dir().filePath(name)));
    std::sort(contents.begin(), contents.end());
    return contents;
}

// A file that does not parse is left in place on reload. The first write moves it aside and starts
// an empty file, and the second write finds a file the store wrote itself, so exactly one
// set-aside copy exists.
TEST_F(LHDefaultsTest, AFileThatDoesNotParseIsSetAsideBeforeANewOneIsWritten)
{
    auto& d = LHDefaults::standard();
    ASSERT_TRUE(writeAll(d.filePath(), "{not json"));
    d.reload();
    EXPECT_FALSE(d.contains(QStringLiteral("x")));
    ASSERT_TRUE(d.setValue(QStringLiteral("x"), 5));
    ASSERT_TRUE(d.setValue(QStringLiteral("y"), 6)) << "the new file is ours: no second set-aside";
    d.reload();
    EXPECT_EQ(d.integerValue(QStringLiteral("x")), 5);
    EXPECT_EQ(setAsideContents(d.filePath()), QList<QByteArray>{"{not json"});

    // A second broken file in the same second gets a name of its own.
    ASSERT_TRUE(writeAll(d.filePath(), "[1, 2]"));
    // "[1, 2]" is valid JSON but not an object, and it is expected to be set aside like a parse
    // failure. Because the new file starts empty, "x" from before is gone.
    d.reload();
    ASSERT_TRUE(d.setValue(QStringLiteral("z"), 7));
    EXPECT_EQ(setAsideContents(d.filePath()), (QList<QByteArray>{"[1, 2]", "{not json"}));
    d.reload();
    EXPECT_EQ(d.integerValue(QStringLiteral("z")), 7);
    EXPECT_FALSE(d.contains(QStringLiteral("x")));
}

// --- a file that exists but cannot be read --------------------------------------------------------

std::atomic<int> g_openErrno{0};

// Stands in for the store's open call. A plain function pointer cannot capture the case, so the
// errno to report comes from the global g_openErrno, and every open fails with -1.
int failingOpen(const char*, int)
{
    errno = g_openErrno.load();
    return -1;
}

struct UnreadableCase {
    const char* name;
    int error;
};

class LHDefaultsUnreadableTest : public LHDefaultsTest, public ::testing::WithParamInterface<UnreadableCase> {
protected:
    // The open stub is cleared before the base TearDown restores the folder, so later tests open
    // files normally.
    void TearDown() override
    {
        LHDefaults::setOpenForTesting(nullptr);
        LHDefaultsTest::TearDown();
    }
};

// A file that exists but cannot be opened is treated differently from one that does not parse.
// Reads find nothing, writes and removes return false, the bytes stay as they were, and nothing is
// set aside, so no key is lost.
TEST_P(LHDefaultsUnreadableTest, KeepsItsBytesWhenAKeyIsWritten)
{
    auto& d = LHDefaults::standard();
    const QByteArray original = "{\n  \"AppleLanguages\": [\"it\"],\n  \"ThemePreference\": 2\n}\n";
    ASSERT_TRUE(writeAll(d.filePath(), original));
    d.reload();
    g_openErrno = GetParam().error;
    LHDefaults::setOpenForTesting(&failingOpen);

    EXPECT_FALSE(d.contains(QStringLiteral("ThemePreference")));
    EXPECT_FALSE(d.setValue(QStringLiteral("LHCertificateLastWarning"), 1)) << "the write must fail";
    EXPECT_FALSE(d.remove(QStringLiteral("ThemePreference")));
    EXPECT_EQ(readAll(d.filePath()), original);
    EXPECT_TRUE(setAsideContents(d.filePath()).isEmpty());

    // Once the file reads again, every key is there and a write keeps them.
    LHDefaults::setOpenForTesting(nullptr);
    // No reload is called here, so the store is expected to try the file again on the next read
    // once opening works.
    EXPECT_EQ(d.integerValue(QStringLiteral("ThemePreference")), 2);
    ASSERT_TRUE(d.setValue(QStringLiteral("LHCertificateLastWarning"), 1));
    d.reload();
    EXPECT_EQ(d.listValue(QStringLiteral("AppleLanguages")), QVariantList{QStringLiteral("it")});
    EXPECT_EQ(d.integerValue(QStringLiteral("ThemePreference")), 2);
}

// Three different errno values, so the behaviour does not depend on which open error occurs.
INSTANTIATE_TEST_SUITE_P(Errors, LHDefaultsUnreadableTest,
                         ::testing::Values(UnreadableCase{"PermissionDenied", EACCES},
                                           UnreadableCase{"TooManyOpenFiles", EMFILE},
                                           UnreadableCase{"IOError", EIO}),
                         LHCaseName());

// setValue must fail, and the directory and its contents must be left exactly as they were.
TEST_F(LHDefaultsTest, AFolderInPlaceOfTheFileIsLeftAlone)
{
    auto& d = LHDefaults::standard();
    ASSERT_TRUE(QDir().mkpath(d.filePath()));
    ASSERT_TRUE(writeAll(d.filePath() + QStringLiteral("/inside"), "kept"));
    d.reload();
    EXPECT_FALSE(d.setValue(QStringLiteral("x"), 1));
    EXPECT_EQ(readAll(d.filePath() + QStringLiteral("/inside")), QByteArray("kept"));
}

// --- values the program cannot represent ----------------------------------------------------------

struct KeptCase {
    const char* name;
    const char* file;
};

class LHDefaultsKeptValueTest : public LHDefaultsTest, public ::testing::WithParamInterface<KeptCase> {};

// The JSON is compared as parsed values, so formatting and key order do not matter. Every key from
// the original file must come back with the identical value beside the new one.
TEST_P(LHDefaultsKeptValueTest, IsWrittenBackUnchangedWhenAnotherKeyIsSaved)
{
    auto& d = LHDefaults::standard();
    ASSERT_TRUE(writeAll(d.filePath(), GetParam().file));
    d.reload();
    ASSERT_TRUE(d.setValue(QStringLiteral("other"), true));
    const json before = json::parse(GetParam().file);
    const json after = json::parse(readAll(d.filePath()).toStdString());
    for (auto it = before.begin(); it != before.end(); ++it) {
        ASSERT_TRUE(after.contains(it.key())) << it.key();
        EXPECT_EQ(after[it.key()], it.value()) << it.key();
    }
    EXPECT_EQ(after["other"], json(true));
}

// 18446744073709551615 is 2^64-1, above the largest signed 64-bit value of 9223372036854775807, as
// the case name says.
INSTANTIATE_TEST_SUITE_P(
    Files, LHDefaultsKeptValueTest,
    ::testing::Values(KeptCase{"NullInAList", R"({"AppleLanguages": ["it", null], "n": 1})"},
                      KeptCase{"NullInAMap", R"({"a": {"": null}})"},
                      KeptCase{"UnreadableDate", R"({"d": {"$date": "not a date"}})"},
                      KeptCase{"UnreadableDateInAList", R"({"l": [{"$date": "2026-13-45"}, 1]})"},
                      KeptCase{"TopLevelNull", R"({"gone": null, "n": 2})"},
                      KeptCase{"BeyondSigned64Bits", R"({"big": 18446744073709551615})"}),
    LHCaseName());

// A null list element is read as an invalid QVariant, and writing the list back must turn it into
// null again.
TEST_F(LHDefaultsTest, AListWithANullCanBeReadAndWrittenBack)
{
    auto& d = LHDefaults::standard();
    ASSERT_TRUE(writeAll(d.filePath(), R"({"AppleLanguages": ["it", null]})"));
    d.reload();
    const auto languages = d.listValue(QStringLiteral("AppleLanguages"));
    ASSERT_TRUE(languages.has_value());
    ASSERT_EQ(languages->size(), 2);
    EXPECT_EQ(languages->at(0), QVariant(QStringLiteral("it")));
    EXPECT_FALSE(languages->at(1).isValid());
    ASSERT_TRUE(d.setValue(QStringLiteral("AppleLanguages"), *languages));
    EXPECT_EQ(json::parse(readAll(d.filePath()).toStdString())["AppleLanguages"], json::parse(R"(["it", null])"));
}

TEST_F(LHDefaultsTest, LegacyDomainIsSeparate)
{
    EXPECT_TRUE(LHDefaults::legacyIdentifier().startsWith(QStringLiteral("it.corvastra.")));
    // The prefix checked above is 13 characters long, so the identifier must have something after
    // it.
    EXPECT_GT(LHDefaults::legacyIdentifier().size(), 13);
    EXPECT_TRUE(LHDefaults::legacy().filePath().endsWith(LHDefaults::legacyIdentifier() + QStringLiteral(".json")));
    LHDefaults::legacy().setValue(QStringLiteral("ThemePreference"), 2);
    EXPECT_FALSE(LHDefaults::standard().contains(QStringLiteral("ThemePreference")));
    EXPECT_NE(LHDefaults::legacy().filePath(), LHDefaults::standard().filePath());
}

}  // namespace
