/*
 * Tests LHGitLog against a real git repository that each test builds in a fresh temporary
 * directory. The fixture creates the repository with an empty nested folder and sets an identity,
 * and `commit` adds empty commits whose author and committer dates are fixed through LHRunTestGit.
 * The tests check three things: which commits fall on one local day, how a commit's web link is
 * derived from the origin remote, and that a missing repository, an invalid date or a git that
 * never answers yields empty results without writing a diagnostic line.
 */
#include "testmain/TestSupport.h"
#include "tracking/GitTestRepository.h"
#include "tracking/LHGitLog.h"

#include "platform/LHLog.h"
#include "platform/LHSpawn.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

// Runs the test and the code under a zone with daylight saving; the git children inherit it.
class GitLogTest : public ::testing::Test {
protected:
    // An ASSERT failure here stops the test before its body runs, so no test ever works on a
    // half-built repository.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_repo = m_dir.path() + QStringLiteral("/repo");
        ASSERT_TRUE(QDir().mkpath(m_repo + QStringLiteral("/site/sub")));
        // Naming the branch `main` lets the later `checkout main` work whatever default branch
        // name the installed git uses.
        git({"init", "-q", "-b", "main"});
        // A repository-local identity keeps commits from failing on machines without a global git
        // identity; the author name is checked later against `Ada`.
        git({"config", "user.name", "Ada"});
        git({"config", "user.email", "ada@example.invalid"});
    }
    void git(const QStringList& args, const QString& date = {}) { LHRunTestGit(m_repo, args, date); }

    // `--allow-empty` means the commits touch no files, so only their subjects and dates matter to
    // the queries.
    void commit(const QString& subject, const QString& date)
    {
        git({"commit", "-q", "--allow-empty", "-m", subject}, date);
    }

    static QStringList subjects(const QList<LHCommit>& commits)
    {
        QStringList s;
        for (const LHCommit& c : commits)
            s.append(c.subject);
        return s;
    }

    LHTestSupport::ScopedTimeZone m_zone {"Europe/Berlin"};
    QTemporaryDir m_dir;
    QString m_repo;
};

// In Berlin the local day of 29 March runs from 00:00+0100 to 24:00+0200. The commits 30 seconds
// before and after those bounds check each edge, and the offset change in the dates checks the
// 23-hour day.
TEST_F(GitLogTest, CommitsOfOneLocalDayAcrossADaylightSavingChange)
{
    // 29 March 2026 has 23 hours in Berlin: clocks jump from 02:00 to 03:00.
    commit(QStringLiteral("day before"), QStringLiteral("2026-03-28T23:59:30+0100"));
    commit(QStringLiteral("just after midnight"), QStringLiteral("2026-03-29T00:00:30+0100"));
    commit(QStringLiteral("after the jump"), QStringLiteral("2026-03-29T03:30:00+0200"));
    git({"checkout", "-q", "-b", "side"});
    commit(QStringLiteral("on a branch"), QStringLiteral("2026-03-29T12:00:00+0200"));
    git({"checkout", "-q", "main"});
    commit(QStringLiteral("on main"), QStringLiteral("2026-03-29T12:30:00+0200"));
    // The merge is dated inside the day but is absent from the expected list, so merge commits are
    // left out.
    git({"merge", "-q", "--no-ff", "-m", "merge of side", "side"}, QStringLiteral("2026-03-29T13:00:00+0200"));
    commit(QStringLiteral("late | with, odd \"text\""), QStringLiteral("2026-03-29T23:59:00+0200"));
    commit(QStringLiteral("next day"), QStringLiteral("2026-03-30T00:00:30+0200"));

    // The time of day does not matter: any moment selects the whole local day that contains it.
    const QDateTime noon(QDate(2026, 3, 29), QTime(12, 0), Qt::LocalTime);
    // The query names `site/sub`, which holds no files, yet every empty commit is returned. The
    // path therefore locates the repository and does not filter commits by the files they touch.
    const QList<LHCommit> commits = LHGitLog::commitsForPath(m_repo + QStringLiteral("/site/sub"), noon);
    // The order is newest first by date across branches: the side commit at 12:00 comes between
    // `on main` at 12:30 and `after the jump` at 03:30.
    EXPECT_EQ(subjects(commits), QStringList({"late | with, odd \"text\"", "on main", "on a branch", "after the jump",
                                              "just after midnight"}));
    ASSERT_FALSE(commits.isEmpty());
    const LHCommit& late = commits.constFirst();
    EXPECT_EQ(late.author, QStringLiteral("Ada"));
    // The commit was dated 23:59:00+0200, which reads back as 23:59 local time.
    EXPECT_EQ(late.date, QDateTime(QDate(2026, 3, 29), QTime(23, 59), Qt::LocalTime));
    EXPECT_GE(late.shortHash.size(), 7);
    EXPECT_TRUE(late.webURL.isEmpty());  // no origin

    // The day before and after each hold their own commit only.
    EXPECT_EQ(subjects(LHGitLog::commitsForPath(m_repo, noon.addDays(-1))), QStringList({"day before"}));
    EXPECT_EQ(subjects(LHGitLog::commitsForPath(m_repo, noon.addDays(1))), QStringList({"next day"}));
    EXPECT_TRUE(LHGitLog::commitsForPath(m_repo, noon.addDays(5)).isEmpty());
}

TEST_F(GitLogTest, CommitLinksFollowTheOriginRemote)
{
    commit(QStringLiteral("one"), QStringLiteral("2026-07-01T10:00:00+0200"));
    const QDateTime day(QDate(2026, 7, 1), QTime(8, 0), Qt::LocalTime);
    struct Case {
        const char* remote;
        const char* prefix;  // nullptr: no link
    };
    const Case cases[] = {
        {"git@example.org:team/shop.git", "https://example.org/team/shop/commit/"},
        {"https://example.org/team/shop/", "https://example.org/team/shop/commit/"},
        {"ftp://example.org/shop", nullptr},
    };
    // A placeholder origin must exist before `set-url` can change it inside the loop.
    git({"remote", "add", "origin", "placeholder"});
    for (const Case& c : cases) {
        git({"remote", "set-url", "origin", c.remote});
        const QList<LHCommit> commits = LHGitLog::commitsForPath(m_repo, day);
        // The link changes between calls with nothing reset in between, so the remote is read on
        // every call.
        ASSERT_EQ(commits.size(), 1) << c.remote;
        if (c.prefix)
            EXPECT_EQ(commits.constFirst().webURL.toString(), QString::fromLatin1(c.prefix) + commits.constFirst().shortHash)
                << c.remote;
        else
            EXPECT_TRUE(commits.constFirst().webURL.isEmpty()) << c.remote;
    }
}

TEST_F(GitLogTest, NoRepositoryNoDateOrAHungGitGiveNothingAndLogNothing)
{
    QStringList log;
    // Every line that LHGitLog logs lands in `log`, which must stay empty even though every call
    // below fails.
    LHSetDiagnosticSinkForTesting([&log](const QString& line) { log.append(line); });
    const QDateTime day(QDate(2026, 7, 1), QTime(8, 0), Qt::LocalTime);
    const QString outside = m_dir.path() + QStringLiteral("/plain");
    ASSERT_TRUE(QDir().mkpath(outside));
    // The temporary directory is not inside a repository, so no root is found for it.
    EXPECT_TRUE(LHGitLog::repositoryRootFor(outside).isNull());
    EXPECT_TRUE(LHGitLog::commitsForPath(outside, day).isEmpty());
    EXPECT_TRUE(LHGitLog::commitsForPath(m_dir.path() + QStringLiteral("/missing"), day).isEmpty());
    EXPECT_TRUE(LHGitLog::commitsForPath(QString(), day).isEmpty());
    EXPECT_TRUE(LHGitLog::commitsForPath(m_repo, QDateTime()).isEmpty());
    // Asking from a subfolder gives the repository's canonical path, so a temporary path reached
    // through symlinks still compares equal.
    EXPECT_EQ(LHGitLog::repositoryRootFor(m_repo + QStringLiteral("/site")), QDir(m_repo).canonicalPath());

    // A git that never answers counts as no commits once the time-out passed.
    const QString hung = m_dir.path() + QStringLiteral("/hung-git");
    // `exec` replaces the shell with `sleep`, so the spawned process itself never answers.
    ASSERT_TRUE(LHTestSupport::writeFile(hung, "#!/bin/sh\nexec sleep 600\n"));
    QFile::setPermissions(hung, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The second argument sets the time-out: 0.3 against a 600-second sleep, so the call gives up
    // long before the script ends.
    LHGitLog::setGitForTesting(hung, 0.3);
    EXPECT_TRUE(LHGitLog::repositoryRootFor(m_repo).isNull());
    // Restoring the real git and sink before the check keeps later tests off the hung script.
    LHGitLog::setGitForTesting({});
    LHSetDiagnosticSinkForTesting({});
    EXPECT_TRUE(log.isEmpty());
}

}  // namespace
