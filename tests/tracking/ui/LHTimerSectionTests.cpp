// The timer section: its running cards, the start card's picker and prompt, and today's list, over a
// tracker on a clock the test moves.
#include "tracking/ui/TrackingViewsFixture.h"

#include "foundation/LHTheme.h"
#include "tracking/ui/LHTimerSectionView.h"

#include "testmain/TestSupport.h"

#include <QDir>

namespace {

class TimerSectionTest : public TrackingViewsTest {
protected:
    // Each beep the section makes is counted in m_beeps, so the tests can check that start was
    // refused.
    void SetUp() override
    {
        TrackingViewsTest::SetUp();
        LHTimerSectionView::setBeepForTesting([this] { ++m_beeps; });
    }
    // The section is destroyed before the beep hook is cleared and before the base fixture tears
    // down, since its lambda captures this.
    void TearDown() override
    {
        m_section.reset();
        LHTimerSectionView::setBeepForTesting({});
        TrackingViewsTest::TearDown();
    }

    // Requires makeTracker first. The fixed 560×400 size gives layout checks, such as the start
    // card height, a known width to work with.
    LHTimerSectionView& makeSection()
    {
        m_section = std::make_unique<LHTimerSectionView>(m_tracker.get());
        m_section->resize(560, 400);
        return *m_section;
    }

    // Only selects the item found by kKeyRole; nothing is started. The key is printed when it is
    // missing from the picker.
    void pick(const QString& key)
    {
        const int index = m_section->projectPicker()->findData(key, LHProjectPicker::kKeyRole);
        ASSERT_GE(index, 0) << key.toStdString();
        m_section->projectPicker()->setCurrentIndex(index);
    }

    // The section reads the picker and the task field when start is clicked, so both are set
    // before the click.
    void startFromSection(const QString& key, const QString& task)
    {
        pick(key);
        m_section->taskField()->setText(task);
        click(m_section->startButton());
    }

    // Moves the clock, then fires the tick timer once. So tick(61) is a single refresh that covers
    // 61 seconds, and the clock shows 00:01:01 at once.
    void tick(double seconds)
    {
        advance(seconds);
        auto* timer = dynamic_cast<FakeTimer*>(m_tracker->tickTimer());
        ASSERT_NE(timer, nullptr);
        timer->fire();
    }

    QStringList pickerTitles() const
    {
        // Titles are collected in menu order, including the empty-titled item and the new-project
        // item.
        QStringList titles;
        for (int i = 0; i < m_section->projectPicker()->count(); ++i)
            titles.append(m_section->projectPicker()->itemText(i));
        return titles;
    }

    std::unique_ptr<LHTimerSectionView> m_section;
    int m_beeps = 0;
};

TEST_F(TimerSectionTest, IdleSectionOffersTheProjectsAndShowsAnEmptyDay)
{
    m_folders = {QStringLiteral("blog"), QStringLiteral("shop")};
    makeTracker().addCustomProjectNamed(QStringLiteral("Calls"));
    LHTimerSectionView& section = makeSection();

    EXPECT_TRUE(section.runningRows().isEmpty());
    // Folders come first in m_folders order, then custom projects, then an empty-titled item, then
    // the new-project item.
    EXPECT_EQ(pickerTitles(), QStringList({"blog", "shop", "Calls", "", L("timer.newProject")}));
    EXPECT_EQ(section.projectPicker()->currentIndex(), 0) << "the first build selects the first project";
    EXPECT_FALSE(section.sceltaPersa());
    EXPECT_EQ(section.startButton()->title(), L("timer.start"));
    EXPECT_EQ(section.taskField()->placeholderText(), L("timer.taskPlaceholder"));
    EXPECT_EQ(section.historyButton()->title(), L("timer.history"));
    EXPECT_EQ(section.entriesTitle()->text(), L("timer.todayEntries").toUpper());
    EXPECT_EQ(section.todayTotalLabel()->text(),
              LHLocalizedFormat(QStringLiteral("timer.todayTotal"), {QStringLiteral("0h 00m")}));
    // An empty day shows one widget holding the noEntries text.
    const QList<QWidget*> list = widgetsOf(section.entriesStack());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(textOf(list[0]), L("timer.noEntries"));
    EXPECT_EQ(section.startCard()->height(), LHTimerSectionView::kStartCardHeight);
}

TEST_F(TimerSectionTest, StartRunsTheChosenProjectAndItsClockAdvancesEverySecond)
{
    m_folders = {QStringLiteral("blog"), QStringLiteral("shop")};
    LHTracker& tracker = makeTracker();
    LHTimerSectionView& section = makeSection();

    // The task text carries markup. The tracker and the card subtitle both keep it verbatim.
    startFromSection(QStringLiteral("folder:shop"), QStringLiteral("Checkout <b>page</b>"));
    ASSERT_EQ(tracker.currentEntries().size(), 1);
    EXPECT_EQ(tracker.currentEntries()[0]->projectKey(), QStringLiteral("folder:shop"));
    EXPECT_EQ(tracker.currentEntries()[0]->task(), QStringLiteral("Checkout <b>page</b>"));
    EXPECT_TRUE(section.taskField()->text().isEmpty());
    // The running project's picker title gains a suffix, while the selection stays on it.
    EXPECT_EQ(pickerTitles()[1], QStringLiteral("shop \u25CF"));
    EXPECT_EQ(section.projectPicker()->currentData(LHProjectPicker::kKeyRole).toString(), QStringLiteral("folder:shop"));

    ASSERT_EQ(section.runningRows().size(), 1);
    LHRunningRowView* row = section.runningRows()[0];
    EXPECT_EQ(row->height(), LHRunningRowView::kHeight);
    EXPECT_EQ(row->clockLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("shop"));
    EXPECT_EQ(row->subtitleLabel()->text(), QStringLiteral("Checkout <b>page</b>"));
    EXPECT_EQ(row->clockLabel()->textColor(), LHTheme::accent());
    EXPECT_EQ(row->pauseButton()->title(), L("timer.pause"));
    EXPECT_EQ(row->pauseButton()->symbolName(), QStringLiteral("pause.fill"));
    EXPECT_EQ(row->stopButton()->title(), L("timer.stop"));

    // Only the clock changes: the card and its buttons stay.
    tick(61);
    ASSERT_EQ(section.runningRows().size(), 1);
    EXPECT_EQ(section.runningRows()[0], row);
    EXPECT_EQ(row->clockLabel()->text(), QStringLiteral("00:01:01"));

    // Starting the same project again changes nothing in the tracker, and still empties the field.
    section.taskField()->setText(QStringLiteral("again"));
    click(section.startButton());
    EXPECT_EQ(tracker.currentEntries().size(), 1);
    EXPECT_TRUE(section.taskField()->text().isEmpty());

    // A second project runs beside the first, in the tracker's order.
    startFromSection(QStringLiteral("folder:blog"), QString());
    ASSERT_EQ(section.runningRows().size(), 2);
    EXPECT_EQ(section.runningRows()[1]->subtitleLabel()->text(), L("timer.noTask"));
}

TEST_F(TimerSectionTest, PauseResumeAndStopTurnTheCardAndFillTodaysList)
{
    m_folders = {QStringLiteral("shop")};
    LHTracker& tracker = makeTracker();
    LHTimerSectionView& section = makeSection();
    startFromSection(QStringLiteral("folder:shop"), QString());
    // 600 seconds, so the paused clock below reads 00:10:00.
    tick(600);

    click(section.runningRows()[0]->pauseButton());
    ASSERT_TRUE(tracker.currentEntries()[0]->isPaused());
    // The row is read again after flushDeletes: the paused card reports builtPaused, so it is the
    // one the test inspects.
    flushDeletes();
    ASSERT_EQ(section.runningRows().size(), 1);
    LHRunningRowView* paused = section.runningRows()[0];
    EXPECT_TRUE(paused->builtPaused());
    EXPECT_EQ(paused->clockLabel()->textColor(), LHTheme::textMuted());
    EXPECT_EQ(paused->borderColour(), LHTheme::border());
    EXPECT_EQ(paused->subtitleLabel()->text(),
              LHFormat(QStringLiteral("%@ \u00B7 %@"), {L("timer.noTask"), L("timer.paused")}));
    EXPECT_EQ(paused->pauseButton()->title(), L("timer.resume"));
    EXPECT_EQ(paused->pauseButton()->symbolName(), QStringLiteral("play.fill"));
    // A paused clock stands still.
    tick(300);
    EXPECT_EQ(paused->clockLabel()->text(), QStringLiteral("00:10:00"));

    click(paused->pauseButton());
    ASSERT_FALSE(tracker.currentEntries()[0]->isPaused());
    LHRunningRowView* resumed = section.runningRows()[0];
    EXPECT_FALSE(resumed->builtPaused());
    QColor running = LHTheme::accent();
    // A running card's border is the accent colour at 0.55 alpha.
    running.setAlphaF(0.55);
    EXPECT_EQ(resumed->borderColour(), running);
    // 10 running minutes plus 2 more give 00:12:00; the paused 5 minutes are not counted.
    tick(120);
    EXPECT_EQ(resumed->clockLabel()->text(), QStringLiteral("00:12:00"));

    click(resumed->stopButton());
    EXPECT_TRUE(tracker.currentEntries().isEmpty());
    EXPECT_TRUE(section.runningRows().isEmpty());
    const QList<QWidget*> list = widgetsOf(section.entriesStack());
    ASSERT_EQ(list.size(), 1);
    auto* entryRow = dynamic_cast<LHEntryRowView*>(list[0]);
    ASSERT_NE(entryRow, nullptr);
    // With no task, the entry title is just the project name.
    EXPECT_EQ(entryRow->titleLabel()->text(), QStringLiteral("shop"));
    EXPECT_EQ(entryRow->durationLabel()->text(), QStringLiteral("0h 12m"));
    EXPECT_EQ(section.todayTotalLabel()->text(),
              LHLocalizedFormat(QStringLiteral("timer.todayTotal"), {QStringLiteral("0h 12m")}));
}

TEST_F(TimerSectionTest, IdlePauseTurnsEveryRunningCardAndTodaysTotalCountsOpenTime)
{
    m_folders = {QStringLiteral("blog"), QStringLiteral("shop")};
    LHTracker& tracker = makeTracker();
    LHTimerSectionView& section = makeSection();
    startFromSection(QStringLiteral("folder:blog"), QString());
    startFromSection(QStringLiteral("folder:shop"), QString());
    // Both entries run 1500 s (25 min) each, so the total counts 50 minutes of open time before
    // any entry is completed.
    tick(1500);
    // No completed entry yet: the list says so, and the total is the open entries' time.
    EXPECT_EQ(textOf(widgetsOf(section.entriesStack()).value(0)), L("timer.noEntries"));
    EXPECT_EQ(section.todayTotalLabel()->text(),
              LHLocalizedFormat(QStringLiteral("timer.todayTotal"), {QStringLiteral("0h 50m")}));

    // A reported idle time of 700 s, read when the idle timer fires, pauses every running card.
    // Reporting 0 on the next fire resumes them all.
    m_idle->seconds = 700;
    auto* idleTimer = dynamic_cast<FakeTimer*>(tracker.idleTimer());
    ASSERT_NE(idleTimer, nullptr);
    idleTimer->fire();
    ASSERT_EQ(section.runningRows().size(), 2);
    for (LHRunningRowView* row : section.runningRows()) {
        EXPECT_TRUE(row->builtPaused());
        EXPECT_EQ(row->pauseButton()->title(), L("timer.resume"));
    }
    m_idle->seconds = 0;
    idleTimer->fire();
    for (LHRunningRowView* row : section.runningRows())
        EXPECT_FALSE(row->builtPaused());
}

TEST_F(TimerSectionTest, LostProjectLeavesThePickerWithoutSelectionUntilTheUserPicks)
{
    m_folders = {QStringLiteral("blog"), QStringLiteral("shop")};
    LHTracker& tracker = makeTracker();
    LHTimerSectionView& section = makeSection();
    pick(QStringLiteral("folder:shop"));

    // Dropping shop from the folders and refreshing leaves the picker with no selection and sets
    // sceltaPersa.
    m_folders = {QStringLiteral("blog")};
    section.refresh();
    EXPECT_EQ(section.projectPicker()->currentIndex(), -1);
    EXPECT_TRUE(section.sceltaPersa());
    // Further refreshes and a menu update must not fall back to another project.
    section.refresh();
    section.menuNeedsUpdate();
    EXPECT_EQ(section.projectPicker()->currentIndex(), -1) << "no other project is chosen for the user";

    // With no selection, start only beeps once and records nothing.
    click(section.startButton());
    EXPECT_EQ(m_beeps, 1);
    EXPECT_TRUE(tracker.currentEntries().isEmpty());

    // The project comes back, but the user has not picked: still nothing.
    m_folders = {QStringLiteral("blog"), QStringLiteral("shop")};
    section.refresh();
    EXPECT_EQ(section.projectPicker()->currentIndex(), -1);
    pick(QStringLiteral("folder:blog"));
    section.refresh();
    EXPECT_FALSE(section.sceltaPersa());
    EXPECT_EQ(section.projectPicker()->currentData(LHProjectPicker::kKeyRole).toString(), QStringLiteral("folder:blog"));
}

TEST_F(TimerSectionTest, WithoutAnyProjectTheMenuHoldsOnlyTheNewProjectItemAndStartBeeps)
{
    LHTracker& tracker = makeTracker();
    LHTimerSectionView& section = makeSection();
    // The empty-titled item and the new-project item remain even with no projects.
    EXPECT_EQ(pickerTitles(), QStringList({"", L("timer.newProject")}));
    click(section.startButton());
    EXPECT_EQ(m_beeps, 1);
    EXPECT_TRUE(m_alerts->shown.isEmpty());
    EXPECT_TRUE(tracker.currentEntries().isEmpty());
}

TEST_F(TimerSectionTest, NewProjectPromptAddsANameWithoutStartingIt)
{
    LHTracker& tracker = makeTracker();
    tracker.addCustomProjectNamed(QStringLiteral("Calls"));
    LHTimerSectionView& section = makeSection();
    // The new-project item is always the last one in the picker.
    const auto chooseNewProject = [&] {
        section.projectPicker()->setCurrentIndex(section.projectPicker()->count() - 1);
    };

    const struct {
        const char* name;
        AnsweringAlerts::Answer answer;
        QStringList customKeys;
    } cases[] = {
        {"blank name", {0, QStringLiteral("   ")}, {"custom:Calls"}},
        {"existing name", {0, QStringLiteral("Calls")}, {"custom:Calls"}},
        {"cancelled", {1, QStringLiteral("Ignored")}, {"custom:Calls"}},
    };
    for (const auto& c : cases) {
        chooseNewProject();
        m_alerts->answers.push_back(c.answer);
        click(section.startButton());
        QStringList keys;
        for (const auto& p : tracker.customProjects())
            keys.append(p->key);
        EXPECT_EQ(keys, c.customKeys) << c.name;
        EXPECT_EQ(section.projectPicker()->currentData(LHProjectPicker::kTagRole).toInt(), LHProjectPicker::kNewProjectItem)
            << c.name;
    }
    // One prompt per case, each with a text field.
    ASSERT_EQ(m_alerts->shown.size(), 3);
    EXPECT_EQ(m_alerts->shown[0].title, L("timer.newProject.title"));
    EXPECT_EQ(m_alerts->shown[0].buttons, QStringList({L("timer.newProject.add"), L("btn.cancel")}));
    EXPECT_TRUE(m_alerts->shown[0].hadTextField);

    chooseNewProject();
    // The markup in the name is kept verbatim in both the key and the name.
    m_alerts->answers.push_back({0, QStringLiteral("Client <i>X</i>")});
    click(section.startButton());
    EXPECT_EQ(section.projectPicker()->currentData(LHProjectPicker::kKeyRole).toString(),
              QStringLiteral("custom:Client <i>X</i>"));
    // Adding a project only selects it; a second click is needed to start it.
    EXPECT_TRUE(tracker.currentEntries().isEmpty()) << "the new project is not started";
    click(section.startButton());
    ASSERT_EQ(tracker.currentEntries().size(), 1);
    EXPECT_EQ(tracker.currentEntries()[0]->projectName(), QStringLiteral("Client <i>X</i>"));
}

TEST_F(TimerSectionTest, StartWithAnUnusableStoreExplainsWithTheProblemPath)
{
    // A folder where the file should be cannot be read as a file, even by root.
    ASSERT_TRUE(QDir().mkpath(storePath()));
    ASSERT_TRUE(LHTestSupport::writeFile(storePath() + QStringLiteral("/x"), "keep"));
    m_folders = {QStringLiteral("blog")};
    LHTracker& tracker = makeTracker();
    ASSERT_FALSE(tracker.canRecord());
    LHTimerSectionView& section = makeSection();
    click(section.startButton());
    ASSERT_EQ(m_alerts->shown.size(), 1);
    EXPECT_EQ(m_alerts->shown[0].title, L("tracker.unusable.title"));
    EXPECT_FALSE(m_alerts->shown[0].sheet);
    const QString path = tracker.storageProblemPath();
    EXPECT_EQ(m_alerts->shown[0].informativeText,
              LHLocalizedFormat(QStringLiteral("tracker.unusable.body"), {path.isEmpty() ? QStringLiteral("\u2014") : path}));
    EXPECT_TRUE(tracker.currentEntries().isEmpty());
    // The new-project item does not prompt either.
    section.projectPicker()->setCurrentIndex(section.projectPicker()->count() - 1);
    click(section.startButton());
    ASSERT_EQ(m_alerts->shown.size(), 2);
    EXPECT_FALSE(m_alerts->shown[1].hadTextField);
}

TEST_F(TimerSectionTest, TodaysListFollowsTheDateOfEachRefresh)
{
    LHTracker& tracker = makeTracker();
    const auto shop = project(QStringLiteral("custom:shop"), QStringLiteral("shop"));
    // Entries of 1h 30m and 1h are added out of order; the list must still show the later one
    // first, and the total is 2h 30m.
    tracker.addEntryForProject(shop, QStringLiteral("late"), at(22, 0), at(23, 30));
    tracker.addEntryForProject(shop, QStringLiteral("early"), at(8, 0), at(9, 0));
    m_now = at(23, 59);
    LHTimerSectionView& section = makeSection();
    QList<QWidget*> list = widgetsOf(section.entriesStack());
    ASSERT_EQ(list.size(), 2);
    // Newest first.
    EXPECT_EQ(dynamic_cast<LHEntryRowView*>(list[0])->titleLabel()->text(), QStringLiteral("late, shop"));
    EXPECT_EQ(section.todayTotalLabel()->text(),
              LHLocalizedFormat(QStringLiteral("timer.todayTotal"), {QStringLiteral("2h 30m")}));

    // After the clock moves to at(0, 1, 1), refresh rebuilds today's list for that date, which
    // holds neither entry.
    m_now = at(0, 1, 1);
    section.refresh();
    list = widgetsOf(section.entriesStack());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(textOf(list[0]), L("timer.noEntries"));
    EXPECT_EQ(section.todayTotalLabel()->text(),
              LHLocalizedFormat(QStringLiteral("timer.todayTotal"), {QStringLiteral("0h 00m")}));
}

}  // namespace
