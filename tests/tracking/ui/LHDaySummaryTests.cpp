// The day pane's summaries: time per project and the day's commits of those projects.
#include "tracking/GitTestRepository.h"
#include "tracking/TrackingFixture.h"
#include "tracking/ui/LHHistoryDaySummary.h"
#include "tracking/ui/LHTrackingLabel.h"

#include "platform/LHStrings.h"
#include "stack/apache/LHVirtualHost.h"

#include <QDir>
#include <QVBoxLayout>

namespace {

// Gives the summary builders a vertical layout inside a pane to fill; built() reads the widgets
// back in layout order.
class DaySummaryTest : public TrackingTest {
protected:
    void SetUp() override
    {
        TrackingTest::SetUp();
        m_stack = new QVBoxLayout(&m_pane);
        m_pane.resize(400, 600);
    }

    // A local moment on the clock's starting day; dayOffset -1 gives the day before. at(0, 0)
    // serves as the day being summarised.
    QDateTime at(int hour, int minute, int dayOffset = 0) const
    {
        return QDateTime(QDate(2026, 5, 13).addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
    }

    // Builds a closed entry that the tracker does not hold. Fractional minutes become whole
    // seconds, truncated.
    LHTimeEntryRef entry(const QString& key, const QString& name, double minutes, const QDateTime& start)
    {
        auto e = std::make_shared<LHTimeEntry>();
        e->setProjectKey(key);
        e->setProjectName(name);
        e->setStartDate(start);
        e->setEndDate(start.addSecs(static_cast<qint64>(minutes * 60)));
        return e;
    }

    // A repository in the projects folder, named like a folder project.
    QString makeRepository(const QString& name)
    {
        // The repository goes under the folder that the fixture's project sources report as the
        // projects folder, so a folder project of the same name finds it.
        const QString path = m_dir.path() + QStringLiteral("/projects/") + name;
        EXPECT_TRUE(QDir().mkpath(path));
        git(path, {"init", "-q", "-b", "main"});
        git(path, {"config", "user.name", "Ada"});
        git(path, {"config", "user.email", "ada@example.invalid"});
        return path;
    }

    void commit(const QString& repo, const QString& subject, const QDateTime& when)
    {
        // The commit date is passed as ISO text, so each commit lands on a chosen day and time.
        // Empty commits and empty messages are allowed, which makes a subject-less commit
        // possible.
        git(repo, {"commit", "-q", "--allow-empty", "--allow-empty-message", "-m", subject},
            when.toString(Qt::ISODate));
    }

    static void git(const QString& repo, const QStringList& args, const QString& date = {})
    {
        LHRunTestGit(repo, args, date);
    }

    QList<QWidget*> built() const
    {
        QList<QWidget*> widgets;
        for (int i = 0; i < m_stack->count(); ++i)
            widgets.append(m_stack->itemAt(i)->widget());
        return widgets;
    }

    static QString textOf(QWidget* widget)
    {
        // Any widget that is not a tracking label, such as a project total row, yields an empty
        // string.
        auto* label = dynamic_cast<LHTrackingLabel*>(widget);
        return label ? label->text() : QString();
    }

    static LHDateFormatter hoursAndMinutes()
    {
        // A fixed 24-hour format keeps the expected times independent of the locale.
        return [](const QDateTime& moment) { return moment.toString(QStringLiteral("HH:mm")); };
    }

    QWidget m_pane;
    QVBoxLayout* m_stack = nullptr;
};

TEST_F(DaySummaryTest, EmptyDayShowsNeitherHeadingNorRows)
{
    // With no entries, neither builder adds even a heading.
    LHHistoryDaySummary::buildProjectTotals(m_stack, {});
    LHHistoryDaySummary::buildCommits(m_stack, at(0, 0), {}, hoursAndMinutes());
    EXPECT_EQ(m_stack->count(), 0);
}

TEST_F(DaySummaryTest, TotalsPerProjectLargestFirstNamedByTheLastEntry)
{
    makeTracker();
    const QList<LHTimeEntryRef> entries = {
        entry(QStringLiteral("folder:blog"), QStringLiteral("Blog (new name)"), 30, at(15, 0)),
        entry(QString(), QStringLiteral("loose"), 20, at(14, 0)),
        entry(QStringLiteral("custom:Calls"), QStringLiteral("Calls"), 95, at(12, 0)),
        entry(QStringLiteral("folder:blog"), QStringLiteral("blog"), 45, at(10, 0)),
        entry(QString(), QString(), 5, at(9, 0)),
    };
    // Totals traced: custom:Calls 95 min; folder:blog 30 + 45 = 75 min; the empty key 20 + 5 = 25
    // min. They are ordered largest first. A key's name comes from its last entry in the list, so
    // blog shows "blog", not "Blog (new name)".
    const auto totals = LHHistoryDaySummary::projectTotals(entries);
    ASSERT_EQ(totals.size(), 3);
    EXPECT_EQ(totals[0].key, QStringLiteral("custom:Calls"));
    EXPECT_DOUBLE_EQ(totals[0].seconds, 95 * 60);
    EXPECT_EQ(totals[1].key, QStringLiteral("folder:blog"));
    EXPECT_EQ(totals[1].name, QStringLiteral("blog"));
    EXPECT_DOUBLE_EQ(totals[1].seconds, 75 * 60);
    // Entries without a key share the empty key; the last one has no name, so none is shown.
    EXPECT_EQ(totals[2].key, QStringLiteral(""));
    EXPECT_EQ(totals[2].name, QStringLiteral(""));
    EXPECT_DOUBLE_EQ(totals[2].seconds, 25 * 60);

    LHHistoryDaySummary::buildProjectTotals(m_stack, entries);
    const QList<QWidget*> widgets = built();
    // One heading plus one row per key.
    ASSERT_EQ(widgets.size(), 4);
    EXPECT_EQ(textOf(widgets[0]), LHLocalized(QStringLiteral("history.byProject")).toUpper());
    const struct {
        QString name, total;
    } rows[] = {{QStringLiteral("Calls"), QStringLiteral("1h 35m")},
                {QStringLiteral("blog"), QStringLiteral("1h 15m")},
                {QStringLiteral(""), QStringLiteral("0h 25m")}};
    for (int i = 0; i < 3; ++i) {
        auto* row = dynamic_cast<LHProjectTotalRow*>(widgets[i + 1]);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->nameLabel()->text(), rows[i].name);
        EXPECT_EQ(row->totalLabel()->text(), rows[i].total);
        EXPECT_EQ(row->height(), 18);
    }
    // Rows are as wide as the stack; the total sits 10 from the trailing edge.
    m_pane.setAttribute(Qt::WA_DontShowOnScreen);
    m_pane.show();
    auto* row = dynamic_cast<LHProjectTotalRow*>(widgets[1]);
    EXPECT_EQ(row->width(), m_stack->contentsRect().width());
    // geometry().right() is inclusive, hence the extra 1 when measuring the gap to the trailing
    // edge.
    EXPECT_EQ(row->width() - row->totalLabel()->geometry().right() - 1, 10);
}

TEST_F(DaySummaryTest, OpenEntryCountsUpToNow)
{
    makeTracker();
    // The entry starts 600 s before the clock. Clearing its end makes it open, so it is counted up
    // to m_now.
    auto open = entry(QStringLiteral("custom:Calls"), QStringLiteral("Calls"), 0, m_now.addSecs(-600));
    open->setEndDate(QDateTime());
    const auto totals = LHHistoryDaySummary::projectTotals({open});
    ASSERT_EQ(totals.size(), 1);
    EXPECT_DOUBLE_EQ(totals[0].seconds, 600);
}

TEST_F(DaySummaryTest, CommitsOfTheDayNewestFirstNamingTheirProject)
{
    const QString blog = makeRepository(QStringLiteral("blog"));
    const QString shop = makeRepository(QStringLiteral("shop"));
    // This commit falls on the previous day and must not appear; three of the four commits remain.
    commit(blog, QStringLiteral("Yesterday's work"), at(18, 0, -1));
    commit(blog, QStringLiteral("Draft <b>post</b> %@"), at(9, 10));
    commit(blog, QString(), at(16, 40));
    commit(shop, QStringLiteral("Cart totals"), at(11, 5));
    m_folders = {QStringLiteral("blog"), QStringLiteral("shop")};
    makeTracker();

    const QList<LHTimeEntryRef> entries = {
        entry(QStringLiteral("folder:shop"), QStringLiteral("Shop"), 30, at(11, 0)),
        entry(QStringLiteral("folder:blog"), QStringLiteral("Blog first"), 30, at(10, 0)),
        entry(QStringLiteral("folder:blog"), QStringLiteral("Blog later"), 30, at(9, 0)),
        entry(QStringLiteral("custom:Calls"), QStringLiteral("Calls"), 30, at(8, 0)),
        entry(QString(), QStringLiteral("loose"), 30, at(7, 0)),
    };
    LHHistoryDaySummary::buildCommits(m_stack, at(0, 0), entries, hoursAndMinutes());
    const QList<QWidget*> widgets = built();
    ASSERT_EQ(widgets.size(), 4);
    EXPECT_EQ(textOf(widgets[0]), LHLocalized(QStringLiteral("history.commits")).toUpper());

    // Expected order, newest first: 16:40, 11:05, 09:10. Calls and the key-less entry have no
    // repository and give no lines. Blog's two entries both map to one repository, and its commits
    // carry "Blog first", the name of the entry listed first.
    const auto lines = LHHistoryDaySummary::commitLines(at(0, 0), entries);
    ASSERT_EQ(lines.size(), 3);
    const struct {
        QString time, name, subject;
    } expected[] = {{QStringLiteral("16:40"), QStringLiteral("Blog first"), QStringLiteral("")},
                    {QStringLiteral("11:05"), QStringLiteral("Shop"), QStringLiteral("Cart totals")},
                    {QStringLiteral("09:10"), QStringLiteral("Blog first"), QStringLiteral("Draft <b>post</b> %@")}};
    for (int i = 0; i < 3; ++i) {
        const LHCommit& c = lines[i].commit;
        EXPECT_FALSE(c.shortHash.isEmpty());
        // Each line reads: time, short hash, project name and subject, joined by two spaces, then
        // two spaces, a middle dot and two spaces.
        const QString text = expected[i].time + QStringLiteral("  ") + c.shortHash + QStringLiteral("  \u00B7  ")
            + expected[i].name + QStringLiteral("  \u00B7  ") + expected[i].subject;
        EXPECT_EQ(textOf(widgets[i + 1]), text);
        auto* label = dynamic_cast<LHTrackingLabel*>(widgets[i + 1]);
        // plainToolTip keeps the raw subject; the widget's real tooltip, checked below, is the
        // escaped form.
        EXPECT_EQ(label->plainToolTip(), expected[i].subject);
    }
    // A commit without subject ends with the separator and its two blanks, and has no tooltip.
    EXPECT_TRUE(textOf(widgets[1]).endsWith(QStringLiteral("Blog first  \u00B7  ")));
    EXPECT_TRUE(widgets[1]->toolTip().isEmpty());
    // A subject that looks like markup is shown, and offered as tooltip, as text.
    EXPECT_NE(widgets[3]->toolTip(), expected[2].subject);
    EXPECT_TRUE(widgets[3]->toolTip().contains(QStringLiteral("&lt;b&gt;")));
}

TEST_F(DaySummaryTest, TwoKeysInOneRepositoryListItsCommitsTwiceUnderTheLaterKey)
{
    const QString blog = makeRepository(QStringLiteral("blog"));
    commit(blog, QStringLiteral("Only one"), at(9, 10));
    m_folders = {QStringLiteral("blog")};
    // A virtual host whose DocumentRoot is the blog repository, so the vhost key and the folder
    // key resolve to the same repository.
    m_hosts = LHVirtualHost::hostsFromContent(
        QStringLiteral("<VirtualHost *:8081>\n DocumentRoot %1\n</VirtualHost>\n").arg(blog), false, false);
    makeTracker();
    const QList<LHTimeEntryRef> entries = {
        entry(QStringLiteral("folder:blog"), QStringLiteral("blog folder"), 30, at(11, 0)),
        entry(QStringLiteral("vhost:8081"), QStringLiteral("blog site"), 30, at(10, 0)),
    };
    // The single commit appears once for each key that resolves to the repository. Both lines
    // carry "blog site", the name from the entry listed later.
    const auto lines = LHHistoryDaySummary::commitLines(at(0, 0), entries);
    ASSERT_EQ(lines.size(), 2);
    for (const auto& line : lines) {
        EXPECT_EQ(line.commit.subject, QStringLiteral("Only one"));
        EXPECT_EQ(line.projectName, QStringLiteral("blog site"));
    }
}

TEST_F(DaySummaryTest, ProjectsWithoutRepositoryGiveNoCommitsHeading)
{
    // None of the keys reaches a repository: the folder has no git repository, no host listens on
    // 9999, and a custom project has no folder. So not even the heading is built.
    QDir().mkpath(m_dir.path() + QStringLiteral("/projects/plain"));
    m_folders = {QStringLiteral("plain")};
    makeTracker();
    const QList<LHTimeEntryRef> entries = {
        entry(QStringLiteral("custom:Calls"), QStringLiteral("Calls"), 30, at(11, 0)),
        entry(QStringLiteral("folder:plain"), QStringLiteral("plain"), 30, at(10, 0)),
        entry(QStringLiteral("vhost:9999"), QStringLiteral("no such host"), 30, at(9, 0)),
    };
    LHHistoryDaySummary::buildCommits(m_stack, at(0, 0), entries, hoursAndMinutes());
    EXPECT_EQ(m_stack->count(), 0);
}

}  // namespace
