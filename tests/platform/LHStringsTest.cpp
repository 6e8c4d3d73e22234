/*
 * Checks text formatting and the interface language. LHFormat fills %@, %d-style and positional
 * specifiers in one pass. LHLocalized looks a key up in the loaded tables, falling back to English
 * and then to the key itself. The language comes from the "AppleLanguages" default, but only when
 * LHResetStringTables loads the tables again. Because the defaults and tables are shared by the
 * whole process, each test sets or removes "AppleLanguages" and reloads before it checks, and the
 * fixture points the tables at a temporary folder of its own.
 */
#include "platform/LHDefaults.h"
#include "platform/LHStrings.h"

#include "testmain/TestSupport.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    const char* format;
    QVariantList args;
    const char* expected;
};

class LHFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LHFormatTest, FillsInOnePass)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(LHFormat(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected));
}

// Worked cases: "%2$@ %1$@" with one, two gives "two one"; "%.1f" rounds 1.26 to "1.3"; %ld takes
// a value wider than 32 bits; "%%" gives a single percent sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHFormatTest,
    ::testing::Values(
        FormatCase{"%@ and %@", {QStringLiteral("a"), QStringLiteral("b")}, "a and b"},
        // Substituted text is never read again, whatever it holds.
        FormatCase{"%@-%@", {QStringLiteral("%@"), QStringLiteral("x")}, "%@-x"},
        FormatCase{"%1$@", {QStringLiteral("%2$@"), QStringLiteral("y")}, "%2$@"},
        FormatCase{"%2$@ %1$@", {QStringLiteral("one"), QStringLiteral("two")}, "two one"},
        FormatCase{"port %ld of %lu, %d", {8080, 3u, -2}, "port 8080 of 3, -2"},
        FormatCase{"100%% %@", {QStringLiteral("done")}, "100% done"},
        FormatCase{"%.1f h", {1.26}, "1.3 h"},
        FormatCase{"vhost:%ld", {qint64(9000000000LL)}, "vhost:9000000000"},
        // Missing arguments leave nothing; unknown conversions stay as written; a lone % at the end stays.
        FormatCase{"[%@]", {}, "[]"},
        FormatCase{"%x %", {QStringLiteral("a")}, "%x %"}));

TEST(LHLocalized, GivesEnglishTextOrTheKey)
{
    // With no language default and the tables reloaded, the built-in English table is the one in
    // use.
    LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
    LHResetStringTables();
    EXPECT_EQ(LHLocalized(QStringLiteral("msg.done")), QStringLiteral("Done."));
    EXPECT_EQ(LHLocalized(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
}

TEST(LHLocalized, FallsBackToEnglishForALanguageWithoutTable)
{
    LHDefaults::standard().setValue(QStringLiteral("AppleLanguages"), QVariantList{QStringLiteral("xx-YY")});
    LHResetStringTables();
    EXPECT_EQ(LHInterfaceLanguage(), QStringLiteral("en")) << "not one of the fifteen, and the test system speaks English";
    EXPECT_EQ(LHLocalized(QStringLiteral("msg.done")), QStringLiteral("Done."));
    LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
    LHResetStringTables();
}

struct LanguageCase {
    const char* name;
    const char* preferred;
    const char* code;  // null: no language of the table
};

class LHLanguageCodeTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LHLanguageCodeTest, FirstCodeThatIsAPrefixWins)
{
    const LanguageCase& c = GetParam();
    // The codes are tried in order and the first that is a prefix of the preferred tag wins, so
    // "zh-Hant-TW" gives "zh-Hant". "pt-PT" and a bare "zh" match no code and give a null string,
    // which the test tells apart from an empty one.
    const QString code = LHLanguageCodeWithPrefixOf(QString::fromUtf8(c.preferred));
    if (c.code)
        EXPECT_EQ(code, QString::fromUtf8(c.code));
    else
        EXPECT_TRUE(code.isNull()) << code.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHLanguageCodeTest,
    ::testing::Values(LanguageCase{"BritishEnglish", "en-GB", "en"}, LanguageCase{"Italian", "it", "it"},
                      LanguageCase{"TraditionalChineseTaiwan", "zh-Hant-TW", "zh-Hant"},
                      LanguageCase{"SimplifiedChinese", "zh-Hans-CN", "zh-Hans"},
                      LanguageCase{"BrazilianPortuguese", "pt-BR", "pt-BR"},
                      LanguageCase{"EuropeanPortuguese", "pt-PT", nullptr}, LanguageCase{"BareChinese", "zh", nullptr},
                      LanguageCase{"UrduPakistan", "ur-PK", "ur"}, LanguageCase{"Empty", "", nullptr}),
    LHCaseName());

TEST(LHLanguages, FifteenDistinctCodesEachWithItsNativeName)
{
    const QList<LHLanguage>& languages = LHLanguages();
    ASSERT_EQ(languages.size(), 15);
    // English comes first and Urdu last. "pt" alone has no native name; the Portuguese code the
    // prefix test matches is "pt-BR".
    EXPECT_EQ(languages.first().code, QStringLiteral("en"));
    EXPECT_EQ(languages.last().code, QStringLiteral("ur"));
    QSet<QString> codes;
    for (const LHLanguage& language : languages) {
        codes.insert(language.code);
        EXPECT_FALSE(language.nativeName.isEmpty());
    }
    EXPECT_EQ(codes.size(), 15);
    EXPECT_EQ(LHLanguageNativeName(QStringLiteral("ja")), QString::fromUtf8("日本語"));
    EXPECT_EQ(LHLanguageNativeName(QStringLiteral("ur")), QString::fromUtf8("اردو"));
    EXPECT_TRUE(LHLanguageNativeName(QStringLiteral("pt")).isNull());
}

// A language's table with English behind it, chosen through "AppleLanguages" when the tables load.
class LHLanguageTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // English has keys a and b, Italian only a, so b shows the English fallback and an unknown
        // key c shows the key itself.
        ASSERT_TRUE(LHTestSupport::writeFile(m_folder.filePath(QStringLiteral("en.json")),
                                             R"({"a": "English a", "b": "English b %@"})"));
        ASSERT_TRUE(LHTestSupport::writeFile(m_folder.filePath(QStringLiteral("it.json")), R"({"a": "Italiano a"})"));
        LHSetStringTablesFolderForTesting(m_folder.path());
    }
    void TearDown() override
    {
        LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
        LHSetStringTablesFolderForTesting(QString());
    }
    static void choose(const char* language)
    {
        LHDefaults::standard().setValue(QStringLiteral("AppleLanguages"), QVariantList{QString::fromUtf8(language)});
    }

    QTemporaryDir m_folder;
};

TEST_F(LHLanguageTablesTest, MissingKeysFallBackToEnglishThenToTheKey)
{
    // "it-IT" is not a code of its own; the prefix rule picks "it".
    choose("it-IT");
    LHResetStringTables();
    EXPECT_EQ(LHInterfaceLanguage(), QStringLiteral("it"));
    EXPECT_EQ(LHLocalized(QStringLiteral("a")), QStringLiteral("Italiano a"));
    // Key b is missing from Italian, so the English text is formatted: %@ with x gives "English b
    // x".
    EXPECT_EQ(LHLocalizedFormat(QStringLiteral("b"), {QStringLiteral("x")}), QStringLiteral("English b x"));
    EXPECT_EQ(LHLocalized(QStringLiteral("c")), QStringLiteral("c"));
    EXPECT_FALSE(LHInterfaceIsRightToLeft());
}

TEST_F(LHLanguageTablesTest, AChosenLanguageTakesEffectOnlyWhenTheTablesLoadAgain)
{
    LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
    LHResetStringTables();
    EXPECT_EQ(LHLocalized(QStringLiteral("a")), QStringLiteral("English a"));
    // What the setup wizard writes: the running interface keeps its language until the next launch.
    choose("it");
    // Writing the default alone leaves the loaded tables as they were; only the reload on the next
    // line switches them.
    EXPECT_EQ(LHLocalized(QStringLiteral("a")), QStringLiteral("English a"));
    LHResetStringTables();
    EXPECT_EQ(LHLocalized(QStringLiteral("a")), QStringLiteral("Italiano a"));
}

TEST_F(LHLanguageTablesTest, UrduRunsRightToLeftWithEnglishTextsWhereItHasNone)
{
    // The folder has no ur.json, yet Urdu is chosen: the right-to-left layout follows the
    // language, while every text comes from English.
    choose("ur");
    LHResetStringTables();
    EXPECT_TRUE(LHInterfaceIsRightToLeft());
    EXPECT_EQ(LHLocalized(QStringLiteral("a")), QStringLiteral("English a"));
}

}  // namespace
