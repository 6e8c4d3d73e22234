/*
 * Exercises LHTracker's recording rules with a fake clock, fake timers, a fake idle reading and
 * fake sleep and wake, all from TrackingTest. Each test gets its tracker from SetUp, counts that
 * tracker's change notifications, and reads the saved file back through LHTimeSheet to check what
 * reached disk. advance() moves m_now, firing the 30-second timer runs the idle check, firing the
 * 1-second timer runs the tick, and m_sleep drives sleep and wake. The tests cover starting,
 * pausing, resuming and stopping, ignored operations, idle and sleep pauses, reloading open
 * entries, the project list, and day totals and edits.
 */
#include "TrackingFixture.h"

#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "tracking/LHTimeSheet.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Counts change notifications and time-sheet writes.
class TrackerTest : public TrackingTest {
protected:
    // The tracker is built here so every test starts with one, and the observer names that tracker
    // as sender, so m_changes counts only its change notifications.
    void SetUp() override
    {
        TrackingTest::SetUp();
        LHTracker& tracker = makeTracker();
        LHNotificationCenter::shared().addObserver(LHTrackerDidChangeNotification, &tracker, &m_context,
                                                   [this](const LHNotification&) { ++m_changes; });
    }

    // Empty when no file has been written yet.
    QByteArray fileBytes() const
    {
        QFile f(storePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Reads the written file back through LHTimeSheet; the optional is empty when the file is
    // missing or not a valid sheet.
    std::optional<LHTimeSheet> saved() const { return LHTimeSheet::fromJson(fileBytes()); }

    // Returns the first fake timer whose interval equals the given seconds exactly, or nullptr;
    // the tests look up the 30-second idle check and the 1-second tick this way.
    FakeTimer* timerWithInterval(double seconds) const
    {
        for (FakeTimer* t : m_timers) {
            if (t->interval() == seconds)
                return t;
        }
        return nullptr;
    }

    LHTracker& tracker() { return *m_tracker; }

    QObject m_context;
    int m_changes = 0;
    // Key `vhost:8080` is reused below under another name to test duplicate starts.
    const LHTrackableProjectRef m_shop = project(QStringLiteral("vhost:8080"), QStringLiteral("Shop"));
    const LHTrackableProjectRef m_blog = project(QStringLiteral("folder:blog"), QStringLiteral("blog"));
};

TEST_F(TrackerTest, StartPauseResumeStopBooksOnlyTheWork)
{
    ASSERT_TRUE(timerWithInterval(30.0));  // the idle check lives as long as the tracker
    EXPECT_FALSE(tracker().isTicking());

    tracker().startProject(m_shop, QStringLiteral("Fix login"));
    ASSERT_EQ(tracker().openEntries().size(), 1);
    const LHTimeEntryRef entry = tracker().openEntries().constFirst();
    EXPECT_EQ(entry->projectKey(), QStringLiteral("vhost:8080"));
    EXPECT_EQ(entry->projectName(), QStringLiteral("Shop"));
    EXPECT_EQ(entry->task(), QStringLiteral("Fix login"));
    EXPECT_EQ(entry->startDate(), m_now);
    EXPECT_TRUE(tracker().isTicking());
    EXPECT_EQ(m_changes, 1);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->open.size(), 1);

    // The tick posts once a second, nothing else.
    timerWithInterval(1.0)->fire();
    EXPECT_EQ(m_changes, 2);

    // Worked through: 100 s running, 50 s paused and 20 s running give pausedSeconds 50 and a
    // duration of 170 − 50 = 120; start, tick, pause, resume and stop each post one change, five
    // in all.
    advance(100);
    tracker().pauseEntry(entry);
    advance(50);
    tracker().resumeEntry(entry);
    EXPECT_DOUBLE_EQ(entry->pausedSeconds(), 50);
    advance(20);
    tracker().stopEntry(entry);
    EXPECT_TRUE(tracker().openEntries().isEmpty());
    ASSERT_EQ(tracker().entries().size(), 1);
    EXPECT_DOUBLE_EQ(entry->duration(), 120);
    EXPECT_FALSE(tracker().isTicking());
    EXPECT_EQ(m_changes, 5);
    ASSERT_EQ(saved()->entries.size(), 1);
    EXPECT_DOUBLE_EQ(saved()->entries.constFirst()->duration(), 120);
    EXPECT_TRUE(saved()->open.isEmpty());
}

TEST_F(TrackerTest, StartingAKeyThatIsOpenChangesNothing)
{
    tracker().startProject(m_shop, QString());
    tracker().pauseEntry(tracker().openEntries().constFirst());
    const int changes = m_changes;
    const QByteArray before = fileBytes();
    // A second start with the same key, even under another name and task, leaves the one paused
    // entry as it is: no change notice and identical file bytes.
    tracker().startProject(project(QStringLiteral("vhost:8080"), QStringLiteral("Other")), QStringLiteral("x"));
    EXPECT_EQ(tracker().openEntries().size(), 1);
    EXPECT_EQ(m_changes, changes);
    EXPECT_EQ(fileBytes(), before);

    tracker().startProject(m_blog, QString());
    EXPECT_EQ(tracker().openEntries().size(), 2);
    EXPECT_EQ(tracker().currentEntryForProjectKey(QStringLiteral("folder:blog"))->projectName(), QStringLiteral("blog"));
    // A null project is ignored.
    tracker().startProject(nullptr, QString());
    EXPECT_EQ(tracker().openEntries().size(), 2);
}

TEST_F(TrackerTest, StopKeepsOnlyEntriesOfFiveSecondsOrMore)
{
    tracker().startProject(m_shop, QString());
    // 4.9 s is under the five-second floor, so stopping drops the entry; exactly 5.0 s later is
    // kept.
    advance(4.9);
    tracker().stopEntry(tracker().openEntries().constFirst());
    EXPECT_TRUE(tracker().entries().isEmpty());
    EXPECT_EQ(m_changes, 2);  // dropped, but still saved and announced

    // A one-second entry added by hand is kept, so the floor applies to stopping; the stopped
    // entry then lands last, after it.
    tracker().addEntryForProject(m_blog, QString(), m_now.addDays(-3), m_now.addDays(-3).addSecs(1));
    tracker().startProject(m_shop, QString());
    advance(5.0);
    tracker().stopEntry(tracker().openEntries().constFirst());
    ASSERT_EQ(tracker().entries().size(), 2);
    EXPECT_EQ(tracker().entries().constLast()->projectKey(), QStringLiteral("vhost:8080"));  // appended
}

TEST_F(TrackerTest, OperationsOnEntriesInTheWrongStateDoNothing)
{
    tracker().startProject(m_shop, QString());
    const LHTimeEntryRef running = tracker().openEntries().constFirst();
    const auto closed = tracker().addEntryForProject(m_blog, QString(), m_now.addSecs(-100), m_now.addSecs(-10));
    const int changes = m_changes;
    const QByteArray before = fileBytes();
    // Each call here targets an entry in the wrong state or a null one; only the first pause of
    // the running entry counts, adding one change, and the closed entry's end stays put.
    tracker().resumeEntry(running);  // not paused
    tracker().pauseEntry(closed);
    tracker().resumeEntry(closed);
    tracker().stopEntry(closed);
    tracker().pauseEntry(nullptr);
    tracker().pauseEntry(running);
    const int afterPause = m_changes;
    tracker().pauseEntry(running);  // already paused
    EXPECT_EQ(afterPause, changes + 1);
    EXPECT_EQ(m_changes, afterPause);
    EXPECT_EQ(closed->endDate(), m_now.addSecs(-10));
    EXPECT_NE(fileBytes(), before);  // only the one real pause was saved
}

TEST_F(TrackerTest, IdlePastTheLimitPausesFromTheLastInputAndResumesOnInput)
{
    tracker().startProject(m_shop, QString());
    tracker().startProject(m_blog, QString());
    const LHTimeEntryRef shop = tracker().openEntries().at(0);
    const LHTimeEntryRef blog = tracker().openEntries().at(1);
    tracker().pauseEntry(blog);  // a pause the user made
    FakeTimer* idleTimer = timerWithInterval(30.0);
    ASSERT_TRUE(idleTimer);

    // Idle 599 s after 900 s does not pause; idle 700 s does, backdated to the last input at m_now
    // − 700. After 300 more seconds with fresh input the pause ends, so pausedSeconds is 700 + 300
    // = 1000.
    advance(900);
    m_idle->seconds = 599;
    idleTimer->fire();
    EXPECT_FALSE(shop->isPaused());

    advance(30);
    m_idle->seconds = 700;
    idleTimer->fire();
    EXPECT_TRUE(shop->isPaused());
    EXPECT_EQ(shop->pauseStartedAt(), m_now.addSecs(-700));
    EXPECT_TRUE(tracker().isAutomaticallyPaused(shop));
    // Only pauses made by the idle check count as automatic; the user's pause on blog stays.
    EXPECT_FALSE(tracker().isAutomaticallyPaused(blog));

    advance(300);
    m_idle->seconds = 29;
    idleTimer->fire();
    EXPECT_FALSE(shop->isPaused());
    EXPECT_DOUBLE_EQ(shop->pausedSeconds(), 1000);  // the whole span since the last input
    EXPECT_TRUE(blog->isPaused());  // the user's pause is never ended here
    ASSERT_TRUE(saved());
    EXPECT_DOUBLE_EQ(saved()->open.at(0)->pausedSeconds(), 1000);
}

TEST_F(TrackerTest, IdleCheckSavesAndPostsOnlyWithOpenEntries)
{
    FakeTimer* idleTimer = timerWithInterval(30.0);
    // With no open entry the check neither posts nor writes.
    idleTimer->fire();
    EXPECT_EQ(m_changes, 0);
    EXPECT_FALSE(QFileInfo::exists(storePath()));

    tracker().startProject(m_shop, QString());
    // The file is deleted so the next check must write it again; m_changes reaches 2, the start
    // plus this check.
    QFile::remove(storePath());
    idleTimer->fire();
    EXPECT_EQ(m_changes, 2);
    EXPECT_TRUE(QFileInfo::exists(storePath()));  // saved even though nothing changed
}

TEST_F(TrackerTest, SleepPausesBeforeTheMachineSleepsAndIsNotBookedAsWork)
{
    tracker().startProject(m_shop, QString());
    const LHTimeEntryRef shop = tracker().openEntries().at(0);
    // After 700 s with 650 s idle, shop is paused from its 50-second mark, which is why its
    // duration is 50 later.
    advance(700);
    m_idle->seconds = 650;
    timerWithInterval(30.0)->fire();
    ASSERT_TRUE(tracker().isAutomaticallyPaused(shop));

    m_idle->seconds = 0;
    tracker().startProject(m_blog, QString());
    const LHTimeEntryRef blog = tracker().openEntries().at(1);
    const int changes = m_changes;
    advance(60);
    // The sleep pauses the running blog entry at that moment and writes the sheet.
    m_sleep->sleep();
    // Saved before the machine sleeps, without a change notification.
    EXPECT_EQ(m_changes, changes);
    EXPECT_EQ(blog->pauseStartedAt(), m_now);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->open.at(1)->pauseStartedAt(), m_now);

    advance(8 * 3600);  // the night
    // Waking after eight hours posts one change and resumes nothing: blog keeps its 60 s, shop its
    // 50 s.
    m_sleep->wake();
    EXPECT_EQ(m_changes, changes + 1);
    EXPECT_TRUE(blog->isPaused());
    EXPECT_DOUBLE_EQ(blog->duration(), 60);
    EXPECT_DOUBLE_EQ(shop->duration(), 50);

    // The entry the idle check had paused is no longer resumed by it after the sleep.
    m_idle->seconds = 1;
    // After the sleep, shop no longer counts as automatically paused, so fresh input leaves it
    // paused.
    timerWithInterval(30.0)->fire();
    EXPECT_TRUE(shop->isPaused());
    EXPECT_FALSE(tracker().isAutomaticallyPaused(shop));
}

TEST_F(TrackerTest, OpenEntriesLoadedAtStartUpTickAndKeepCounting)
{
    tracker().startProject(m_shop, QString());
    advance(3600);  // the program was not running
    // A new tracker reads the sheet the first one saved; its open entry counts the hour the
    // program was off.
    LHTracker& again = makeTracker();
    ASSERT_EQ(again.openEntries().size(), 1);
    EXPECT_TRUE(again.isTicking());
    EXPECT_DOUBLE_EQ(again.runningTotal(), 3600);
}

TEST_F(TrackerTest, ProjectListJoinsHostsFoldersAndCustomNames)
{
    // Both hosts use a DocumentRoot ending in `shop`, hosts list by port, and the folder `Shop` is
    // left out of the list while `blog` is kept.
    m_hosts = LHVirtualHost::hostsFromContent(
        QStringLiteral("<VirtualHost *:8081>\n DocumentRoot /srv/p/shop\n</VirtualHost>\n"
                       "<VirtualHost *:8082>\n DocumentRoot /srv/q/shop\n</VirtualHost>\n"),
        false, false);
    m_folders = {QStringLiteral("Shop"), QStringLiteral("blog")};
    auto keys = [this] {
        QStringList k;
        for (const auto& p : tracker().allProjects())
            k.append(p->key);
        return k;
    };
    EXPECT_EQ(keys(), QStringList({"vhost:8081", "vhost:8082", "folder:blog"}));

    // A second custom project of a listed key is refused.
    ASSERT_TRUE(tracker().addCustomProjectNamed(QStringLiteral("  Notes\n")));
    EXPECT_EQ(tracker().addCustomProjectNamed(QStringLiteral("Notes")), nullptr);
    EXPECT_EQ(tracker().addCustomProjectNamed(QStringLiteral(" \t")), nullptr);
    // A name taken by a folder is stored but not listed, so asking again stores another.
    ASSERT_TRUE(tracker().addCustomProjectNamed(QStringLiteral("BLOG")));
    ASSERT_TRUE(tracker().addCustomProjectNamed(QStringLiteral("BLOG")));
    EXPECT_EQ(keys(), QStringList({"vhost:8081", "vhost:8082", "folder:blog", "custom:Notes"}));
    EXPECT_EQ(tracker().customProjects().size(), 3);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->customProjects, QStringList({"Notes", "BLOG", "BLOG"}));

    // Removing `custom:BLOG` drops one of the two stored copies, 3 to 2; an unknown key posts no
    // change.
    tracker().removeCustomProjectWithKey(QStringLiteral("custom:BLOG"));
    EXPECT_EQ(tracker().customProjects().size(), 2);
    const int changes = m_changes;
    tracker().removeCustomProjectWithKey(QStringLiteral("custom:none"));
    EXPECT_EQ(m_changes, changes);
}

TEST_F(TrackerTest, DayQueriesAndEdits)
{
    // Monday 9:00 local time; the running entry below falls on m_now's day, which the comment
    // calls Wednesday.
    const QDateTime monday = QDateTime(QDate(2026, 5, 11), QTime(9, 0), Qt::LocalTime);
    const auto early = tracker().addEntryForProject(m_shop, QStringLiteral("a"), monday, monday.addSecs(3600));
    const auto late = tracker().addEntryForProject(m_blog, QString(), monday.addSecs(7200), monday.addSecs(9000));
    const auto other = tracker().addEntryForProject(m_shop, QString(), monday.addDays(1), monday.addDays(1).addSecs(60));
    ASSERT_TRUE(early && late && other);
    // Entries list newest start first.
    EXPECT_EQ(tracker().entries(), QList<LHTimeEntryRef>({other, late, early}));  // newest first
    EXPECT_TRUE(late->task().isNull());

    EXPECT_EQ(tracker().entriesForDay(monday.addSecs(5)), QList<LHTimeEntryRef>({late, early}));
    EXPECT_EQ(tracker().daysWithEntries(),
              QList<QDateTime>({monday.date().addDays(1).startOfDay(), monday.date().startOfDay()}));
    // The Monday total is 3600 + 1800 = 5400, of which the shop key has 3600.
    EXPECT_DOUBLE_EQ(tracker().totalForDay(monday), 5400);
    EXPECT_DOUBLE_EQ(tracker().totalForProjectKey(QStringLiteral("vhost:8080"), monday), 3600);

    // Today (Wednesday) holds a running entry: counted in the day total, not in the day's entries.
    tracker().startProject(m_shop, QString());
    advance(600);
    EXPECT_DOUBLE_EQ(tracker().totalForDay(m_now), 600);
    EXPECT_TRUE(tracker().entriesForDay(m_now).isEmpty());
    // With a day count, totals reach back from today: 2 days covers today's running 600 s plus
    // Tuesday's 60 s, 660; 3 days adds Monday's 3600, 4260.
    EXPECT_DOUBLE_EQ(tracker().totalForProjectKey(QStringLiteral("vhost:8080"), 2), 660);
    EXPECT_DOUBLE_EQ(tracker().totalForProjectKey(QStringLiteral("vhost:8080"), 3), 4260);

    // An end equal to the start, or a null entry, is refused and leaves the task unchanged.
    EXPECT_FALSE(tracker().updateEntry(early, monday, monday, QStringLiteral("x")));
    EXPECT_FALSE(tracker().updateEntry(nullptr, monday, monday.addSecs(1), QString()));
    EXPECT_EQ(early->task(), QStringLiteral("a"));
    // Moving early to Wednesday re-sorts it to the front; a null task keeps the old text while an
    // empty string clears it.
    EXPECT_TRUE(tracker().updateEntry(early, monday.addDays(2), monday.addDays(2).addSecs(60), QString()));
    EXPECT_EQ(early->task(), QStringLiteral("a"));  // a null task keeps the old one
    EXPECT_EQ(tracker().entries().constFirst(), early);  // re-sorted
    EXPECT_TRUE(tracker().updateEntry(early, monday.addDays(2), monday.addDays(2).addSecs(60), QStringLiteral("")));
    EXPECT_TRUE(early->task().isEmpty());

    // An end before the start adds nothing; deleting leaves two entries in memory and on disk.
    EXPECT_EQ(tracker().addEntryForProject(m_shop, QString(), monday, monday.addSecs(-1)), nullptr);
    tracker().deleteEntry(late);
    EXPECT_EQ(tracker().entries().size(), 2);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->entries.size(), 2);
}

}  // namespace
