// Project creation without a real stack: the append script's text, the starter page, the document
// root, repository addresses, the folder step (with real git on local repositories) and the
// pipeline's reporting over a fake administrator dialog.

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHPhpChoice.h"
#include "stack/php/LHPhpVersion.h"
#include "stack/actions/LHActions.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/TestSupport.h"
#include "stack/apache/LHStackFiles.h"
#include "stack/actions/LHProjectTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {


// ---- The summary's comment line ----

struct SummaryCase {
    const char* name;
    QString summary;
    QString line;  // empty: no comment line
};

class LHSummaryLineTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(LHSummaryLineTest, BecomesOneSafeCommentLine)
{
    // The expected line is either empty or "# " plus the cleaned summary plus a line feed.
    EXPECT_EQ(LHActions::summaryLineForProject(GetParam().summary), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHSummaryLineTest,
    ::testing::Values(
        SummaryCase{"Absent", QString(), QString()},
        SummaryCase{"OnlyBlanks", QStringLiteral("   \t \n"), QString()},
        SummaryCase{"Trimmed", QStringLiteral("  A shop  "), QStringLiteral("# A shop\n")},
        SummaryCase{"NumberSignBecomesASpace", QStringLiteral("one#two"), QStringLiteral("# one two\n")},
        SummaryCase{"LineEndsBecomeSpaces", QStringLiteral("a\nb\r\nc"), QStringLiteral("# a b  c\n")},
        SummaryCase{"TrailingBackslashGoes", QStringLiteral("path C:\\ \\"), QStringLiteral("# path C:\n")},
        SummaryCase{"OnlyBackslashes", QStringLiteral("\\\\"), QString()},
        SummaryCase{"CutTo200", QString(300, QLatin1Char('x')), QStringLiteral("# ") + QString(200, QLatin1Char('x')) + QStringLiteral("\n")},
        // A character outside the basic plane across the cut is left out whole, never halved.
        SummaryCase{"CutNeverSplitsAPair", QString(199, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("yz"),
                    QStringLiteral("# ") + QString(199, QLatin1Char('x')) + QStringLiteral("\n")},
        SummaryCase{"PairBeforeTheCutStays", QString(198, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("yz"),
                    QStringLiteral("# ") + QString(198, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("\n")},
        SummaryCase{"PlaceholdersAndSubstitutionsStayText", QStringLiteral("%1$@ %@ $(id) `id`"),
                    QStringLiteral("# %1$@ %@ $(id) `id`\n")}),
    LHCaseName());

// ---- The append script's text over a temporary stack ----

class LHAppendScriptTest : public ::testing::Test {
protected:
    // Points the stack root at a temporary tree holding www/projects and etc/extra. The script
    // builder then reads etc/httpd.conf from there.
    void SetUp() override
    {
        QDir().mkpath(m_dir.path() + QStringLiteral("/www/projects"));
        QDir().mkpath(m_dir.path() + QStringLiteral("/etc/extra"));
        LHPaths::setRootCandidatesForTesting({m_dir.path()});
    }
    // Clearing the candidates stops later tests from resolving paths into a directory that no
    // longer exists.
    void TearDown() override { LHPaths::setRootCandidatesForTesting({}); }
    // An ASSERT inside a void helper only returns from the helper, not from the calling test.
    void httpd(const QByteArray& text) { ASSERT_TRUE(LHTestSupport::writeFile(m_dir.path() + QStringLiteral("/etc/httpd.conf"), text)); }
    // The lines the here-document appends to the virtual-host file.
    static QString appendedBlock(const QString& script)
    {
        // 20 is the length of the opening delimiter line "<<'NORBA_EOF_VHOST'\n": 2 + 1 + 15 + 1 +
        // 1.
        const qsizetype from = script.indexOf(QStringLiteral("<<'NORBA_EOF_VHOST'\n"));
        const qsizetype to = script.indexOf(QStringLiteral("\nNORBA_EOF_VHOST\n"));
        // Returns the text between the opening delimiter line and the line feed before the closing
        // delimiter, so the block has no trailing line feed. If either marker is missing, the
        // result is empty.
        return from < 0 || to < 0 ? QString() : script.mid(from + 20, to - from - 20);
    }

    QTemporaryDir m_dir;
};

TEST_F(LHAppendScriptTest, TheListenLineFollowsTheExposure)
{
    httpd("Listen 127.0.0.1:80\n");
    const QString local = LHActions::privilegedScriptForProject(QStringLiteral("demo"), {}, QStringLiteral("/p/demo"), 4001, nullptr);
    EXPECT_TRUE(local.contains(QStringLiteral("\n# NORBA wizard: demo\nListen 127.0.0.1:4001\nNORBA_EOF_LISTEN\n")));
    httpd("Listen 80\n");
    const QString network = LHActions::privilegedScriptForProject(QStringLiteral("demo"), {}, QStringLiteral("/p/demo"), 4001, nullptr);
    EXPECT_TRUE(network.contains(QStringLiteral("\n# NORBA wizard: demo\nListen 4001\nNORBA_EOF_LISTEN\n")));
}

// The block names the local host name the hosts file gives: "virtualhost" once the setup wizard
// added its lines, else "localhost".
TEST_F(LHAppendScriptTest, TheBlockIsAppendedAsWrittenWithoutExpansion)
{
    httpd("Listen 127.0.0.1:80\n");
    // Runs once without and once with the setup wizard's lines in a scoped hosts file. The
    // expected ServerName follows the host name that file gives.
    for (const bool wizardLines : {false, true}) {
        SCOPED_TRACE(wizardLines ? "with the setup wizard's hosts lines" : "without them");
        const LHTestSupport::ScopedHostsFile hosts(wizardLines);
        ASSERT_TRUE(hosts.ready());
        // The summary "%1 $(id) # x" becomes "# %1 $(id)   x". The '#' turns into a space between
        // two existing spaces, giving three in a row. The "%1" and "$(id)" stay literal.
        const QString script = LHActions::privilegedScriptForProject(QStringLiteral("shop-2"), QStringLiteral("%1 $(id) # x"),
                                                                     QStringLiteral("/p/shop-2/public"), 4100, nullptr);
        QString expected = QStringLiteral(
            "\n# NORBA wizard: shop-2\n# %1 $(id)   x\n<VirtualHost *:4100>\n    DocumentRoot \"/p/shop-2/public\"\n"
            "    ServerName HOST\n    <Directory \"/p/shop-2/public\">\n        Options Indexes FollowSymLinks\n"
            "        AllowOverride All\n        Require all granted\n    </Directory>\n"
            "    ErrorLog \"logs/shop-2-error_log\"\n    CustomLog \"logs/shop-2-access_log\" common\n</VirtualHost>");
        expected.replace(QStringLiteral("ServerName HOST"), QStringLiteral("ServerName ") + hosts.hostname());
        EXPECT_EQ(appendedBlock(script), expected);
        // Quoted delimiters: the shell expands nothing inside the appended lines.
        EXPECT_TRUE(script.contains(QStringLiteral("<<'NORBA_EOF_LISTEN'")));
        // R holds the shell-quoted stack root, so a root path with spaces or quotes stays one
        // word.
        EXPECT_TRUE(script.contains(QStringLiteral("R=") + LHShellQuote(m_dir.path()) + QStringLiteral("\n")));
        // The restart is proven on the project's port, and every failure path restores both files.
        EXPECT_TRUE(script.contains(QStringLiteral("PORT=4100\n")));
        // Four failure paths each restore the virtual-host file from its backup.
        EXPECT_EQ(script.count(QStringLiteral("norba_restore \"$VHOSTS\" \"$BV\"")), 4);
        EXPECT_TRUE(script.contains(QStringLiteral("norba_finish_restore NORBA_CONFIGTEST_FAILED")));
        EXPECT_TRUE(script.endsWith(QStringLiteral("exit 0\n")));
    }
}

// The script goes through the formatter: the shell must still get every field of the date.
TEST_F(LHAppendScriptTest, BackupNamesCarryTheWholeDateAndTime)
{
    httpd("Listen 127.0.0.1:80\n");
    const QString script = LHActions::privilegedScriptForProject(QStringLiteral("demo"), {}, QStringLiteral("/p/demo"), 4001, nullptr);
    // The multiline option lets ^ and $ match the single STAMP line inside the whole script.
    static const QRegularExpression stampLine(QStringLiteral("^STAMP=.*$"), QRegularExpression::MultilineOption);
    const QString line = stampLine.match(script).captured(0);
    // The literal % fields must survive the string formatting the script goes through.
    EXPECT_EQ(line, QStringLiteral("STAMP=$(date +%Y%m%d-%H%M%S)"));
    // Runs that one line in /bin/sh and prints the stamp, proving the shell expands it. An 8-digit
    // date and a 6-digit time are joined by a dash.
    const LHTaskResult stamp = LHTaskRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line + QStringLiteral("; printf %s \"$STAMP\"")});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{8}-[0-9]{6}$")).match(stamp.output).hasMatch()) << stamp.output.toStdString();
}

TEST_F(LHAppendScriptTest, APhpVersionAddsItsHandlerBeforeTheClosingTag)
{
    httpd("Listen 127.0.0.1:80\n");
    const LHPhpVersionPtr php = LHTestCorePackage(QStringLiteral("8.3.14"));
    const QString block = appendedBlock(
        LHActions::privilegedScriptForProject(QStringLiteral("demo"), {}, QStringLiteral("/p/demo"), 4001, php));
    // The handler directive comes from the PHP version itself and must sit right before
    // </VirtualHost>.
    EXPECT_TRUE(block.endsWith(php->virtualHostDirective() + QStringLiteral("</VirtualHost>"))) << block.toStdString();
    const QString builtIn = appendedBlock(
        LHActions::privilegedScriptForProject(QStringLiteral("demo"), {}, QStringLiteral("/p/demo"), 4001, nullptr));
    // The built-in PHP (a null version) adds no FilesMatch handler.
    EXPECT_FALSE(builtIn.contains(QStringLiteral("FilesMatch")));
    // The wizard's own line reads "# NORBA wizard: demo", so only a summary line could contain "#
    // demo\n".
    EXPECT_FALSE(builtIn.contains(QStringLiteral("# demo\n"))) << "no summary, no summary line";
}

// ---- Document root, starter page, repository addresses ----

struct RootCase {
    const char* name;
    QStringList folders;        // made inside the project folder
    QStringList files;          // plain files made inside it
    QStringList links;          // "name=target", target relative to the project folder or absolute
    QString expected;           // relative to the project folder; empty: the folder itself
};

class LHDocumentRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(LHDocumentRootTest, ChoosesARealFolderInsideTheProject)
{
    // Each case gets a fresh temporary tree with the project in proj and a sibling outside folder
    // that links may point to.
    QTemporaryDir dir;
    const QString project = dir.path() + QStringLiteral("/proj");
    QDir().mkpath(project);
    QDir().mkpath(dir.path() + QStringLiteral("/outside"));
    for (const QString& f : GetParam().folders)
        QDir().mkpath(project + QLatin1Char('/') + f);
    for (const QString& f : GetParam().files)
        LHTestSupport::writeFile(project + QLatin1Char('/') + f, "x");
    for (const QString& l : GetParam().links) {
        // A relative link target is joined to the temporary directory, not the project. So
        // "outside" reaches the sibling folder and "proj/web" reaches the project's own web
        // folder.
        const QString target = l.section(QLatin1Char('='), 1);
        QFile::link(target.startsWith(QLatin1Char('/')) ? target : dir.path() + QLatin1Char('/') + target,
                    project + QLatin1Char('/') + l.section(QLatin1Char('='), 0, 0));
    }
    // An empty expectation means the project folder itself is the document root.
    const QString expected = GetParam().expected.isEmpty() ? project : project + QLatin1Char('/') + GetParam().expected;
    EXPECT_EQ(LHDocumentRootForFolder(project), expected);
}

// The order is public, then public_html, then web and dist last. A plain file, a link leaving the
// project, a link to / and even a link inside the project are never chosen. The choice then falls
// back to the next real folder or to the project itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHDocumentRootTest,
    ::testing::Values(
        RootCase{"Empty", {}, {}, {}, QString()},
        RootCase{"PublicBeforeWeb", {QStringLiteral("web"), QStringLiteral("public")}, {}, {}, QStringLiteral("public")},
        RootCase{"PublicHtml", {QStringLiteral("public_html"), QStringLiteral("dist")}, {}, {}, QStringLiteral("public_html")},
        RootCase{"DistLast", {QStringLiteral("dist")}, {}, {}, QStringLiteral("dist")},
        RootCase{"AFileNamedPublicIsNotAFolder", {}, {QStringLiteral("public")}, {}, QString()},
        RootCase{"ALinkOutOfTheProjectIsNotChosen", {QStringLiteral("web")}, {}, {QStringLiteral("public=outside")},
                 QStringLiteral("web")},
        RootCase{"ALinkToTheRootIsNotChosen", {}, {}, {QStringLiteral("public=/")}, QString()},
        RootCase{"ALinkInsideIsStillALink", {QStringLiteral("web")}, {}, {QStringLiteral("public=proj/web")},
                 QStringLiteral("web")}),
    LHCaseName());

TEST(LHStarterPage, EscapesTheNameAndNeverReplacesAFile)
{
    // All five of & < " ' > must be escaped in both the title and the heading.
    const QString page = LHActions::starterPageForProject(QStringLiteral("a&b<\"c'>"), 4321);
    EXPECT_TRUE(page.contains(QStringLiteral("<title>a&amp;b&lt;&quot;c&#39;&gt;</title>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<h1>a&amp;b&lt;&quot;c&#39;&gt;</h1>")));
    EXPECT_TRUE(page.contains(QStringLiteral("This project is live on port 4321.")));
    EXPECT_TRUE(page.contains(QStringLiteral("<html lang=\"en\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("Served by NORBA.")));
    // An empty name still yields a page, with an empty title.
    EXPECT_TRUE(LHActions::starterPageForProject(QString(), 1).contains(QStringLiteral("<title></title>")));

    QTemporaryDir dir;
    const QString index = dir.path() + QStringLiteral("/index.html");
    EXPECT_TRUE(LHActions::writeStarterPage(page, dir.path()));
    EXPECT_EQ(readAll(index), page.toUtf8());
    // A second write is refused while index.html exists, and the first page's bytes stay
    // unchanged.
    EXPECT_FALSE(LHActions::writeStarterPage(QStringLiteral("other"), dir.path()));
    EXPECT_EQ(readAll(index), page.toUtf8()) << "an existing page stays";
    // A link in its place is not followed either.
    QTemporaryDir second;
    // index.html here is a link to a file that does not exist. Writing through it would create
    // elsewhere.html, so the refusal and its absence together show the link was not followed.
    QFile::link(dir.path() + QStringLiteral("/elsewhere.html"), second.path() + QStringLiteral("/index.html"));
    EXPECT_FALSE(LHActions::writeStarterPage(page, second.path()));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/elsewhere.html")));
    // An empty folder path is refused.
    EXPECT_FALSE(LHActions::writeStarterPage(page, QString()));
}

struct AddressCase {
    const char* name;
    const char* address;
    bool accepted;
};

class LHRepositoryAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LHRepositoryAddressTest, AcceptsOnlyTheKnownForms)
{
    EXPECT_EQ(LHActions::repositoryAddressIsAccepted(QString::fromUtf8(GetParam().address)), GetParam().accepted);
}

// Accepted: lower-case https with exactly two path parts, optionally ending in .git and a slash,
// or user@host:owner/name.git. Rejected: one or three path parts, upper case in the scheme or
// host, plain http, local paths, option-like text, and any line feed.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHRepositoryAddressTest,
    ::testing::Values(AddressCase{"Https", "https://git.example.org/owner/name", true},
                      AddressCase{"HttpsGitAndSlash", "https://git.example.org/owner/name.git/", true},
                      AddressCase{"UserAtHost", "git@git.example.org:owner/name.git", true},
                      AddressCase{"OnePathPart", "https://git.example.org/name", false},
                      AddressCase{"ThreePathParts", "https://git.example.org/a/b/c", false},
                      AddressCase{"UpperCaseScheme", "HTTPS://git.example.org/owner/name", false},
                      AddressCase{"UpperCaseHost", "https://Git.example.org/owner/name", false},
                      AddressCase{"Http", "http://git.example.org/owner/name", false},
                      AddressCase{"LocalPath", "/srv/git/repo.git", false},
                      AddressCase{"Option", "--upload-pack=touch /tmp/x", false},
                      AddressCase{"TrailingLineFeed", "https://git.example.org/owner/name\n", false},
                      AddressCase{"SecondLine", "https://git.example.org/owner/name\nfile:///etc", false}),
    LHCaseName());

// ---- The folder step, with git on local repositories ----

class LHPrepareFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder step and bareRepository call /usr/bin/git directly, so without it the tests
        // are skipped.
        if (!QFileInfo(QStringLiteral("/usr/bin/git")).isExecutable())
            GTEST_SKIP() << "git is not installed";
    }
    // A bare repository with one commit holding `files`.
    QString bareRepository(const QMap<QString, QByteArray>& files)
    {
        const QString work = m_dir.path() + QStringLiteral("/work");
        const QString bare = m_dir.path() + QStringLiteral("/repo.git");
        for (auto it = files.begin(); it != files.end(); ++it)
            LHTestSupport::writeFile(work + QLatin1Char('/') + it.key(), it.value());
        const auto git = [&](const QStringList& args) {
            return LHTaskRunner::run(QStringLiteral("/usr/bin/git"), QStringList{QStringLiteral("-C"), work} + args);
        };
        git({QStringLiteral("init"), QStringLiteral("-q")});
        git({QStringLiteral("add"), QStringLiteral(".")});
        // The name and e-mail are set inline so the commit does not depend on any git identity
        // configured on the machine.
        git({QStringLiteral("-c"), QStringLiteral("user.name=T"), QStringLiteral("-c"), QStringLiteral("user.email=t@e"),
             QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("first")});
        LHTaskRunner::run(QStringLiteral("/usr/bin/git"), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), work, bare});
        return bare;
    }

    QTemporaryDir m_dir;
};

TEST_F(LHPrepareFolderTest, ANewFolderGetsItsStarterPage)
{
    const QString folder = m_dir.path() + QStringLiteral("/projects/demo");
    // A null return means success. With no repository, the new folder gets the starter page for
    // the given name and port.
    EXPECT_TRUE(LHActions::prepareFolder(folder, QString(), QStringLiteral("demo"), 4002).isNull());
    EXPECT_EQ(readAll(folder + QStringLiteral("/index.html")), LHActions::starterPageForProject(QStringLiteral("demo"), 4002).toUtf8());
}

TEST_F(LHPrepareFolderTest, AnExistingFolderIsNeitherUsedNorRemoved)
{
    const QString folder = m_dir.path() + QStringLiteral("/demo");
    LHTestSupport::writeFile(folder + QStringLiteral("/mine.txt"), "keep");
    const QString bare = bareRepository({{QStringLiteral("a.txt"), "a"}});
    // The existing folder is refused both with and without a repository. It keeps only mine.txt,
    // so nothing was added or deleted.
    for (const QString& repository : {QString(), bare}) {
        EXPECT_FALSE(LHActions::prepareFolder(folder, repository, QStringLiteral("demo"), 4002).isNull());
        EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("mine.txt")});
    }
}

TEST_F(LHPrepareFolderTest, ACloneFillsTheFolderAndAFailedOneLeavesNothing)
{
    const QString bare = bareRepository({{QStringLiteral("public/index.php"), "<?php echo 1;"}});
    const QString folder = m_dir.path() + QStringLiteral("/cloned");
    // Cloning creates the folder. Its public subfolder then becomes the document root, and no
    // starter page is added.
    EXPECT_TRUE(LHActions::prepareFolder(folder, bare, QStringLiteral("cloned"), 4003).isNull());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/public/index.php")).isFile());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/index.html"))) << "a clone gets no starter page";
    EXPECT_EQ(LHDocumentRootForFolder(folder), folder + QStringLiteral("/public"));

    const QString failed = m_dir.path() + QStringLiteral("/failed");
    // Cloning from a missing repository returns git's own message, which starts with "fatal:". The
    // partly made folder is gone afterwards.
    const QString problem = LHActions::prepareFolder(failed, m_dir.path() + QStringLiteral("/missing.git"), QStringLiteral("failed"), 4004);
    EXPECT_TRUE(problem.startsWith(QStringLiteral("fatal:"))) << problem.toStdString();
    EXPECT_FALSE(QFileInfo::exists(failed));
}

// ---- The pipeline's reporting, over a fake administrator dialog ----


class LHProjectPipelineTest : public LHProjectActionsTest {
protected:
    void SetUp() override
    {
        LHProjectActionsTest::SetUp();
        LHTestSupport::writeFile(file("etc/httpd.conf"), "Listen 127.0.0.1:80\n");
        LHTestSupport::writeFile(vhosts(), "# hosts\n");
        // The port probe is replaced with one that answers false for every port and timeout.
        // TearDown restores the default.
        LHActions::setPortProbeForTesting([](int, double) { return false; });
    }
    void TearDown() override
    {
        LHActions::setPortProbeForTesting({});
        LHProjectActionsTest::TearDown();
    }
    QString vhosts() const { return file("etc/extra/httpd-vhosts.conf"); }

    // Starts a creation and waits up to 20000 for its completion. A nullopt return means the
    // completion never ran; otherwise the pair is (installed, settled).
    std::optional<std::pair<bool, bool>> create(const QString& name, const LHPhpVersionPtr& php = nullptr,
                                                const QString& repository = {}, int port = 4500)
    {
        std::optional<std::pair<bool, bool>> done;
        m_actions.createProjectNamed(name, {}, repository, port, php, {}, [&](bool installed, bool settled) {
            done = std::make_pair(installed, settled);
        });
        LHTestSupport::waitUntil([&] { return done.has_value(); }, 20000);
        return done;
    }
    QStringList texts() const
    {
        QStringList t;
        // Collects the posted message texts in posting order.
        for (const LHPostedMessage& m : m_messages)
            t.append(m.text);
        return t;
    }

};

TEST_F(LHProjectPipelineTest, ADismissedPasswordDialogChangesNothingButLeavesTheFolder)
{
    m_fake.answer(LHFakePrivilege::Answer::Cancelled);
    // The name's surrounding blanks are trimmed. A cancelled dialog gives (false, false) and a
    // plain, non-error msg.cancelled message.
    EXPECT_EQ(create(QStringLiteral("  demo  ")), std::make_pair(false, false));
    ASSERT_FALSE(m_messages.isEmpty());
    EXPECT_EQ(m_messages.last().text, LHLocalized(QStringLiteral("msg.cancelled")));
    EXPECT_FALSE(m_messages.last().isError);
    EXPECT_EQ(texts().mid(0, 2), (QStringList{LHLocalized(QStringLiteral("wizard.progress.creating")),
                                              LHLocalized(QStringLiteral("wizard.progress.vhost"))}));
    // The virtual-host file is untouched, yet the folder stays. There was one script run and one
    // reload.
    EXPECT_EQ(readAll(vhosts()), QByteArray("# hosts\n"));
    // The trimmed name names the folder, which stays for a later port assignment.
    EXPECT_TRUE(QFileInfo(projects() + QStringLiteral("/demo/index.html")).isFile());
    EXPECT_EQ(m_fake.lines().size(), 1);
    EXPECT_EQ(m_reloads, 1);
}

TEST_F(LHProjectPipelineTest, AProvenRestartCompletesTheCreation)
{
    // A script ending in NORBA_OK gives (true, true) and the wizard.done message.
    // NORBA_OK_UNVERIFIED below gives (true, false) and a warning.
    m_fake.answer(LHFakePrivilege::Answer::Ran, "NORBA_OK\n");
    EXPECT_EQ(create(QStringLiteral("demo")), std::make_pair(true, true));
    EXPECT_EQ(m_messages.last().text, LHLocalizedFormat(QStringLiteral("wizard.done"), {QStringLiteral("demo"), 4500}));
    EXPECT_FALSE(m_messages.last().isError || m_messages.last().isWarning);
    m_fake.answer(LHFakePrivilege::Answer::Ran, "NOTE: Apache is running, but the reload could not be verified:\nNORBA_OK_UNVERIFIED\n");
    EXPECT_EQ(create(QStringLiteral("other")), std::make_pair(true, false));
    EXPECT_TRUE(m_messages.last().isWarning);
}

struct FailureCase {
    const char* name;
    QByteArray output;
    const char* key;  // null: the first line of the output, as an error
};

// Each case feeds the fake dialog one script output. The marker line, not the first line, picks
// the message. For example, the Restart case's first line is a status line, yet
// wizard.failed.restart is expected.
class LHProjectScriptOutcomeTest : public LHProjectPipelineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LHProjectScriptOutcomeTest, AFailedScriptIsAnErrorAndNotInstalled)
{
    m_fake.answer(LHFakePrivilege::Answer::Ran, GetParam().output);
    EXPECT_EQ(create(QStringLiteral("demo")), std::make_pair(false, false));
    const QString expected = GetParam().key ? LHLocalized(QString::fromLatin1(GetParam().key))
                                            : QString::fromUtf8(GetParam().output).section(QLatin1Char('\n'), 0, 0);
    EXPECT_EQ(m_messages.last().text, expected);
    EXPECT_TRUE(m_messages.last().isError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHProjectScriptOutcomeTest,
    ::testing::Values(FailureCase{"Backup", "NORBA_BACKUP_FAILED\n", "wizard.failed.backup"},
                      FailureCase{"ConfigTest", "NORBA_CONFIGTEST_FAILED\n", "wizard.failed.configtest"},
                      FailureCase{"Restart", "control script exit status: 1\nNORBA_RESTART_FAILED\n", "wizard.failed.restart"},
                      FailureCase{"Lock", "NORBA_LOCK_FAILED\n", "wizard.failed.lock"},
                      FailureCase{"Copy", "NORBA_COPY_FAILED\n", "wizard.failed.copy"}),
    LHCaseName());

TEST_F(LHProjectPipelineTest, RefusalsEndBeforeAnythingIsMade)
{
    // A core package being installed blocks another PHP, never the built-in one.
    LHPhpChoice::setInstallerBusy(true);
    EXPECT_EQ(create(QStringLiteral("demo"), LHTestCorePackage(QStringLiteral("8.3.14"))), std::make_pair(false, false));
    EXPECT_EQ(m_messages.last().text, LHLocalized(QStringLiteral("update.core.phpBusy")));
    EXPECT_EQ(m_reloads, 1) << "the list is still told to read again";
    EXPECT_FALSE(LHActions::phpChoiceInProgress());
    LHPhpChoice::setInstallerBusy(false);

    const std::pair<const char*, QString> invalid[] = {
        {"wizard.err.nameFormat", QStringLiteral("Demo")},
        {"wizard.err.repoFormat", QStringLiteral("http://git.example.org/o/n")},
    };
    for (const auto& [key, value] : invalid) {
        // The key decides the case. "wizard.err.nameFormat" contains "name", so "Demo" is tried as
        // the name. "wizard.err.repoFormat" does not, so the http address is tried as the
        // repository.
        const bool isName = QString::fromLatin1(key).contains(QLatin1String("name"));
        EXPECT_EQ(create(isName ? value : QStringLiteral("demo"), nullptr, isName ? QString() : value), std::make_pair(false, false));
        EXPECT_EQ(m_messages.last().text, LHLocalized(QString::fromLatin1(key)));
        EXPECT_TRUE(m_messages.last().isError);
    }
    // Port 1023 is refused with wizard.err.portRange.
    EXPECT_EQ(create(QStringLiteral("demo"), nullptr, {}, 1023), std::make_pair(false, false));
    EXPECT_EQ(m_messages.last().text, LHLocalized(QStringLiteral("wizard.err.portRange")));
    // No script was handed to the dialog and no project folder was made by any refusal.
    EXPECT_TRUE(m_fake.lines().isEmpty());
    EXPECT_TRUE(QDir(projects()).isEmpty());
}

TEST_F(LHProjectPipelineTest, AFailedPoolEndsTheChoiceAndMakesNoFolder)
{
    int started = 0;
    // Replaces the PHP pool start with one that fails. It checks that the choice is still in
    // progress when the pool is started.
    LHActions::setPoolStartForTesting([&](const LHPhpVersionPtr&) -> std::optional<QString> {
        ++started;
        EXPECT_TRUE(LHActions::phpChoiceInProgress());
        return QStringLiteral("php-fpm would not start");
    });
    EXPECT_EQ(create(QStringLiteral("demo"), LHTestCorePackage(QStringLiteral("8.3.14"))), std::make_pair(false, false));
    EXPECT_EQ(started, 1);
    // The pool's own message is reported as is. The choice ends, and no folder exists since the
    // pool step failed first.
    EXPECT_EQ(m_messages.last().text, QStringLiteral("php-fpm would not start"));
    EXPECT_FALSE(LHActions::phpChoiceInProgress());
    EXPECT_TRUE(QDir(projects()).isEmpty());
}

TEST_F(LHProjectPipelineTest, DatabaseOutcomesAreReportedInTheirOrder)
{
    struct Row {
        QString problem;
        bool unverified;
        std::pair<bool, bool> completion;
        bool isError;
        bool isWarning;
        bool completionFirst;
    };
    // Each row gives the problem, the unverified flag, the expected completion pair, the message
    // kind, and whether the completion runs before the message. For example, row two ("denied",
    // verified) completes (true, true) before posting an error built from wizard.failed.database.
    const Row rows[] = {
        {QString(), false, {true, true}, false, false, false},
        {QStringLiteral("denied"), false, {true, true}, true, false, true},
        {QString(), true, {true, false}, false, true, false},
        {QStringLiteral("denied"), true, {true, false}, true, true, false},
    };
    for (const Row& row : rows) {
        m_messages.clear();
        std::optional<std::pair<bool, bool>> done;
        qsizetype messagesAtCompletion = -1;
        // finishDatabase is checked right after the call with no waiting, so its completion and
        // message arrive synchronously.
        m_actions.finishDatabase(QStringLiteral("shop"), row.problem, row.unverified, QStringLiteral("NOTE."),
                                 [&](bool a, bool b) {
                                     done = std::make_pair(a, b);
                                     messagesAtCompletion = m_messages.size();
                                 });
        ASSERT_EQ(done, row.completion);
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_EQ(messagesAtCompletion, row.completionFirst ? 0 : 1);
        EXPECT_EQ(m_messages[0].isError, row.isError);
        EXPECT_EQ(m_messages[0].isWarning, row.isWarning);
        const QString text = row.problem.isNull() ? LHLocalizedFormat(QStringLiteral("wizard.done.database"), {QStringLiteral("shop")})
                                                  : LHLocalizedFormat(QStringLiteral("wizard.failed.database"), {row.problem});
        // An unverified reload puts the given note and a space in front of the message.
        EXPECT_EQ(m_messages[0].text, row.unverified ? QStringLiteral("NOTE. ") + text : text);
    }
}

TEST_F(LHProjectPipelineTest, APortForAnExistingFolderUsesItsName)
{
    QDir().mkpath(projects() + QStringLiteral("/My Site/public"));
    m_fake.answer(LHFakePrivilege::Answer::Ran, "NORBA_OK\n");
    std::optional<std::tuple<bool, bool, QString>> done;
    // Assigning a port to an existing folder uses the folder's name as given. Its public subfolder
    // becomes the document root.
    m_actions.assignPort(4600, QStringLiteral("My Site"), [&](bool a, bool b, const QString& m) { done = std::make_tuple(a, b, m); });
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, 20000));
    EXPECT_EQ(*done, std::make_tuple(true, true, LHLocalizedFormat(QStringLiteral("wizard.done"), {QStringLiteral("My Site"), 4600})));
    ASSERT_EQ(m_fake.lines().size(), 1);
    EXPECT_TRUE(m_fake.lines()[0].contains(QStringLiteral("DocumentRoot \"") + projects() + QStringLiteral("/My Site/public\"")));
    // The space in "My Site" becomes an underscore in the log file names.
    EXPECT_TRUE(m_fake.lines()[0].contains(QStringLiteral("logs/My_Site-error_log")));
    EXPECT_EQ(m_reloads, 1);

    done.reset();
    // A name reaching outside the projects folder is refused before any script runs. The
    // completion has already run when assignPort returns.
    m_actions.assignPort(4601, QStringLiteral("../etc"), [&](bool a, bool b, const QString& m) { done = std::make_tuple(a, b, m); });
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(*done, std::make_tuple(false, false, LHLocalized(QStringLiteral("wizard.err.nameUnsafe"))));
    EXPECT_EQ(m_fake.lines().size(), 1);
}

}  // namespace
