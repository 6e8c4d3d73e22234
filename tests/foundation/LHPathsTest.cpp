/*
 * Tests how LHPaths finds the install root, content folders, project folders, log and config
 * listings, the local host name and the stack version below a stack root. The fixture creates a
 * stack folder inside a temporary directory and makes it the only root candidate. TearDown clears
 * the candidates and restores the hosts path saved in SetUp, so overrides made by one test do not
 * reach the next. The parameterised suites reuse this fixture for folder choice, hosts parsing and
 * version reading, each writing files under the root before asking LHPaths.
 */
#include "foundation/LHPaths.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

using LHTestSupport::writeFile;

namespace {

class LHPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The hosts path is saved before any test can override it, so TearDown can restore the
        // real one.
        m_hosts = LHPaths::hostsPath();
        m_root = m_dir.path() + QStringLiteral("/stack");
        QDir().mkpath(m_root);
        // The folder exists before it becomes the only candidate, so tests that write below m_root
        // find it in place.
        LHPaths::setRootCandidatesForTesting({m_root});
    }
    void TearDown() override
    {
        // An empty candidate list brings back the built-in location, as
        // RealCandidateIsTheStackRoot shows.
        LHPaths::setRootCandidatesForTesting({});
        LHPaths::setHostsPathForTesting(m_hosts);
    }
    void makeControlScript(const QString& root)
    {
        // An ASSERT in a void helper returns only from the helper, so the calling test keeps
        // running after a failed write. The chmod to 0755 is what qualifies the root: the next
        // tests show that a non-executable control script does not.
        ASSERT_TRUE(writeFile(root + QStringLiteral("/norba"), "#!/bin/sh\n"));
        ::chmod(QFile::encodeName(root + QStringLiteral("/norba")).constData(), 0755);
    }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_hosts;  // the run's own hosts file, named again after the test
};

TEST_F(LHPathsTest, RootIsTheFirstCandidateWithAnExecutableControlScript)
{
    const QString first = m_dir.path() + QStringLiteral("/first");
    const QString second = m_dir.path() + QStringLiteral("/second");
    makeControlScript(second);
    LHPaths::setRootCandidatesForTesting({first, second});
    // first does not exist at all, so the search moves on to second, the only candidate with an
    // executable script.
    EXPECT_EQ(LHPaths::installRoot(), second);
    EXPECT_EQ(LHPaths::controlScript(), second + QStringLiteral("/norba"));
    EXPECT_TRUE(LHPaths::installationIsValid());
}

TEST_F(LHPathsTest, WithoutAnyControlScriptTheFirstCandidateStandsAndIsInvalid)
{
    const QString first = m_dir.path() + QStringLiteral("/first");
    writeFile(first + QStringLiteral("/norba"), "not executable");
    LHPaths::setRootCandidatesForTesting({first, m_root});
    // Neither candidate has an executable script, so installRoot falls back to the first candidate
    // rather than to an empty path, and installationIsValid then reports false.
    EXPECT_EQ(LHPaths::installRoot(), first);
    EXPECT_FALSE(LHPaths::installationIsValid());
}

TEST_F(LHPathsTest, RealCandidateIsTheStackRoot)
{
    LHPaths::setRootCandidatesForTesting({});
    EXPECT_EQ(LHPaths::controlScript(), QStringLiteral("/Applications/NORBA/norbafiles/norba"));
}

TEST_F(LHPathsTest, RootJoinsPathComponents)
{
    EXPECT_EQ(LHPaths::root(QStringLiteral("etc/httpd.conf")), m_root + QStringLiteral("/etc/httpd.conf"));
    // A leading slash, a doubled slash and a trailing slash all collapse: "/etc//extra/" becomes
    // root + "/etc/extra".
    EXPECT_EQ(LHPaths::root(QStringLiteral("/etc//extra/")), m_root + QStringLiteral("/etc/extra"));
    EXPECT_EQ(LHPaths::updateJournalPath(), m_root + QStringLiteral("/etc/norba/update-in-progress"));
    EXPECT_EQ(LHPaths::stackVersionPath(), m_root + QStringLiteral("/etc/norba/version"));
}

// folders are created relative to the root before the lookup. htdocs and projects are the expected
// results, also relative to the root.
struct FolderCase {
    const char* name;
    QStringList folders;  // created below the stack root
    const char* htdocs;
    const char* projects;
};

class LHPathsFolderTest : public LHPathsTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(LHPathsFolderTest, ChoosesTheFirstExistingFolder)
{
    for (const QString& f : GetParam().folders)
        QDir().mkpath(m_root + QLatin1Char('/') + f);
    // Set after the folders exist, so the first htdocs() call below decides against the layout
    // this case built.
    LHPaths::setRootCandidatesForTesting({m_root});
    EXPECT_EQ(LHPaths::htdocs(), m_root + QLatin1Char('/') + QLatin1String(GetParam().htdocs));
    EXPECT_EQ(LHPaths::projectsRoot(), m_root + QLatin1Char('/') + QLatin1String(GetParam().projects));
    // Decided once per run: a folder made later changes nothing.
    QDir().mkpath(m_root + QStringLiteral("/www/projects"));
    EXPECT_EQ(LHPaths::htdocs(), m_root + QLatin1Char('/') + QLatin1String(GetParam().htdocs));
}

// In "both", www exists because of www/projects, so www wins over htdocs and www/progetti is never
// looked at. In "htdocsOnly", the htdocs tree and its progetti folder are used. In "neither", the
// www defaults are returned even though nothing exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHPathsFolderTest,
    ::testing::Values(
        FolderCase{"both", {QStringLiteral("www/projects"), QStringLiteral("htdocs"), QStringLiteral("www/progetti")},
                   "www", "www/projects"},
        FolderCase{"htdocsOnly", {QStringLiteral("htdocs/progetti")}, "htdocs", "htdocs/progetti"},
        FolderCase{"neither", {}, "www", "www/projects"}),
    LHCaseName());

TEST_F(LHPathsTest, ProjectFoldersSkipDotsFilesAndDanglingLinksAndSortWithoutCase)
{
    const QString projects = m_root + QStringLiteral("/www/projects");
    for (const char* name : {"beta", "Gamma", "Alpha", ".hidden", "target"})
        QDir().mkpath(projects + QLatin1Char('/') + QLatin1String(name));
    writeFile(projects + QStringLiteral("/file.txt"), "x");
    QFile::link(projects + QStringLiteral("/target"), projects + QStringLiteral("/linked"));
    QFile::link(projects + QStringLiteral("/missing"), projects + QStringLiteral("/dangling"));
    LHPaths::setRootCandidatesForTesting({m_root});
    // Excluded: .hidden (leading dot), file.txt (not a folder) and dangling (its target is
    // missing). linked is kept because it resolves to a folder. The order ignores case, so Alpha,
    // beta and Gamma interleave rather than capitals coming first.
    EXPECT_EQ(LHPaths::projectFolders(),
              (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Gamma"),
                           QStringLiteral("linked"), QStringLiteral("target")}));
}

TEST_F(LHPathsTest, ProjectFoldersOfAMissingFolderIsEmpty)
{
    // No projects folder was created in this test, so the result is an empty list rather than an
    // error.
    EXPECT_TRUE(LHPaths::projectFolders().isEmpty());
}

struct HostsCase {
    const char* name;
    const char* text;
    const char* expected;
};

class LHHostsTest : public LHPathsTest, public ::testing::WithParamInterface<HostsCase> {};

TEST_P(LHHostsTest, ChoosesTheLocalHostName)
{
    const QString hosts = m_dir.path() + QStringLiteral("/hosts");
    writeFile(hosts, GetParam().text);
    LHPaths::setHostsPathForTesting(hosts);
    // The result is compared as Latin-1, and every expected value here is plain ASCII.
    EXPECT_EQ(LHPaths::localHostname(), QString::fromLatin1(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHHostsTest,
    ::testing::Values(HostsCase{"named", "127.0.0.1 localhost virtualhost\n", "virtualhost"},
                      HostsCase{"tabAndComment", "127.0.0.1\tvirtualhost # NORBA\n", "virtualhost"},
                      HostsCase{"commentedOut", "#127.0.0.1 virtualhost\n", "localhost"},
                      HostsCase{"firstFieldIsTheAddress", "virtualhost 127.0.0.1\n", "localhost"},
                      HostsCase{"otherCapitals", "127.0.0.1 VirtualHost\n", "localhost"},
                      HostsCase{"laterLine", "127.0.0.1 localhost\n::1\t\tvirtualhost\n", "virtualhost"},
                      HostsCase{"empty", "", "localhost"},
                      // Not UTF-8 anywhere in the file: the whole file counts as empty.
                      HostsCase{"notUtf8", "127.0.0.1 virtualhost\n# caf\xe9\n", "localhost"},
                      HostsCase{"overlongEncoding", "127.0.0.1 virtualhost \xc0\xaf\n", "localhost"},
                      HostsCase{"encodedSurrogate", "127.0.0.1 virtualhost # \xed\xa0\x80\n", "localhost"},
                      HostsCase{"utf8Comment", "127.0.0.1 virtualhost # caf\xc3\xa9\n", "virtualhost"}),
    LHCaseName());

TEST_F(LHPathsTest, HostsFileIsReadAgainOnlyWhenItChanges)
{
    const QString hosts = m_dir.path() + QStringLiteral("/hosts");
    writeFile(hosts, "127.0.0.1 localhost\n");
    LHPaths::setHostsPathForTesting(hosts);
    EXPECT_EQ(LHPaths::localHostname(), QStringLiteral("localhost"));
    EXPECT_EQ(LHPaths::localHostname(), QStringLiteral("localhost"));
    // Two calls but one read: the content is cached while the file stays unchanged.
    EXPECT_EQ(LHPaths::hostsFileReadsForTesting(), 1);

    writeFile(hosts, "127.0.0.1 virtualhost\n");
    // The file's times are set to a fixed value different from the first write's. Without this,
    // both writes could land within the same timestamp and the change would go unseen.
    struct utimbuf later{1000000000, 1000000000};
    ::utime(QFile::encodeName(hosts).constData(), &later);
    EXPECT_EQ(LHPaths::localHostname(), QStringLiteral("virtualhost"));
    EXPECT_EQ(LHPaths::hostsFileReadsForTesting(), 2);
}

TEST_F(LHPathsTest, AMissingHostsFileIsLocalhostAndIsReadEveryTime)
{
    LHPaths::setHostsPathForTesting(m_dir.path() + QStringLiteral("/nothing"));
    EXPECT_EQ(LHPaths::localHostname(), QStringLiteral("localhost"));
    EXPECT_EQ(LHPaths::localHostname(), QStringLiteral("localhost"));
    // A missing file is never cached, so each call counts as a read.
    EXPECT_EQ(LHPaths::hostsFileReadsForTesting(), 2);
}

struct VersionCase {
    const char* name;
    const char* text;
    const char* expected;  // nullptr: no value
};

class LHVersionTest : public LHPathsTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(LHVersionTest, ReadsTheStackVersion)
{
    // A null text writes no file, which gives the "missing" case.
    if (GetParam().text)
        writeFile(m_root + QStringLiteral("/lib/VERSION"), GetParam().text);
    const QString v = LHPaths::norbaVersion();
    if (GetParam().expected)
        EXPECT_EQ(v, QString::fromLatin1(GetParam().expected));
    else
        EXPECT_TRUE(v.isNull()) << v.toStdString();
}

// Everything from the first dash on is dropped and surrounding blanks are trimmed. So "9.26.13-2"
// gives "9.26.13" and "  8.1.0 " gives "8.1.0". A text that is blank, or blank before its dash,
// gives no value, as do bytes that are not UTF-8 and a missing file.
INSTANTIATE_TEST_SUITE_P(Cases, LHVersionTest,
                         ::testing::Values(VersionCase{"withSuffix", "9.26.13-2\n", "9.26.13"},
                                           VersionCase{"plain", "  8.1.0 \n", "8.1.0"},
                                           VersionCase{"whiteSpace", " \n\t", nullptr},
                                           VersionCase{"leadingDash", "-beta", nullptr},
                                           VersionCase{"notUtf8", "9.\xff\xfe", nullptr},
                                           VersionCase{"missing", nullptr, nullptr}),
                         LHCaseName());

TEST_F(LHPathsTest, ProjectLogsKeepMatchingRegularFilesInPlainOrder)
{
    const QString logs = m_root + QStringLiteral("/logs");
    for (const char* name : {"shop-error_log", "shop-access_log", "Zed-error_log", "error_log",
                             "shop-error_log.1", "bad name-error_log"})
        writeFile(logs + QLatin1Char('/') + QLatin1String(name), "x");
    QDir().mkpath(logs + QStringLiteral("/folder-error_log"));
    QFile::link(logs + QStringLiteral("/shop-error_log"), logs + QStringLiteral("/link-error_log"));
    // Only regular files named project-kind_log are kept. error_log has no project part, the .1
    // file has a suffix, "bad name" contains a space, folder-error_log is a directory and
    // link-error_log is a symlink. The order is plain: uppercase sorts before lowercase, so Zed
    // comes before shop.
    const QList<LHPathEntry> entries = LHPaths::projectLogs();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], (LHPathEntry{QStringLiteral("Zed, error"), logs + QStringLiteral("/Zed-error_log")}));
    EXPECT_EQ(entries[1], (LHPathEntry{QStringLiteral("shop, access"), logs + QStringLiteral("/shop-access_log")}));
    EXPECT_EQ(entries[2], (LHPathEntry{QStringLiteral("shop, error"), logs + QStringLiteral("/shop-error_log")}));
    // A folder that does not exist gives an empty list.
    EXPECT_TRUE(LHPaths::projectLogsIn(m_dir.path() + QStringLiteral("/none")).isEmpty());
}

TEST_F(LHPathsTest, SystemLogsAndConfigFilesListOnlyWhatExists)
{
    writeFile(m_root + QStringLiteral("/logs/error_log"), "x");
    writeFile(m_root + QStringLiteral("/etc/my.cnf"), "x");
    writeFile(m_root + QStringLiteral("/etc/httpd.conf"), "x");
    // Only the Apache error log exists on disk, so exactly one system log is listed.
    const auto logs = LHPaths::systemLogs();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].title, QStringLiteral("Apache error log"));
    const auto configs = LHPaths::configFiles();
    ASSERT_EQ(configs.size(), 2);
    // httpd.conf is listed before my.cnf even though it was written second, so the order comes
    // from LHPaths, not from creation.
    EXPECT_EQ(configs[0], (LHPathEntry{QStringLiteral("httpd.conf"), m_root + QStringLiteral("/etc/httpd.conf")}));
    EXPECT_EQ(configs[1].title, QStringLiteral("my.cnf"));
}

}  // namespace
