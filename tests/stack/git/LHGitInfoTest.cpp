#include "foundation/LHPaths.h"
#include "stack/git/LHGitInfo.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using LHTestSupport::writeFile;

namespace {

struct RemoteCase {
    const char* name;
    const char* remote;
    const char* shortName;
    const char* webURL;  // "" for none
};

class LHGitRemote : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(LHGitRemote, ShortNameAndWebAddress)
{
    const RemoteCase& c = GetParam();
    const QString remote = QString::fromUtf8(c.remote);
    EXPECT_EQ(LHGitInfo::shortNameFromRemote(remote), QString::fromUtf8(c.shortName));
    const QUrl url = LHGitInfo::webURLFromRemote(remote);
    EXPECT_EQ(url.toString(), QString::fromUtf8(c.webURL));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHGitRemote,
    ::testing::Values(
        RemoteCase{"Ssh", "git@github.com:team/app.git", "team/app", "https://github.com/team/app"},
        RemoteCase{"SshOtherHost", "git@git.example.org:team/app", "team/app", "https://git.example.org/team/app"},
        RemoteCase{"HttpsWithGitSuffix", "https://git.example.org/group/sub/app.git", "sub/app",
                   "https://git.example.org/group/sub/app"},
        RemoteCase{"HttpsTrailingSlash", "https://github.com/team/app/", "team/app", "https://github.com/team/app/"},
        RemoteCase{"HttpsWithToken", "https://user:s3cret-token@github.com/team/app.git", "team/app",
                   "https://github.com/team/app"},
        RemoteCase{"HttpsWithUserOnly", "http://deploy@git.example.org/team/app.git", "team/app",
                   "http://git.example.org/team/app"},
        RemoteCase{"HttpsWithTokenAndNoPath", "https://user:s3cret-token@git.example.org", "/git.example.org",
                   "https://git.example.org"},
        RemoteCase{"LocalPath", "/srv/git/team/app.git", "team/app", ""},
        RemoteCase{"SinglePart", "app.git", "app", ""},
        RemoteCase{"Empty", "", "", ""},
        RemoteCase{"SshUrlForm", "ssh://git@host.test:2222/team/app.git", "team/app", ""},
        RemoteCase{"SshWithASecondAt", "git@deploy@git.example.org:team/app.git", "team/app",
                   "https://git.example.org/team/app"},
        RemoteCase{"UnreadableUrlWithToken", "https://user:s3cret token@git.example.org", "/git.example.org", ""}),
    LHCaseName());

TEST(LHGitRemote, CredentialsNeverReachTheAddress)
{
    const QUrl url = LHGitInfo::webURLFromRemote(QStringLiteral("https://user:s3cret-token@github.com/team/app.git"));
    EXPECT_TRUE(url.userInfo().isEmpty());
    EXPECT_FALSE(url.toString(QUrl::FullyEncoded).contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(LHGitInfo::shortNameFromRemote(QStringLiteral("https://user:s3cret-token@git.example.org"))
                     .contains(QStringLiteral("s3cret")));

    // Whatever the remote's form, neither the address nor the short name carries the user or a secret.
    for (const char* remote : {"git@deploy@git.example.org:team/app.git",
                               "https://deploy:s3cret@git.example.org/team/app.git", "http://deploy@git.example.org/",
                               "https://deploy:s3cret token@git.example.org", "https://deploy:s3cret@@git.example.org/a/b",
                               "git@deploy@s3cret@git.example.org:team/app"}) {
        const QString r = QString::fromUtf8(remote);
        const QUrl address = LHGitInfo::webURLFromRemote(r);
        EXPECT_TRUE(address.userInfo().isEmpty()) << remote;
        for (const QString& shown :
             {address.toString(), address.toString(QUrl::FullyEncoded), LHGitInfo::shortNameFromRemote(r)}) {
            EXPECT_FALSE(shown.contains(QStringLiteral("s3cret"))) << remote << " -> " << shown.toStdString();
            EXPECT_FALSE(shown.contains(QStringLiteral("deploy"))) << remote << " -> " << shown.toStdString();
        }
    }
}

// Repositories made as plain .git folders below a temporary stack's web-document folder.
class LHGitInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path() + QStringLiteral("/stack");
        m_www = m_root + QStringLiteral("/www");
        ASSERT_TRUE(QDir().mkpath(m_www + QStringLiteral("/projects")));
        LHPaths::setRootCandidatesForTesting({m_root});
    }
    void TearDown() override { LHPaths::setRootCandidatesForTesting({}); }

    void makeRepository(const QString& folder, const QByteArray& head, const QByteArray& config = QByteArray())
    {
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/.git/HEAD"), head));
        if (!config.isNull()) {
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/.git/config"), config));
        }
        QDir().mkpath(folder + QStringLiteral("/public"));
    }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_www;
};

TEST_F(LHGitInfoTest, ReadsBranchAndOrigin)
{
    const QString repo = m_www + QStringLiteral("/projects/shop");
    makeRepository(repo, "ref: refs/heads/feature/cart\n",
                   "[core]\n\turl = https://wrong.test/a/b\n"
                   "[remote \"upstream\"]\n\turl = https://wrong.test/c/d\n"
                   "[remote \"origin\"]\r\n"
                   "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                   "\turl =  git@github.com:team/shop.git \n"
                   "\turl = https://wrong.test/e/f\n");
    const auto info = LHGitInfo::infoForPath(repo + QStringLiteral("/public"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->repositoryPath(), repo);
    EXPECT_EQ(info->branch(), QStringLiteral("feature/cart"));
    EXPECT_EQ(info->shortName(), QStringLiteral("team/shop"));
    EXPECT_EQ(info->webURL(), QUrl(QStringLiteral("https://github.com/team/shop")));
    EXPECT_TRUE(info->isGitHub());
}

TEST_F(LHGitInfoTest, UrlBeforeAnySectionIsIgnored)
{
    const QString repo = m_www + QStringLiteral("/projects/a");
    makeRepository(repo, "ref: refs/heads/main", "url = https://wrong.test/x/y\n[remote \"origin\"]\n");
    EXPECT_TRUE(LHGitInfo::originURLInRepository(repo).isNull());
    const auto info = LHGitInfo::infoForPath(repo);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->shortName().isNull());
    EXPECT_FALSE(info->isGitHub());
}

TEST_F(LHGitInfoTest, DetachedHeadKeepsTheOrigin)
{
    const QString repo = m_www + QStringLiteral("/projects/b");
    makeRepository(repo, "3f2a9c0d1e4b5a6978877665544332211aabbccd\n",
                   "[remote \"origin\"]\n\turl = https://user:s3cret@git.example.org/team/b.git\n");
    const auto info = LHGitInfo::infoForPath(repo);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->branch().isNull());
    EXPECT_EQ(info->shortName(), QStringLiteral("team/b"));
    EXPECT_EQ(info->webURL(), QUrl(QStringLiteral("https://git.example.org/team/b")));
    EXPECT_FALSE(info->isGitHub());
}

TEST_F(LHGitInfoTest, NoBranchAndNoOriginIsNoRepository)
{
    const QString repo = m_www + QStringLiteral("/projects/c");
    makeRepository(repo, "3f2a9c0d1e4b5a6978877665544332211aabbccd\n", "[remote \"fork\"]\n\turl = /srv/x/y\n");
    EXPECT_EQ(LHGitInfo::repositoryRootForPath(repo), repo);
    EXPECT_EQ(LHGitInfo::infoForPath(repo), nullptr);
}

TEST_F(LHGitInfoTest, RepositoryAtTheWebDocumentFolderItself)
{
    makeRepository(m_www, "ref: refs/heads/main\n");
    const auto info = LHGitInfo::infoForPath(m_www + QStringLiteral("/projects/site/public"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->repositoryPath(), m_www);
}

TEST_F(LHGitInfoTest, OnlyInsideTheWebDocumentFolder)
{
    // A repository above the web-document folder is never reached.
    makeRepository(m_root, "ref: refs/heads/main\n");
    EXPECT_TRUE(LHGitInfo::repositoryRootForPath(m_www + QStringLiteral("/projects/x")).isNull());
    const QString outside = m_dir.path() + QStringLiteral("/outside");
    makeRepository(outside, "ref: refs/heads/main\n");
    EXPECT_EQ(LHGitInfo::infoForPath(outside), nullptr);
    // A sibling whose path merely begins with the same text is still searched.
    const QString sibling = m_root + QStringLiteral("/www2/site");
    makeRepository(sibling, "ref: refs/heads/main\n");
    EXPECT_EQ(LHGitInfo::repositoryRootForPath(sibling + QStringLiteral("/public")), sibling);
    EXPECT_TRUE(LHGitInfo::repositoryRootForPath(QStringLiteral("/")).isNull());
    EXPECT_TRUE(LHGitInfo::repositoryRootForPath(QString()).isNull());
}

TEST_F(LHGitInfoTest, WorktreeFileIsNotARepository)
{
    const QString main = m_dir.path() + QStringLiteral("/elsewhere/main");
    makeRepository(main, "ref: refs/heads/main\n");
    const QString worktree = m_www + QStringLiteral("/projects/wt");
    ASSERT_TRUE(writeFile(worktree + QStringLiteral("/.git"),
                          ("gitdir: " + main + QStringLiteral("/.git/worktrees/wt\n")).toUtf8()));
    EXPECT_TRUE(LHGitInfo::repositoryRootForPath(worktree).isNull());
    EXPECT_EQ(LHGitInfo::infoForPath(worktree), nullptr);
    // Inside a repository that does have a .git folder, the enclosing one is found.
    makeRepository(m_www + QStringLiteral("/projects"), "ref: refs/heads/all\n");
    const auto info = LHGitInfo::infoForPath(worktree);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->repositoryPath(), m_www + QStringLiteral("/projects"));
    EXPECT_EQ(info->branch(), QStringLiteral("all"));
}

}  // namespace
