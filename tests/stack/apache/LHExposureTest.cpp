/*
 * Checks how LHExposure judges and changes the reach of Apache's Listen directives: the scope a
 * set of configuration texts gives, a rewrite of one text or of the stack's three files to the
 * loopback address (scope 1) or to every address (scope 2), and the reading of Listen lines, ports
 * and line continuations as Apache reads them. Most tests are parameterized tables whose
 * expectations are first checked against LHExposure alone and then, where LHApacheCheck finds an
 * Apache to run, against Apache's own reading of the same texts, skipping that part otherwise. The
 * file tests run under a fixture that points LHPaths at a stack root in a temporary folder, so
 * configurationFiles, currentScope and readConfigurations see only files the test writes there. A
 * last table checks that a leading byte-order mark survives this rewrite and two LHVirtualHost
 * edits.
 */
#include "foundation/LHApachePort.h"
#include "foundation/LHPaths.h"
#include "stack/apache/LHExposure.h"
#include "stack/apache/LHLogicalLines.h"
#include "stack/apache/LHVirtualHost.h"
#include "platform/LHStrings.h"
#include "testmain/LHApacheCheck.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using LHTestSupport::writeFile;

namespace {

// The byte-order mark U+FEFF as a single character. HiddenListenIsNotSeen puts it at the start of
// a line, so that line does not begin with the Listen name and its loopback listener does not
// count, leaving the scope at 2.
const QString kBom = QString(QChar(0xFEFF));

// The port of a Listen argument as Apache reads it, after its last ":".
std::optional<int> portOf(const QString& argument)
{
    // With no colon, lastIndexOf gives -1 and mid(0) passes the whole argument, so "8080" reads as
    // 8080; "[::1]:8080" is cut at its last colon, past the colons inside the brackets.
    return LHApachePort(QStringView(argument).mid(argument.lastIndexOf(QLatin1Char(':')) + 1));
}

// Whenever Apache reads a text, it reads the rewrite's text too (each as the body of a main file),
// and listens there on the same ports: on 127.0.0.1 for scope 1, on every address for scope 2.
// Without Apache the test says it skipped this check (called last, after the test's own checks).
void expectApacheReadsTheRewrite(const QString& before, const QString& after, int scope)
{
    // GTEST_SKIP here returns only from this helper while marking the test skipped, which is why
    // callers put this helper after all of their own checks.
    if (const QString why = LHApacheCheck::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << "Apache's reading of the rewrite not checked: " << why.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString main = dir.filePath(QStringLiteral("httpd.conf"));
    // Both readings get the same preamble, so only the body differs between before and after.
    ASSERT_TRUE(writeFile(main, (LHApacheCheck::preamble() + before).toUtf8()));
    QString error;
    const std::optional<QStringList> listenedBefore = LHApacheCheck::listenArguments(dir.path(), main, &error);
    // A nullopt means Apache refused the text; the error text is not used for the before reading.
    if (!listenedBefore)
        return;  // Apache refuses the text itself: nothing the rewrite must keep readable
    ASSERT_TRUE(writeFile(main, (LHApacheCheck::preamble() + after).toUtf8()));
    const std::optional<QStringList> listenedAfter = LHApacheCheck::listenArguments(dir.path(), main, &error);
    // Once Apache reads the original text, it must also read the rewrite, and the message shows
    // the rewritten text.
    ASSERT_TRUE(listenedAfter) << error.toStdString() << "\n" << after.toStdString();
    QSet<int> portsBefore;
    // Ports are compared as sets of values, so order, repeats the rewrite removed and leading
    // zeros do not matter; an argument whose port LHApachePort rejects counts as -1 on both sides.
    for (const QString& argument : *listenedBefore)
        portsBefore.insert(portOf(argument).value_or(-1));
    QSet<int> portsAfter;
    for (const QString& argument : *listenedAfter) {
        portsAfter.insert(portOf(argument).value_or(-1));
        const qsizetype colon = argument.lastIndexOf(QLatin1Char(':'));
        if (scope == LHExposure::ThisMac)
            EXPECT_EQ(argument.left(colon), QStringLiteral("127.0.0.1")) << argument.toStdString();
        else
            EXPECT_EQ(colon, -1) << argument.toStdString();
    }
    EXPECT_EQ(portsAfter, portsBefore);
}

// One scope judgement: texts are the contents of several files judged together, scope the number
// scopeOfConfigurations must give.
struct ScopeCase {
    const char* name;
    QStringList texts;
    int scope;
};

class LHExposureScope : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(LHExposureScope, NamesTheScope)
{
    // The whole list goes in at once, so a listener in one file and another in a second file
    // decide the scope together.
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
        ScopeCase{"QuotedLoopback", {"Listen \"127.0.0.1:80\"\nListen 'localhost:81' http\n"}, 1},
        ScopeCase{"VariableMakesItUnreadable", {"Listen 80\n", "Define P 81\nListen ${P}\n"}, 4},
        ScopeCase{"MacroUseMakesItUnreadable", {"Listen 80\n\tuse VHost demo 81\n"}, 4},
        ScopeCase{"VariableInACommentIsFine", {"Listen 80\n# see ${APACHE_LOG_DIR}\n#Use VHost\n"}, 2},
        ScopeCase{"UserIsNotUse", {"Listen 80\nUser daemon\nUseCanonicalName Off\n"}, 2},
        ScopeCase{"FormFeedMakesItUnreadable", {"Listen 80\n", "\f"}, 4},
        ScopeCase{"OtherAddressAnswersBeforeALaterUnreadableText", {"Listen *:80\n", "\x01"}, 0}),
    LHCaseName());

// One rewrite of a single text; after is the exact text expected, or std::nullopt when rewrite
// must report nothing to change.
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
    // rewrite returns std::nullopt, not an equal text, when nothing changes, so has_value says
    // whether any line was touched.
    const std::optional<QString> after = LHExposure::rewrite(c.text, c.scope);
    ASSERT_EQ(after.has_value(), c.after.has_value()) << (after ? after->toStdString() : std::string("none"));
    if (after) {
        EXPECT_EQ(*after, *c.after);
        // Rewriting again changes nothing, and the result has the scope asked for.
        EXPECT_FALSE(LHExposure::rewrite(*after, c.scope));
        EXPECT_EQ(LHExposure::scopeOfConfigurations({*after}), c.scope);
        // Apache must also read the rewrite and listen on the same ports at the requested kind of
        // address.
        expectApacheReadsTheRewrite(c.text, *after, c.scope);
    }
}

// Only scopes 1 and 2 are applied. A continued line is joined into one: in ContinuedBecomesOneLine
// the backslashes and newlines go while the blank after 80 and the two-blank indent of http stay,
// giving three blanks. A port text keeps its spelling: 4294967376 is read as 80 by Apache but is
// written back as it stands.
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
        // The blank before the backslash follows the address and stays.
        RewriteCase{"ContinuedOntoTheLastEmptyLine", "A\nListen 80 \\\n", 1, QStringLiteral("A\nListen 127.0.0.1:80 \n")},
        RewriteCase{"ContinuedOntoTheLastEmptyLineCrLf", "Listen 80 \\\r\n", 1,
                    QStringLiteral("Listen 127.0.0.1:80 \r\n")},
        RewriteCase{"CommentsAndOtherDirectivesStay", "# Listen 80\nListenBacklog 5\nListen 80\n", 1,
                    QStringLiteral("# Listen 80\nListenBacklog 5\nListen 127.0.0.1:80\n")},
        RewriteCase{"MissingFinalNewlineStaysMissing", "Listen 80", 1, QStringLiteral("Listen 127.0.0.1:80")},
        RewriteCase{"ScopeZeroIsNotApplied", "Listen 80\n", 0, std::nullopt},
        RewriteCase{"ScopeThreeIsNotApplied", "Listen 80\n", 3, std::nullopt},
        RewriteCase{"ScopeFourIsNotApplied", "Listen 80\n", 4, std::nullopt},
        // A listener without a port is Apache's to refuse; the rewrite makes no other line of it.
        RewriteCase{"NoPortIsLeftAsItIs", "Listen :\nListen [::1]:\nListen 127.0.0.1:\n", 2, std::nullopt},
        // Port texts as Apache reads them: leading zeros, and a long text read as its low 32 bits.
        RewriteCase{"LeadingZeros", "Listen 0000008080\nListen [::1]:0000008081\n", 1,
                    QStringLiteral("Listen 127.0.0.1:0000008080\nListen 127.0.0.1:0000008081\n")},
        RewriteCase{"LeadingZerosToNetwork", "Listen 127.0.0.1:0000008080\n", 2, QStringLiteral("Listen 0000008080\n")},
        RewriteCase{"LongPortText", "Listen 4294967376\n", 1, QStringLiteral("Listen 127.0.0.1:4294967376\n")},
        RewriteCase{"HighestPort", "Listen 65535\n", 1, QStringLiteral("Listen 127.0.0.1:65535\n")},
        // Apache refuses these ports: the lines are not the rewrite's to change.
        RewriteCase{"RefusedPortsStay", "Listen 65536\nListen 0\nListen +80\nListen 4294967296\nListen 80abc\n", 1,
                    std::nullopt},
        // Apache reads a quoted argument without its quotes; the rewrite keeps them.
        RewriteCase{"QuotedPort", "Listen \"8080\"\nListen '8081' http\n", 1,
                    QStringLiteral("Listen \"127.0.0.1:8080\"\nListen '127.0.0.1:8081' http\n")},
        RewriteCase{"QuotedAddressGluedToTheProtocol", "Listen \"127.0.0.1:8443\"https\n", 2,
                    QStringLiteral("Listen \"8443\"https\n")},
        RewriteCase{"QuotedPortWithoutItsClosingQuote", "Listen \"8080\n", 1, QStringLiteral("Listen \"127.0.0.1:8080\n")},
        // Apache trims the line before reading its words: the unclosed quote ends before the blanks
        // at the end of the line, which stay as written.
        RewriteCase{"UnclosedQuoteBeforeABlank", "Listen \"8080 \n", 1, QStringLiteral("Listen \"127.0.0.1:8080 \n")},
        RewriteCase{"UnclosedQuoteBeforeATabCrLf", "Listen \"8080\t\r\nX\r\n", 1,
                    QStringLiteral("Listen \"127.0.0.1:8080\t\r\nX\r\n")},
        RewriteCase{"UnclosedQuoteBeforeBlanksToNetwork", "Listen '127.0.0.1:8443 \t \r\n", 2,
                    QStringLiteral("Listen '8443 \t \r\n")},
        RewriteCase{"UnclosedQuoteContinuedOntoBlanks", "Listen \"8080 \\\n  \nX\n", 1,
                    QStringLiteral("Listen \"127.0.0.1:8080   \nX\n")},
        RewriteCase{"QuotedAlreadyLoopback", "Listen \"127.0.0.1:8080\"\n", 1, std::nullopt},
        // Names as Apache reads them: quoted, in any case, with a ">" at their end. The rewrite
        // writes the name plain.
        RewriteCase{"QuotedNames", "\"Listen\" 8080\n'listen' 8081\n\"LISTEN\"8082\nListen> 8083\n", 1,
                    QStringLiteral("Listen 127.0.0.1:8080\nListen 127.0.0.1:8081\nListen 127.0.0.1:8082\nListen 127.0.0.1:8083\n")},
        RewriteCase{"QuotedNameToNetwork", "  \"Listen\" \"127.0.0.1:8080\" https\r\n", 2,
                    QStringLiteral("  Listen \"8080\" https\r\n")},
        // Continuations as Apache joins them: while the joined text ends in a backslash.
        RewriteCase{"TwoBackslashesTakeTheEmptyLine", "Listen \\\\\n\n8080\n", 1, QStringLiteral("Listen 127.0.0.1:8080\n")},
        RewriteCase{"TwoBackslashesCrLf", "Listen \\\\\r\n\r\n8080\r\nX\r\n", 1,
                    QStringLiteral("Listen 127.0.0.1:8080\r\nX\r\n")},
        RewriteCase{"ThreeBackslashesTakeTwoEmptyLines", "A\nListen \\\\\\\n\n\n8080\n", 1,
                    QStringLiteral("A\nListen 127.0.0.1:8080\n")},
        RewriteCase{"OneBackslashStopsAtTheEmptyLine", "Listen 8081 \\\n\nListen 8080\n", 1,
                    QStringLiteral("Listen 127.0.0.1:8081 \nListen 127.0.0.1:8080\n")},
        RewriteCase{"CommentTakesTheNextLine", "# note \\\nListen 8080\n# more \\\\\n\nListen 8081\nListen 8082\n", 1,
                    QStringLiteral("# note \\\nListen 8080\n# more \\\\\n\nListen 8081\nListen 127.0.0.1:8082\n")},
        RewriteCase{"OpaqueTextIsNeverRewritten", "Listen 80\nListen ${PORT}\n", 1, std::nullopt},
        RewriteCase{"StrayControlIsNeverRewritten", "Listen 80\n\f", 1, std::nullopt}),
    LHCaseName());

// One rewrite that must drop a listener the result would otherwise open twice; after is the exact
// text expected.
struct RepeatCase {
    const char* name;
    QString text;
    int scope;
    QString after;
};

class LHExposureRepeat : public ::testing::TestWithParam<RepeatCase> {};

// Apache refuses two listeners on the same address and port: the rewrite never makes a second one.
TEST_P(LHExposureRepeat, LeavesOutAListenerThatIsAlreadyOpen)
{
    const RepeatCase& c = GetParam();
    // Every case here changes something, so the rewrite must return a text.
    const std::optional<QString> after = LHExposure::rewrite(c.text, c.scope);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, c.after);
    // Apache's reading of the result must also agree, ports included.
    EXPECT_FALSE(LHExposure::rewrite(*after, c.scope));
    expectApacheReadsTheRewrite(c.text, *after, c.scope);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHExposureRepeat,
    ::testing::Values(
        RepeatCase{"LoopbackAndIPv6ToNetwork", "Listen 127.0.0.1:8080\nListen [::1]:8080\n", 2, "Listen 8080\n"},
        RepeatCase{"LoopbackAndIPv6ToThisMac", "Listen 127.0.0.1:8080\nListen [::1]:8080\n", 1,
                   "Listen 127.0.0.1:8080\n"},
        RepeatCase{"UnchangedLaterRepeatGoesToo", "Listen [::1]:8080\r\nX\r\nListen 127.0.0.1:8080\r\nY\r\n", 1,
                   "Listen 127.0.0.1:8080\r\nX\r\nY\r\n"},
        RepeatCase{"ProtocolDoesNotMatter", "Listen 127.0.0.1:8443 https\nListen [::1]:8443 http\n", 2,
                   "Listen 8443 https\n"},
        RepeatCase{"SamePortValue", "Listen 8080\nListen [::1]:08080", 2, "Listen 8080"},
        RepeatCase{"SamePortValueOfALongText", "Listen 127.0.0.1:80\nListen [::1]:0000000000004294967376\n", 1,
                   "Listen 127.0.0.1:80\n"},
        RepeatCase{"SamePortQuoted", "Listen \"[::1]:8080\"\nListen 127.0.0.1:8080\n", 1, "Listen \"127.0.0.1:8080\"\n"},
        RepeatCase{"ContinuedRepeatOntoTheLastLine", "Listen 8080\nListen \\\n [::1]:8080 \\\n", 2,
                   "Listen 8080\n"},
        RepeatCase{"OtherPortsStay", "Listen [::1]:8080\nListen 8081\nListen *:8082\n", 1,
                   "Listen 127.0.0.1:8080\nListen 127.0.0.1:8081\nListen 127.0.0.1:8082\n"},
        // Sibling sections are never read together (Debian's ports.conf does this).
        RepeatCase{"SiblingSectionsKeepTheirOwn",
                   "<IfModule ssl_module>\n  Listen 443\n</IfModule>\n<IfModule mod_gnutls.c>\n  Listen [::1]:443\n</IfModule>\n",
                   1,
                   "<IfModule ssl_module>\n  Listen 127.0.0.1:443\n</IfModule>\n<IfModule mod_gnutls.c>\n  Listen "
                   "127.0.0.1:443\n</IfModule>\n"},
        RepeatCase{"InsideASectionAfterAnOpenOne", "Listen 443\n<IfModule x>\nListen [::1]:443\n</IfModule>\n", 2,
                   "Listen 443\n<IfModule x>\n</IfModule>\n"},
        // The one in the section goes, even though it comes first: the other is read without it.
        RepeatCase{"InsideASectionBeforeAnOpenOne", "<IfModule x>\nListen [::1]:443\n</IfModule>\nListen 127.0.0.1:443\n",
                   2, "<IfModule x>\n</IfModule>\nListen 443\n"}),
    LHCaseName());

// One rewrite where the text after the address matters; after is the exact text expected or
// std::nullopt when nothing changes.
struct LineEndCase {
    const char* name;
    QString text;
    int scope;
    std::optional<QString> after;
};

class LHExposureLineEnd : public ::testing::TestWithParam<LineEndCase> {};

// Whatever followed the address stays, so no line starts or stops continuing onto the next one.
TEST_P(LHExposureLineEnd, KeepsWhatFollowsTheAddress)
{
    const LineEndCase& c = GetParam();
    const std::optional<QString> after = LHExposure::rewrite(c.text, c.scope);
    ASSERT_EQ(after.has_value(), c.after.has_value()) << (after ? after->toStdString() : std::string("none"));
    if (!after)
        return;
    EXPECT_EQ(*after, *c.after);
    // Both texts are split on LF and joined into logical lines; equal counts show that no line
    // began or stopped continuing onto the next one.
    EXPECT_EQ(LHLogicalLines(after->split(QLatin1Char('\n'))).size(), LHLogicalLines(c.text.split(QLatin1Char('\n'))).size());
}

// A backslash followed by a blank or a tab does not continue the line, so it stays as the protocol
// word and its blank stays after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHExposureLineEnd,
    ::testing::Values(
        // "\" as the protocol word, kept from continuing by the blank after it.
        LineEndCase{"BlankAfterBackslash", "Listen 8080 \\ \nServerName a\n", 1,
                    QStringLiteral("Listen 127.0.0.1:8080 \\ \nServerName a\n")},
        LineEndCase{"TabAfterBackslashCrLf", "Listen 127.0.0.1:8080 \\\t\r\nServerName a\r\n", 2,
                    QStringLiteral("Listen 8080 \\\t\r\nServerName a\r\n")},
        LineEndCase{"TrailingBlanksAfterTheProtocol", "  Listen 8443 https \t \nX", 1,
                    QStringLiteral("  Listen 127.0.0.1:8443 https \t \nX")},
        LineEndCase{"TrailingBlanksAfterThePort", "Listen [::1]:80  \n", 2, QStringLiteral("Listen 80  \n")},
        // Apache refuses "8080\" as a port: the line is left as it is, blank included.
        LineEndCase{"BackslashGluedToThePort", "Listen 8080\\ \nServerName a\nListen 81\n", 1,
                    QStringLiteral("Listen 8080\\ \nServerName a\nListen 127.0.0.1:81\n")}),
    LHCaseName());

// One reading of Listen lines: listeners is what listenLinesIn must find, and apacheRefuses says
// whether Apache refuses the whole text instead.
struct ListenersCase {
    const char* name;
    QString text;
    QStringList listeners;  // the first arguments read, in order
    bool apacheRefuses;     // else Apache reads exactly these listeners
};

class LHExposureListeners : public ::testing::TestWithParam<ListenersCase> {};

// The reader finds the Listen directives Apache finds: names quoted or not, lines joined as Apache
// joins them. Each case is put to Apache as well.
TEST_P(LHExposureListeners, ReadsTheListenersApacheReads)
{
    const ListenersCase& c = GetParam();
    QStringList read;
    // An empty address means a bare port; otherwise both parts are joined back with ":", so quoted
    // arguments show without their quotes, as Apache reports them.
    for (const auto& [address, port] : LHExposure::listenLinesIn(c.text))
        read.append(address.isEmpty() ? port : address + QLatin1Char(':') + port);
    // The reader's list is checked first, without Apache, so it holds even where Apache refuses
    // the text.
    EXPECT_EQ(read, c.listeners);

    const QString why = LHApacheCheck::unavailableReason();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString main = dir.filePath(QStringLiteral("httpd.conf"));
    ASSERT_TRUE(writeFile(main, (LHApacheCheck::preamble() + c.text).toUtf8()));
    QString error;
    const std::optional<QStringList> apache = LHApacheCheck::listenArguments(dir.path(), main, &error);
    // When Apache refuses, only that is checked; the reader's list in such cases is what it finds
    // on the other lines, for example {"8081"}.
    if (c.apacheRefuses) {
        EXPECT_FALSE(apache) << "Apache reads " << (apache ? apache->join(' ').toStdString() : std::string());
    } else {
        ASSERT_TRUE(apache) << error.toStdString();
        EXPECT_EQ(*apache, c.listeners);
    }
}

// A name quoted as a whole, in any case or followed by ">", is Listen; a name quoted in part, with
// a quote glued to it, or with a no-break space (UTF-8 C2 A0) before or after it is refused by
// Apache. An even number of backslashes at the end still continues the line, onto the following
// empty line, and a comment ending in a backslash takes the next line into itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHExposureListeners,
    ::testing::Values(
        ListenersCase{"QuotedNames", "\"Listen\" 8080\n'listen' 8081\n\"LISTEN\"8082\nListen> 8083\n\"Listen>\"8084 http\n",
                      {"8080", "8081", "8082", "8083", "8084"}, false},
        ListenersCase{"QuotedArguments", "\"Listen\" \"127.0.0.1:8080\" https\nListen '8081'\n", {"127.0.0.1:8080", "8081"},
                      false},
        ListenersCase{"EmptyNameMakesNoDirective", "\"\" Listen 8080\nListen 8081\n", {"8081"}, false},
        ListenersCase{"NameQuotedInPart", "Listen 8081\n\"Lis\"ten 8080\n", {"8081"}, true},
        ListenersCase{"NameWithQuotesInside", "Listen 8081\nLi\"sten\" 8080\n", {"8081"}, true},
        ListenersCase{"NameAndArgumentInOneQuote", "Listen 8081\n\"Listen 8080\"\n", {"8081"}, true},
        ListenersCase{"QuoteGluedToTheName", "Listen 8081\nListen\"8080\"\n", {"8081"}, true},
        ListenersCase{"NoBreakSpaceBeforeTheName", "Listen 8081\n\xC2\xA0Listen 8080\n", {"8081"}, true},
        ListenersCase{"NoBreakSpaceAfterTheName", "Listen 8081\nListen\xC2\xA0" "8080\n", {"8081"}, true},
        ListenersCase{"TwoBackslashesTakeTheEmptyLine", "Listen \\\\\n\n8080\n", {"8080"}, false},
        ListenersCase{"TwoBackslashesCrLf", "Listen \\\\\r\n\r\n8080\r\n", {"8080"}, false},
        ListenersCase{"ThreeBackslashesTakeTwoEmptyLines", "Listen \\\\\\\n\n\n8080\n", {"8080"}, false},
        ListenersCase{"OneBackslashStopsAtTheEmptyLine", "Listen 8081 \\\n\nListen 8080\n", {"8081", "8080"}, false},
        ListenersCase{"OneBackslashLeavesNoArgument", "Listen \\\n\n8080\n", {}, true},
        ListenersCase{"BackslashBeforeReturnContinues", "Listen \\\r\n8080\n", {"8080"}, false},
        ListenersCase{"BackslashBeforeBlankDoesNotContinue", "Listen 8080 \\ \nServerAdmin a@b\n", {"8080"}, false},
        ListenersCase{"CommentTakesTheNextLine", "# note \\\nListen 8080\nListen 8081\n", {"8081"}, false},
        ListenersCase{"CommentTakesTheNextLinesWithTwoBackslashes", "# note \\\\\n\nListen 8080\nListen 8081\n", {"8081"},
                      false},
        ListenersCase{"LastLineKeepsItsBackslash", "Listen 8080 \\", {"8080"}, false},
        ListenersCase{"ContinuedOntoTheEmptyLastLine", "Listen 8081\nListen 8080 \\\\\n", {"8081", "8080"}, false},
        // Apache trims each line at both ends before reading its words, and an unclosed quote takes
        // the rest of the line: the blanks at its end are not part of the word.
        ListenersCase{"UnclosedQuoteBeforeBlanks", "Listen \"8080 \nListen '8081\t\nListen \"127.0.0.1:8082 \t \n",
                      {"8080", "8081", "127.0.0.1:8082"}, false},
        ListenersCase{"UnclosedQuoteBeforeBlanksCrLf", "Listen \"8080 \r\nListen \"8081\t\r\n", {"8080", "8081"}, false},
        ListenersCase{"UnclosedQuoteContinuedOntoBlanks", "Listen \"8080 \\\n  \n", {"8080"}, false},
        ListenersCase{"BlanksInsideAnUnclosedQuoteStay", "Listen 8081\nListen \"80 80 \n", {"8081", "80 80"}, true}),
    LHCaseName());

// LHListenOf reads one logical line back into its parts: the indent, the argument, what follows
// the argument, and two flags.
TEST(LHExposure, ListenOfDescribesTheLayout)
{
    // The first line ends in a backslash before its CR, so it continues onto "\r"; the third
    // continues onto the empty fourth; four split lines give two logical lines.
    const QStringList lines{"\t Listen  127.0.0.1:80\thttps  \\\r", "\r", "Listen 81 \\", ""};
    const QList<LHLogicalLine> logical = LHLogicalLines(lines);
    ASSERT_EQ(logical.size(), 2);
    const std::optional<LHListenLine> a = LHListenOf(logical[0], lines);
    ASSERT_TRUE(a);
    // The two blanks between Listen and its argument are not part of any field; the tab, protocol
    // and trailing blanks before the backslash are what follows the argument.
    EXPECT_EQ(*a, (LHListenLine{"\t ", "127.0.0.1:80", "\thttps  ", true, false}));
    const std::optional<LHListenLine> b = LHListenOf(logical[1], lines);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (LHListenLine{"", "81", " ", false, true}));  // the blank before the backslash follows the port
    // A Listen name with no argument, or only blanks after it, gives no listen line.
    const QStringList bare{"Listen", "Listen \t"};
    for (const LHLogicalLine& line : LHLogicalLines(bare))
        EXPECT_FALSE(LHListenOf(line, bare));
}

TEST(LHExposure, ListenLinesAndNewDirectives)
{
    // A quoted argument ends at its closing quote, so the glued "c" is not part of "a b:82" and
    // the address keeps its blank; in '\'x:83 the escaped quote stays as a character of the
    // address.
    EXPECT_EQ(LHExposure::listenLinesIn(QStringLiteral("Listen 80\nListen [::1]:8080 http\nListen host:81\n"
                                                       "Listen \"a b:82\"c\nListen '\\'x:83\n")),
              (QList<QPair<QString, QString>>{{"", "80"}, {"[::1]", "8080"}, {"host", "81"}, {"a b", "82"}, {"'x", "83"}}));
    // Only scope 2 gives the bare form; the other scopes tried, 0, 1, 3 and 4, all give the
    // loopback form.
    EXPECT_EQ(LHExposure::listenDirectiveForPort(4001, 2), QStringLiteral("Listen 4001"));
    for (int scope : {0, 1, 3, 4})
        EXPECT_EQ(LHExposure::listenDirectiveForPort(4001, scope), QStringLiteral("Listen 127.0.0.1:4001"));
    // Scopes outside the named range give an empty name.
    EXPECT_EQ(LHExposure::nameForScope(-1), QStringLiteral(""));
    EXPECT_EQ(LHExposure::nameForScope(5), QStringLiteral(""));
    EXPECT_EQ(LHExposure::nameForScope(1), QStringLiteral("This computer only"));
}

// Gives each file test its own stack root with an etc/extra folder, so the stack's configuration
// files are found under a temporary folder.
class LHExposureFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path() + QStringLiteral("/stack");
        QDir().mkpath(m_root + QStringLiteral("/etc/extra"));
        // LHPaths looks only at this root until TearDown clears the candidates again, keeping
        // later tests off this temporary folder.
        LHPaths::setRootCandidatesForTesting({m_root});
    }
    void TearDown() override { LHPaths::setRootCandidatesForTesting({}); }
    // Builds paths under the root's etc folder, where configurationFiles looks.
    QString path(const char* relative) { return m_root + QStringLiteral("/etc/") + QString::fromUtf8(relative); }

    // The folder and every file a test writes in it are deleted when the fixture goes.
    QTemporaryDir m_dir;
    QString m_root;
};

TEST_F(LHExposureFiles, ReadsTheFilesThatExist)
{
    ASSERT_TRUE(writeFile(path("httpd.conf"), "Listen 127.0.0.1:80\nListen 127.0.0.1:8080\n"));
    ASSERT_TRUE(writeFile(path("extra/httpd-vhosts.conf"), "Listen 127.0.0.1:8081\r\nListen 127.0.0.1:8080\r\n"));
    // All three paths are listed in this order even though httpd-ssl.conf does not exist yet.
    EXPECT_EQ(LHExposure::configurationFiles(),
              (QStringList{path("httpd.conf"), path("extra/httpd-ssl.conf"), path("extra/httpd-vhosts.conf")}));
    // The name starts as "stale" to show that a fully readable set clears it to a null string.
    QString name = QStringLiteral("stale");
    EXPECT_EQ(LHExposure::currentScope(&name), 1);
    EXPECT_TRUE(name.isNull());
    EXPECT_EQ(LHExposure::currentScope(), 1);
    EXPECT_TRUE(LHExposure::unreadableConfigurationFile().isNull());
    // 8080 is in both files but listed once, and the ports come sorted.
    EXPECT_EQ(LHExposure::listenedPorts(), (QList<int>{80, 8080, 8081}));
    const auto read = LHExposure::readConfigurations(nullptr, nullptr);
    ASSERT_TRUE(read);
    // Only the two files that exist are read; the missing HTTPS file is left out, not an error.
    EXPECT_EQ(read->size(), 2);

    // A bare 443 next to loopback listeners makes a mix, so the scope drops to 0.
    ASSERT_TRUE(writeFile(path("extra/httpd-ssl.conf"), "Listen 443\n"));
    EXPECT_EQ(LHExposure::currentScope(), 0);
}

TEST_F(LHExposureFiles, ListenedPortsAreReadAsApacheReadsThem)
{
    // Read as Apache reads them: 0000008080 is 8080, 4294967376 wraps to 80 in 32 bits, and +81,
    // 65536 and 0 are refused and left out.
    ASSERT_TRUE(writeFile(path("httpd.conf"), "Listen 0000008080\nListen 127.0.0.1:4294967376\nListen +81\nListen 65536\n"));
    ASSERT_TRUE(writeFile(path("extra/httpd-vhosts.conf"), "Listen \"[::1]:08080\"\nListen 0\n"));
    // [::1]:08080 reads as 8080 again, so the list holds each value once: {80, 8080}.
    EXPECT_EQ(LHExposure::listenedPorts(), (QList<int>{80, 8080}));
}

TEST_F(LHExposureFiles, UnreadableFilesGiveScopeFour)
{
    ASSERT_TRUE(writeFile(path("httpd.conf"), "Listen 80\n"));
    // The 0xFF byte is not valid UTF-8, so this file is unreadable even though the byte sits in a
    // comment.
    ASSERT_TRUE(writeFile(path("extra/httpd-ssl.conf"), "Listen 443\n# \xff\n"));
    // A form feed makes this file unreadable too, but as a text that decodes.
    ASSERT_TRUE(writeFile(path("extra/httpd-vhosts.conf"), "Listen 8080\n\f\n"));
    QString name;
    EXPECT_EQ(LHExposure::currentScope(&name), 4);
    // The name reported is the file name without its folder, and it is the first unreadable file
    // in configurationFiles' order.
    EXPECT_EQ(name, QStringLiteral("httpd-ssl.conf"));
    QString unreadable;
    // notOpened starts true to show that readConfigurations writes false for a file that opened
    // but did not read as text.
    bool notOpened = true;
    EXPECT_FALSE(LHExposure::readConfigurations(&unreadable, &notOpened));
    // unreadable gets the full path, unlike the bare name from currentScope.
    EXPECT_EQ(unreadable, path("extra/httpd-ssl.conf"));
    EXPECT_FALSE(notOpened);
    // Ports still come from the files that read as text.
    EXPECT_EQ(LHExposure::listenedPorts(), (QList<int>{80, 8080}));

    ASSERT_TRUE(QFile::remove(path("extra/httpd-ssl.conf")));
    // With the HTTPS file gone, the form-feed file becomes the first unreadable one.
    EXPECT_EQ(LHExposure::currentScope(&name), 4);
    EXPECT_EQ(name, QStringLiteral("httpd-vhosts.conf"));
    EXPECT_EQ(LHExposure::unreadableConfigurationFile(), QStringLiteral("httpd-vhosts.conf"));

    // A folder where the file should be cannot even be opened.
    ASSERT_TRUE(QFile::remove(path("extra/httpd-vhosts.conf")));
    // A folder in place of the file fails at opening, which readConfigurations reports through
    // notOpened.
    ASSERT_TRUE(QDir().mkpath(path("extra/httpd-vhosts.conf")));
    EXPECT_FALSE(LHExposure::readConfigurations(&unreadable, &notOpened));
    EXPECT_EQ(unreadable, path("extra/httpd-vhosts.conf"));
    EXPECT_TRUE(notOpened);
}

// The three files as Apache reads them: a case's texts (after the lines every main file needs) with
// "%R" for the stack root; std::nullopt after: the file does not change.
struct AcrossCase {
    const char* name;
    const char* httpd;
    const char* ssl;
    const char* vhosts;
    int scope;
    std::optional<const char*> httpdAfter;
    std::optional<const char*> sslAfter;
    std::optional<const char*> vhostsAfter;
};

// The across-files cases run in the file fixture, so their texts can name m_root through "%R".
class LHExposureAcrossFiles : public LHExposureFiles, public ::testing::WithParamInterface<AcrossCase> {
protected:
    QString expand(const char* text) const
    {
        // Replaces every "%R" with the stack root, as quoted Include and ServerRoot arguments need
        // an absolute path.
        return QString::fromUtf8(text).replace(QStringLiteral("%R"), m_root);
    }
};

// A listener opened by a file Apache reads earlier is not repeated by a later one read with it,
// whatever file either is in; and Apache reads every result of a configuration it read.
TEST_P(LHExposureAcrossFiles, NeverRepeatsAListenerOfAnEarlierFile)
{
    const AcrossCase& c = GetParam();
    // configurationFiles gives httpd.conf, the HTTPS file and the virtual-host file in that order,
    // matching the three texts of a case.
    const QStringList paths = LHExposure::configurationFiles();
    // Only httpd.conf gets the preamble, since the other two are read through its Include lines.
    const QList<QPair<QString, QString>> before{{paths[0], LHApacheCheck::preamble() + expand(c.httpd)},
                                                {paths[1], expand(c.ssl)},
                                                {paths[2], expand(c.vhosts)}};
    const std::optional<const char*> expected[] = {c.httpdAfter, c.sslAfter, c.vhostsAfter};
    // The map holds only the files the rewrite changed, keyed by their paths.
    const QMap<QString, QString> rewritten = LHExposure::rewriteConfigurations(before, c.scope);
    QList<QPair<QString, QString>> after;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        ASSERT_EQ(rewritten.contains(paths[i]), expected[i].has_value());
        if (expected[i]) {
            // The expected httpd.conf text carries the same preamble, which the rewrite must leave
            // as it is.
            EXPECT_EQ(rewritten.value(paths[i]), (i == 0 ? LHApacheCheck::preamble() : QString()) + expand(*expected[i]));
        }
        // A file left out of the map keeps its original text, so after is the full set as it would
        // be written.
        after.append({paths[i], rewritten.value(paths[i], before[i].second)});
    }
    // The result has the scope asked for, and rewriting it again changes nothing.
    QStringList texts;
    for (const auto& [path, text] : after)
        texts.append(text);
    EXPECT_EQ(LHExposure::scopeOfConfigurations(texts), c.scope);
    // An empty map means a second pass has nothing left to change.
    EXPECT_TRUE(LHExposure::rewriteConfigurations(after, c.scope).isEmpty());

    const QString why = LHApacheCheck::unavailableReason();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // IncludeUnderAnotherServerRoot's ServerRoot names this folder, so it must exist for Apache.
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/other")));
    const QList<QPair<QString, QString>>& written = after;
    // The original and rewritten files are written in turn; each set must pass Apache's syntax
    // check without defines and with -D SSL, the only way STACK_INCLUDES reads the HTTPS file.
    for (const QList<QPair<QString, QString>>* files : {&before, &written}) {
        for (const auto& [path, text] : *files)
            ASSERT_TRUE(writeFile(path, text.toUtf8()));
        for (const QStringList& defines : {QStringList(), QStringList{QStringLiteral("SSL")}}) {
            const QString error = LHApacheCheck::syntaxError(m_root, paths[0], defines);
            EXPECT_TRUE(error.isEmpty()) << (files == &before ? "before" : "after") << " with "
                                         << defines.join(' ').toStdString() << ": " << error.toStdString();
        }
    }
}

// httpd.conf of the stack: its own listener, the virtual hosts, and the HTTPS file only with -D SSL.
#define STACK_INCLUDES                                                                                                \
    "Include etc/extra/httpd-vhosts.conf\n<IfDefine SSL>\n    Include etc/extra/httpd-ssl.conf\n</IfDefine>\n"

// Cases in file order httpd, HTTPS, virtual hosts, then the scope and the three expected results.
// In LeadingZerosAcrossFiles, 0000008000 repeats httpd.conf's 8000 and goes, while 00008001 stays
// in the always-read virtual-host file and the HTTPS file's 08001, read only with SSL, goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHExposureAcrossFiles,
    ::testing::Values(
        // The HTTPS file is read only with -D SSL: the virtual-host file keeps the listener.
        AcrossCase{"HttpsFileRepeatsTheVirtualHosts", "Listen 127.0.0.1:8000\n" STACK_INCLUDES,
                   "# https\nListen 127.0.0.1:8312 https\n", "Listen [::1]:8312\n", 1, std::nullopt, "# https\n",
                   "Listen 127.0.0.1:8312\n"},
        AcrossCase{"HttpsFileRepeatsTheVirtualHostsToNetwork", "Listen 127.0.0.1:8000\n" STACK_INCLUDES,
                   "# https\nListen 127.0.0.1:8312 https\n", "Listen [::1]:8312\n", 2, "Listen 8000\n" STACK_INCLUDES,
                   "# https\n", "Listen 8312\n"},
        // Both read always: the file read first keeps it.
        AcrossCase{"EarlierIncludedFileKeepsIt",
                   "Include etc/extra/httpd-ssl.conf\nInclude etc/extra/httpd-vhosts.conf\n",
                   "Listen 127.0.0.1:8312\n", "# hosts\nListen [::1]:8312\n", 1, std::nullopt, std::nullopt,
                   "# hosts\n"},
        AcrossCase{"MainFileKeepsIt", "Listen 127.0.0.1:8000\n" STACK_INCLUDES, "", "Listen [::1]:8000\n# hosts\n", 1,
                   std::nullopt, std::nullopt, "# hosts\n"},
        // A listener read always wins over one in a section, whichever file comes first.
        AcrossCase{"ListenerInASectionOfTheMainFileGoes",
                   "<IfDefine SSL>\nListen 8443\n</IfDefine>\nInclude etc/extra/httpd-vhosts.conf\n", "",
                   "Listen [::1]:8443\n", 2, "<IfDefine SSL>\n</IfDefine>\nInclude etc/extra/httpd-vhosts.conf\n",
                   std::nullopt, "Listen 8443\n"},
        AcrossCase{"SectionInsideAnIncludedFile",
                   "Include etc/extra/httpd-ssl.conf\nInclude etc/extra/httpd-vhosts.conf\n",
                   "<IfModule ssl_module>\nListen 127.0.0.1:9443\n</IfModule>\n", "Listen [::1]:9443\n", 1, std::nullopt,
                   "<IfModule ssl_module>\n</IfModule>\n", "Listen 127.0.0.1:9443\n"},
        // Files read in sections never read together keep their own.
        AcrossCase{"SiblingSectionsKeepTheirOwn",
                   "<IfModule ssl_module>\nInclude etc/extra/httpd-ssl.conf\n</IfModule>\n"
                   "<IfModule !ssl_module>\nInclude etc/extra/httpd-vhosts.conf\n</IfModule>\n",
                   "Listen 127.0.0.1:9000\n", "Listen [::1]:9000\n", 1, std::nullopt, std::nullopt,
                   "Listen 127.0.0.1:9000\n"},
        // Wildcards and folders read the files in the order of their names.
        AcrossCase{"WildcardInclude", "Include etc/extra/httpd-*.conf\n", "Listen 127.0.0.1:9000\n",
                   "Listen [::1]:9000\n# hosts\n", 1, std::nullopt, std::nullopt, "# hosts\n"},
        AcrossCase{"QuotedFolderInclude", "IncludeOptional \"%R/etc/extra\"\n", "Listen [::1]:9000\n",
                   "Listen 127.0.0.1:9000\n", 2, std::nullopt, "Listen 9000\n", ""},
        // A file no Include line names is only compared with httpd.conf's own listeners.
        AcrossCase{"FilesNotIncludedAreNotCompared", "Listen 127.0.0.1:8000\n#Include etc/extra/httpd-vhosts.conf\n",
                   "Listen 127.0.0.1:9000\n", "Listen [::1]:9000\nListen [::1]:8000\n", 1, std::nullopt, std::nullopt,
                   "Listen 127.0.0.1:9000\n"},
        AcrossCase{"IncludeUnderAnotherServerRoot",
                   "Listen 127.0.0.1:8000\nServerRoot \"%R/other\"\nIncludeOptional etc/extra/*.conf\n",
                   "Listen 127.0.0.1:9000\n", "Listen [::1]:9000\nListen [::1]:8000\n", 1, std::nullopt, std::nullopt,
                   "Listen 127.0.0.1:9000\n"},
        // Repeats on a file's first lines go with their own line ends, and nothing else goes or
        // comes twice.
        AcrossCase{"RepeatsOnTheFirstLinesOfAFileNotIncluded", "Listen 80\nListen 81\n", "", "Listen 80\nListen 81\nX\n", 1,
                   "Listen 127.0.0.1:80\nListen 127.0.0.1:81\n", std::nullopt, "X\n"},
        AcrossCase{"RepeatsOnTheFirstLinesBeforeABlock", "Listen [::1]:8080\nListen [::1]:8081\n" STACK_INCLUDES, "",
                   "Listen 127.0.0.1:8080\nListen 127.0.0.1:8081\n<VirtualHost *:8080>\nServerName a\n</VirtualHost>\n", 1,
                   "Listen 127.0.0.1:8080\nListen 127.0.0.1:8081\n" STACK_INCLUDES, std::nullopt,
                   "<VirtualHost *:8080>\nServerName a\n</VirtualHost>\n"},
        AcrossCase{"RepeatsAroundAKeptLineCrLf", "Listen 8080\nListen 8081\n" STACK_INCLUDES, "",
                   "Listen [::1]:8080\r\n# hosts\r\nListen [::1]:8081\r\n", 2, std::nullopt, std::nullopt, "# hosts\r\n"},
        AcrossCase{"EveryLineARepeat", "Listen 8080\nListen 8081\n" STACK_INCLUDES, "", "Listen [::1]:8080\nListen [::1]:8081",
                   2, std::nullopt, std::nullopt, ""},
        // Ports compare by the value Apache reads.
        AcrossCase{"LeadingZerosAcrossFiles", "Listen 127.0.0.1:8000\n" STACK_INCLUDES, "Listen 127.0.0.1:08001 https\n",
                   "Listen 0000008000\nListen 00008001\n", 1, std::nullopt, "", "Listen 127.0.0.1:00008001\n"}),
    LHCaseName());

#undef STACK_INCLUDES

// The rewrite as Apache runs it: started on the rewritten files (in a network namespace of its
// own), it listens on 127.0.0.1 only, on the ports it listened on every address before. The names
// are quoted and the lines continued as Apache reads them.
TEST_F(LHExposureFiles, ApacheStartedOnTheRewriteListensOnTheLoopbackOnly)
{
    // Starting Apache needs more than reading its configuration, so it has its own reason to skip.
    const QString why = LHApacheCheck::startUnavailableReason();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QStringList paths = LHExposure::configurationFiles();
    // Only httpd.conf and the virtual-host file are given; the HTTPS file is not included by this
    // httpd.conf.
    const QList<QPair<QString, QString>> before{
        {paths[0], LHApacheCheck::preamble()
                       + QStringLiteral("\"Listen\" 8080\n'listen' 8081 http\nListen> 8082\n"
                                        "Include etc/extra/httpd-vhosts.conf\n")},
        {paths[2], QStringLiteral("Listen \\\\\n\n8083\n# Listen 8084 \\\nListen 8084\nListen 8085 \\\\\r\n\r\n")}};
    // Both files contain listeners on every address, so both must change.
    const QMap<QString, QString> rewritten = LHExposure::rewriteConfigurations(before, LHExposure::ThisMac);
    EXPECT_EQ(rewritten.size(), 2);

    // 8084 is absent: the comment line ending in a backslash takes "Listen 8084" into itself. 8083
    // and 8085 come from two backslashes taking the following empty line, the second with CRLF.
    const QList<int> ports{8080, 8081, 8082, 8083, 8085};
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "after" : "before");
        // Files missing from the map keep their original text, the same fallback as in the
        // across-files test.
        for (const auto& [path, text] : before)
            ASSERT_TRUE(writeFile(path, (after ? rewritten.value(path, text) : text).toUtf8()));
        QString error;
        const std::optional<QStringList> sockets = LHApacheCheck::listeningWhenStarted(m_root, paths[0], &error);
        ASSERT_TRUE(sockets) << error.toStdString();
        QList<int> listened;
        for (const QString& socket : *sockets) {
            const bool loopback = socket.startsWith(QLatin1String("127.0.0.1:"));
            EXPECT_EQ(loopback, after) << socket.toStdString();
            // The port is what follows the last colon of a socket's address.
            const int port = socket.mid(socket.lastIndexOf(QLatin1Char(':')) + 1).toInt();
            // Each port is counted once, however many sockets list it.
            if (!listened.contains(port))
                listened.append(port);
        }
        // Sorted, so the order Apache reports its sockets in does not matter.
        std::sort(listened.begin(), listened.end());
        EXPECT_EQ(listened, ports);
    }
}

// The three edits checked for keeping a mark: the exposure rewrite of httpd.conf, adding a PHP
// handler to a virtual host, and closing a port.
enum class BomEdit { Exposure, Php, Close };

struct BomCase {
    const char* name;
    BomEdit edit;
    QByteArray before;                // the file the edit reads
    std::optional<QByteArray> after;  // the bytes written back; std::nullopt: nothing to change
};

// Mark cases run in the file fixture, so the reading functions find the files the case writes.
class LHExposureByteOrderMark : public LHExposureFiles, public ::testing::WithParamInterface<BomCase> {};

// A leading byte-order mark is read and written back with every byte the edit does not touch.
TEST_P(LHExposureByteOrderMark, KeepsTheMark)
{
    const BomCase& c = GetParam();
    const QString httpd = path("httpd.conf");
    const QString vhosts = path("extra/httpd-vhosts.conf");
    // The exposure edit reads the case from httpd.conf with an empty virtual-host file; the other
    // two read it from the virtual-host file next to a loopback httpd.conf.
    ASSERT_TRUE(writeFile(httpd, c.edit == BomEdit::Exposure ? c.before : QByteArray("Listen 127.0.0.1:80\n")));
    ASSERT_TRUE(writeFile(vhosts, c.edit == BomEdit::Exposure ? QByteArray() : c.before));

    std::optional<QString> edited;
    switch (c.edit) {
    case BomEdit::Exposure: {
        const auto read = LHExposure::readConfigurations(nullptr, nullptr);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->first().first, httpd);
        // The first text read is httpd.conf's with its mark, and the rewrite must write the mark
        // back.
        edited = LHExposure::rewrite(read->first().second, LHExposure::ThisMac);
        break;
    }
    case BomEdit::Php: {
        // The mark stays at the start of the text read, so any edit of it has to carry the mark
        // through.
        const std::optional<QString> text = LHReadUtf8FileKeepingMark(vhosts);
        ASSERT_TRUE(text);
        // The handler block is given with LF line ends; the expected result has it in CRLF, the
        // file's own line ends.
        edited = LHVirtualHost::configuration(
            *text, QStringLiteral("<FilesMatch \"\\.php$\">\n    SetHandler \"proxy:unix:/tmp/a.sock|fcgi://localhost\"\n</FilesMatch>\n"),
            8080);
        // The reader sees the same host through the mark.
        EXPECT_EQ(LHVirtualHost::hostsFromFile(vhosts, false).size(), 1);
        break;
    }
    case BomEdit::Close: {
        const std::optional<QString> text = LHReadUtf8FileKeepingMark(vhosts);
        ASSERT_TRUE(text);
        // Texts are passed by name and the result maps names to new texts; with no result there is
        // nothing to write and edited stays empty.
        const auto closed = LHVirtualHost::configurationsClosingPort(
            8080, {{"httpd", LHReadUtf8FileKeepingMark(httpd)}, {"vhosts", text}}, nullptr, nullptr);
        if (closed)
            edited = closed->value(QStringLiteral("vhosts"));
        break;
    }
    }
    // Comparison is on UTF-8 bytes, so a lost or doubled mark shows up.
    ASSERT_EQ(edited.has_value(), c.after.has_value());
    if (edited) {
        EXPECT_EQ(edited->toUtf8(), *c.after);
    }
}

// The UTF-8 bytes of U+FEFF, put in front of each case's file.
const QByteArray kMark("\xEF\xBB\xBF");

// In ClosePort the host on 8080 goes together with the empty line before it, leaving the text
// ending after the 8081 host.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHExposureByteOrderMark,
    ::testing::Values(
        BomCase{"ExposureRewrite", BomEdit::Exposure, kMark + "# main\r\nListen 8080\r\nListen [::1]:81\r\n",
                kMark + "# main\r\nListen 127.0.0.1:8080\r\nListen 127.0.0.1:81\r\n"},
        BomCase{"PhpSwitch", BomEdit::Php,
                kMark + "# hosts \xC3\xA4\r\n<VirtualHost *:8080>\r\n  DocumentRoot \"/srv/p\"\r\n</VirtualHost>\r\n",
                kMark + "# hosts \xC3\xA4\r\n<VirtualHost *:8080>\r\n  DocumentRoot \"/srv/p\"\r\n<FilesMatch \"\\.php$\">\r\n"
                        "    SetHandler \"proxy:unix:/tmp/a.sock|fcgi://localhost\"\r\n</FilesMatch>\r\n</VirtualHost>\r\n"},
        BomCase{"ClosePort", BomEdit::Close,
                kMark + "# hosts\n\n<VirtualHost *:8081>\nDocumentRoot /a\n</VirtualHost>\n\n<VirtualHost *:8080>\n"
                        "DocumentRoot /b\n</VirtualHost>\n",
                kMark + "# hosts\n\n<VirtualHost *:8081>\nDocumentRoot /a\n</VirtualHost>\n"},
        // Apache does not read a directive behind the mark; neither does the rewrite.
        BomCase{"DirectiveBehindTheMark", BomEdit::Exposure, kMark + "Listen 8080\n", std::nullopt}),
    LHCaseName());

}  // namespace
