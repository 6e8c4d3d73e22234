#include "foundation/LHPaths.h"
#include "stack/apache/LHExposure.h"
#include "stack/apache/LHLogicalLines.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using LHTestSupport::writeFile;

namespace {

const QString kBom = QString(QChar(0xFEFF));

struct ScopeCase {
    const char* name;
    QStringList texts;
    int scope;
};

class LHExposureScope : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(LHExposureScope, NamesTheScope)
{
    EXPECT_EQ(LHExposure::scopeOfConfigurations(GetParam().texts), GetParam().scope);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHExposureScope,
    ::testing::Values(
        ScopeCase{"AllLoopback", {"Listen 127.0.0.1:80\nListen 127.0.0.1:8080\n", "", ""}, 1},
        ScopeCase{"LoopbackAndBare", {"Listen 127.0.0.1:80\nListen 80\n"}, 0},
        ScopeCase{"AllBareAcrossFiles", {"Listen 80\n", "Listen 443 https\n"}, 2},
        ScopeCase{"StarAddress", {"Listen *:80\n"}, 0},
        ScopeCase{"NoListen", {"ServerRoot /x\n", ""}, 0},
        ScopeCase{"NoFiles", {}, 0},
        ScopeCase{"LocalhostIsLoopback", {"Listen localhost:80\nListen 127.0.0.1:81\n"}, 1},
        ScopeCase{"UpperCaseLocalhostIsAnotherAddress", {"Listen LOCALHOST:80\n"}, 0},
        ScopeCase{"IPv6LoopbackIsAnotherAddress", {"Listen [::1]:80\n"}, 0},
        ScopeCase{"CommentedListenDoesNotCount", {"Listen 80\n# Listen 127.0.0.1:81\n  #Listen 0.0.0.0:82\n"}, 2},
        ScopeCase{"HiddenListenIsNotSeen", {"Listen 80\n" + kBom + "Listen 127.0.0.1:81\n"}, 2},
        ScopeCase{"ContinuedListen", {"Listen \\\n  127.0.0.1:80\n"}, 1},
        ScopeCase{"CrLf", {"Listen 80\r\nListen 81\r\n"}, 2},
        ScopeCase{"VariableMakesItUnreadable", {"Listen 80\n", "Define P 81\nListen ${P}\n"}, 4},
        ScopeCase{"MacroUseMakesItUnreadable", {"Listen 80\n\tuse VHost demo 81\n"}, 4},
        ScopeCase{"VariableInACommentIsFine", {"Listen 80\n# see ${APACHE_LOG_DIR}\n#Use VHost\n"}, 2},
        ScopeCase{"UserIsNotUse", {"Listen 80\nUser daemon\nUseCanonicalName Off\n"}, 2},
        ScopeCase{"FormFeedMakesItUnreadable", {"Listen 80\n", "\f"}, 4},
        ScopeCase{"OtherAddressAnswersBeforeALaterUnreadableText", {"Listen *:80\n", "\x01"}, 0}),
    LHCaseName());

struct RewriteCase {
    const char* name;
    QString text;
    int scope;
    std::optional<QString> after;
};

class LHExposureRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(LHExposureRewrite, Rewrites)
{
    const RewriteCase& c = GetParam();
    const std::optional<QString> after = LHExposure::rewrite(c.text, c.scope);
    ASSERT_EQ(after.has_value(), c.after.has_value()) << (after ? after->toStdString() : std::string("none"));
    if (after) {
        EXPECT_EQ(*after, *c.after);
        // Rewriting again changes nothing, and the result has the scope asked for.
        EXPECT_FALSE(LHExposure::rewrite(*after, c.scope));
        EXPECT_EQ(LHExposure::scopeOfConfigurations({*after}), c.scope);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHExposureRewrite,
    ::testing::Values(
        RewriteCase{"BareToLoopback", "Listen 8080\n", 1, QStringLiteral("Listen 127.0.0.1:8080\n")},
        RewriteCase{"LocalhostToLoopback", "Listen localhost:8080\n", 1, QStringLiteral("Listen 127.0.0.1:8080\n")},
        RewriteCase{"IPv6ToLoopback", "Listen [::1]:8080\n", 1, QStringLiteral("Listen 127.0.0.1:8080\n")},
        RewriteCase{"LoopbackToBareKeepsIndentProtocolAndLineEnd", "ServerRoot /x\r\n  \tlisten 127.0.0.1:8443 https\r\nX",
                    2, QStringLiteral("ServerRoot /x\r\n  \tListen 8443 https\r\nX")},
        RewriteCase{"AlreadyLoopback", "Listen 127.0.0.1:80\nListen 127.0.0.1:81", 1, std::nullopt},
        RewriteCase{"AlreadyBareOverTwoLinesStays", "Listen \\\n 80\n", 2, std::nullopt},
        RewriteCase{"ContinuedBecomesOneLine", "A\nListen \\\n  80 \\\n  http\nB\n", 1,
                    QStringLiteral("A\nListen 127.0.0.1:80   http\nB\n")},
        RewriteCase{"ContinuedOntoTheLastEmptyLine", "A\nListen 80 \\\n", 1, QStringLiteral("A\nListen 127.0.0.1:80\n")},
        RewriteCase{"ContinuedOntoTheLastEmptyLineCrLf", "Listen 80 \\\r\n", 1,
                    QStringLiteral("Listen 127.0.0.1:80\r\n")},
        RewriteCase{"CommentsAndOtherDirectivesStay", "# Listen 80\nListenBacklog 5\nListen 80\n", 1,
                    QStringLiteral("# Listen 80\nListenBacklog 5\nListen 127.0.0.1:80\n")},
        RewriteCase{"MissingFinalNewlineStaysMissing", "Listen 80", 1, QStringLiteral("Listen 127.0.0.1:80")},
        RewriteCase{"ScopeZeroIsNotApplied", "Listen 80\n", 0, std::nullopt},
        RewriteCase{"ScopeThreeIsNotApplied", "Listen 80\n", 3, std::nullopt},
        RewriteCase{"ScopeFourIsNotApplied", "Listen 80\n", 4, std::nullopt},
        RewriteCase{"OpaqueTextIsNeverRewritten", "Listen 80\nListen ${PORT}\n", 1, std::nullopt},
        RewriteCase{"StrayControlIsNeverRewritten", "Listen 80\n\f", 1, std::nullopt}),
    LHCaseName());

TEST(LHExposure, ListenOfDescribesTheLayout)
{
    const QStringList lines{"\t Listen  127.0.0.1:80\thttps  \\\r", "\r", "Listen 81 \\", ""};
    const QList<LHLogicalLine> logical = LHLogicalLines(lines);
    ASSERT_EQ(logical.size(), 2);
    const std::optional<LHListenLine> a = LHListenOf(logical[0], lines);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (LHListenLine{"\t ", "127.0.0.1:80", "\thttps", true, false}));
    const std::optional<LHListenLine> b = LHListenOf(logical[1], lines);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (LHListenLine{"", "81", "", false, true}));
    const QStringList bare{"Listen", "Listen \t"};
    for (const LHLogicalLine& line : LHLogicalLines(bare))
        EXPECT_FALSE(LHListenOf(line, bare));
}

TEST(LHExposure, ListenLinesAndNewDirectives)
{
    EXPECT_EQ(LHExposure::listenLinesIn(QStringLiteral("Listen 80\nListen [::1]:8080 http\nListen host:81\n")),
              (QList<QPair<QString, QString>>{{"", "80"}, {"[::1]", "8080"}, {"host", "81"}}));
    EXPECT_EQ(LHExposure::listenDirectiveForPort(4001, 2), QStringLiteral("Listen 4001"));
    for (int scope : {0, 1, 3, 4})
        EXPECT_EQ(LHExposure::listenDirectiveForPort(4001, scope), QStringLiteral("Listen 127.0.0.1:4001"));
    EXPECT_EQ(LHExposure::nameForScope(-1), QStringLiteral(""));
    EXPECT_EQ(LHExposure::nameForScope(5), QStringLiteral(""));
    EXPECT_EQ(LHExposure::nameForScope(1), QStringLiteral("This computer only"));
}

class LHExposureFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path() + QStringLiteral("/stack");
        QDir().mkpath(m_root + QStringLiteral("/etc/extra"));
        LHPaths::setRootCandidatesForTesting({m_root});
    }
    void TearDown() override { LHPaths::setRootCandidatesForTesting({}); }
    QString path(const char* relative) { return m_root + QStringLiteral("/etc/") + QString::fromUtf8(relative); }

    QTemporaryDir m_dir;
    QString m_root;
};

TEST_F(LHExposureFiles, ReadsTheFilesThatExist)
{
    ASSERT_TRUE(writeFile(path("httpd.conf"), "Listen 127.0.0.1:80\nListen 127.0.0.1:8080\n"));
    ASSERT_TRUE(writeFile(path("extra/httpd-vhosts.conf"), "Listen 127.0.0.1:8081\r\nListen 127.0.0.1:8080\r\n"));
    EXPECT_EQ(LHExposure::configurationFiles(),
              (QStringList{path("httpd.conf"), path("extra/httpd-ssl.conf"), path("extra/httpd-vhosts.conf")}));
    QString name = QStringLiteral("stale");
    EXPECT_EQ(LHExposure::currentScope(&name), 1);
    EXPECT_TRUE(name.isNull());
    EXPECT_EQ(LHExposure::currentScope(), 1);
    EXPECT_TRUE(LHExposure::unreadableConfigurationFile().isNull());
    EXPECT_EQ(LHExposure::listenedPorts(), (QList<int>{80, 8080, 8081}));
    const auto read = LHExposure::readConfigurations(nullptr, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2);

    ASSERT_TRUE(writeFile(path("extra/httpd-ssl.conf"), "Listen 443\n"));
    EXPECT_EQ(LHExposure::currentScope(), 0);
}

TEST_F(LHExposureFiles, UnreadableFilesGiveScopeFour)
{
    ASSERT_TRUE(writeFile(path("httpd.conf"), "Listen 80\n"));
    ASSERT_TRUE(writeFile(path("extra/httpd-ssl.conf"), "Listen 443\n# \xff\n"));
    ASSERT_TRUE(writeFile(path("extra/httpd-vhosts.conf"), "Listen 8080\n\f\n"));
    QString name;
    EXPECT_EQ(LHExposure::currentScope(&name), 4);
    EXPECT_EQ(name, QStringLiteral("httpd-ssl.conf"));
    QString unreadable;
    bool notOpened = true;
    EXPECT_FALSE(LHExposure::readConfigurations(&unreadable, &notOpened));
    EXPECT_EQ(unreadable, path("extra/httpd-ssl.conf"));
    EXPECT_FALSE(notOpened);
    // Ports still come from the files that read as text.
    EXPECT_EQ(LHExposure::listenedPorts(), (QList<int>{80, 8080}));

    ASSERT_TRUE(QFile::remove(path("extra/httpd-ssl.conf")));
    EXPECT_EQ(LHExposure::currentScope(&name), 4);
    EXPECT_EQ(name, QStringLiteral("httpd-vhosts.conf"));
    EXPECT_EQ(LHExposure::unreadableConfigurationFile(), QStringLiteral("httpd-vhosts.conf"));

    // A folder where the file should be cannot even be opened.
    ASSERT_TRUE(QFile::remove(path("extra/httpd-vhosts.conf")));
    ASSERT_TRUE(QDir().mkpath(path("extra/httpd-vhosts.conf")));
    EXPECT_FALSE(LHExposure::readConfigurations(&unreadable, &notOpened));
    EXPECT_EQ(unreadable, path("extra/httpd-vhosts.conf"));
    EXPECT_TRUE(notOpened);
}

}  // namespace
