#include "platform/LHDefaults.h"
#include "platform/LHStrings.h"

#include "testmain/TestSupport.h"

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
    LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
    LHResetStringTables();
    EXPECT_EQ(LHLocalized(QStringLiteral("msg.done")), QStringLiteral("Done."));
    EXPECT_EQ(LHLocalized(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
}

TEST(LHLocalized, FallsBackToEnglishForALanguageWithoutTable)
{
    LHDefaults::standard().setValue(QStringLiteral("AppleLanguages"), QVariantList{QStringLiteral("xx-YY")});
    LHResetStringTables();
    EXPECT_EQ(LHInterfaceLanguage(), QStringLiteral("xx"));
    EXPECT_EQ(LHLocalized(QStringLiteral("msg.done")), QStringLiteral("Done."));
    LHDefaults::standard().remove(QStringLiteral("AppleLanguages"));
    LHResetStringTables();
}

}  // namespace
