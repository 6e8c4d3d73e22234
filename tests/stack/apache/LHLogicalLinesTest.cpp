#include "stack/apache/LHLogicalLines.h"
#include "testmain/TestSupport.h"

#include <gtest/gtest.h>

namespace {

struct Expected {
    QString text;
    qsizetype first;
    qsizetype last;
    int kind;
};

struct JoinCase {
    const char* name;
    QStringList physical;
    QList<Expected> logical;
};

class LHLogicalLinesJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(LHLogicalLinesJoin, JoinsAndClassifies)
{
    const JoinCase& c = GetParam();
    const QList<LHLogicalLine> lines = LHLogicalLines(c.physical);
    ASSERT_EQ(lines.size(), c.logical.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].text, c.logical[i].text);
        EXPECT_EQ(lines[i].first, c.logical[i].first);
        EXPECT_EQ(lines[i].last, c.logical[i].last);
        EXPECT_EQ(lines[i].kind, c.logical[i].kind);
    }
}

const QString kBom = QString(QChar(0xFEFF));
const QString kNbsp = QString(QChar(0x00A0));

INSTANTIATE_TEST_SUITE_P(
    Cases, LHLogicalLinesJoin,
    ::testing::Values(
        JoinCase{"Empty", {}, {}},
        JoinCase{"SingleListen", {"Listen 80"}, {{"Listen 80", 0, 0, 2}}},
        JoinCase{"ListenUpperCaseWithTab", {"LISTEN\t8080"}, {{"LISTEN\t8080", 0, 0, 2}}},
        JoinCase{"BareListenWord", {"Listen"}, {{"Listen", 0, 0, 2}}},
        JoinCase{"ListenPrefixOfLongerWord", {"Listening 80"}, {{"Listening 80", 0, 0, 0}}},
        JoinCase{"ContinuedListen", {"Listen \\", "8080"}, {{"Listen 8080", 0, 1, 2}}},
        JoinCase{"ContinuedListenCrLf", {"Listen \\\r", "8080\r"}, {{"Listen 8080\r", 0, 1, 2}}},
        JoinCase{"ThreeLinesKeepLeadingBlanksOfNextLine",
                 {"<VirtualHost \\", "   *:8080 \\", "  >", "x"},
                 {{"<VirtualHost    *:8080   >", 0, 2, 3}, {"x", 3, 3, 0}}},
        JoinCase{"LastLineBackslashStays", {"Listen 80", "ServerName a\\"},
                 {{"Listen 80", 0, 0, 2}, {"ServerName a\\", 1, 1, 0}}},
        JoinCase{"BackslashFollowedBySpaceDoesNotContinue", {"Listen 80\\ ", "x"},
                 {{"Listen 80\\ ", 0, 0, 2}, {"x", 1, 1, 0}}},
        JoinCase{"BackslashBeforeDoubleReturnDoesNotContinue", {"Listen 80\\\r\r", "x"},
                 {{"Listen 80\\\r\r", 0, 0, 2}, {"x", 1, 1, 0}}},
        JoinCase{"BlanksAndComments", {"   # comment", "", " \t ", "\t\r"},
                 {{"   # comment", 0, 0, 1}, {"", 1, 1, 1}, {" \t ", 2, 2, 1}, {"\t\r", 3, 3, 1}}},
        JoinCase{"CommentedListenIsAComment", {"#Listen 80"}, {{"#Listen 80", 0, 0, 1}}},
        JoinCase{"VirtualHostTags",
                 {"<VirtualHost *:8080>", "<virtualhost>", "<virtualhost", "<VirtualHostX *:80>",
                  "</VirtualHost>", "<VirtualHost\t[::1]:80>"},
                 {{"<VirtualHost *:8080>", 0, 0, 3},
                  {"<virtualhost>", 1, 1, 3},
                  {"<virtualhost", 2, 2, 3},
                  {"<VirtualHostX *:80>", 3, 3, 0},
                  {"</VirtualHost>", 4, 4, 4},
                  {"<VirtualHost\t[::1]:80>", 5, 5, 3}}},
        JoinCase{"IfSections",
                 {"<IfModule ssl_module>", "</IfModule>", "<IfDefine SSL>", "</IfDefine>", "<If \"true\">",
                  "</If>"},
                 {{"<IfModule ssl_module>", 0, 0, 5},
                  {"</IfModule>", 1, 1, 6},
                  {"<IfDefine SSL>", 2, 2, 5},
                  {"</IfDefine>", 3, 3, 6},
                  {"<If \"true\">", 4, 4, 5},
                  {"</If>", 5, 5, 6}}},
        JoinCase{"HiddenBehindByteOrderMark",
                 {kBom + "Listen 80", kBom + "<VirtualHost *:80>", kNbsp + "</VirtualHost>"},
                 {{kBom + "Listen 80", 0, 0, 7},
                  {kBom + "<VirtualHost *:80>", 1, 1, 7},
                  {kNbsp + "</VirtualHost>", 2, 2, 7}}},
        JoinCase{"NonAsciiThenSpaceIsNotHidden", {kNbsp + " Listen 80"}, {{kNbsp + " Listen 80", 0, 0, 0}}},
        JoinCase{"FileEndingWithNewline", {"Listen 80", "Listen 81", ""},
                 {{"Listen 80", 0, 0, 2}, {"Listen 81", 1, 1, 2}, {"", 2, 2, 1}}},
        JoinCase{"ContinuationOntoEmptyLastLine", {"Listen 80 \\", ""}, {{"Listen 80 ", 0, 1, 2}}}),
    LHCaseName());

TEST(LHLogicalLines, EveryPhysicalLineBelongsToExactlyOneLogicalLine)
{
    const QStringList physical{"a \\", "b \\", "c", "", "d\\", "e\\\r", "f\r", "g\\"};
    const QList<LHLogicalLine> lines = LHLogicalLines(physical);
    qsizetype next = 0;
    for (const LHLogicalLine& line : lines) {
        EXPECT_EQ(line.first, next);
        EXPECT_LE(line.first, line.last);
        next = line.last + 1;
    }
    EXPECT_EQ(next, physical.size());
}

struct TrimCase {
    const char* name;
    QString in;
    QString out;
};

class LHCloseTrimTable : public ::testing::TestWithParam<TrimCase> {};

TEST_P(LHCloseTrimTable, Trims)
{
    EXPECT_EQ(LHCloseTrim(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, LHCloseTrimTable,
                         ::testing::Values(TrimCase{"Blanks", " \tListen 80\t ", "Listen 80"},
                                           TrimCase{"ReturnsAndBlanksAtTheEnd", "Listen 80 \r \r", "Listen 80"},
                                           TrimCase{"ReturnInTheMiddleStays", "a\rb", "a\rb"},
                                           TrimCase{"OtherWhiteSpaceStays", kNbsp + "a\f", kNbsp + "a\f"},
                                           TrimCase{"OnlyBlanks", " \t\r", ""}),
                         LHCaseName());

TEST(LHLogicalLines, BlanksAreExactlySpaceAndTab)
{
    EXPECT_EQ(LHCloseBlanks(), (QSet<QChar>{QLatin1Char(' '), QLatin1Char('\t')}));
    EXPECT_EQ(&LHCloseBlanks(), &LHCloseBlanks());
}

}  // namespace
