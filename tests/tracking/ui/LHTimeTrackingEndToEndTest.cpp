// From the timer section to the history window: a project tracked with start, pause, resume and
// stop shows up under today with its time, as the user would see it.
#include "tracking/ui/TrackingViewsFixture.h"

#include "tracking/ui/LHHistoryWindowController.h"
#include "tracking/ui/LHTimerSectionView.h"

namespace {

class TimeTrackingEndToEnd : public TrackingViewsTest {
protected:
    void TearDown() override
    {
        LHHistoryWindowController::setSharedForTesting(nullptr);
        m_section.reset();
        m_history.reset();
        TrackingViewsTest::TearDown();
    }

    // Each second of the clock, as the tracker's tick timer would.
    void run(int seconds)
    {
        for (int i = 0; i < seconds; i += 60) {
            advance(std::min(60, seconds - i));
            if (auto* timer = dynamic_cast<FakeTimer*>(m_tracker->tickTimer()))
                timer->fire();
        }
    }

    std::unique_ptr<LHTimerSectionView> m_section;
    std::unique_ptr<LHHistoryWindowController> m_history;
};

TEST_F(TimeTrackingEndToEnd, TrackedProjectAppearsInTheHistoryUnderTodayWithItsTotal)
{
    m_folders = {QStringLiteral("blog"), QStringLiteral("shop")};
    makeTracker();
    m_history = std::make_unique<LHHistoryWindowController>(m_tracker.get());
    m_history->window()->setAttribute(Qt::WA_DontShowOnScreen);
    LHHistoryWindowController::setSharedForTesting(m_history.get());
    m_section = std::make_unique<LHTimerSectionView>(m_tracker.get());

    LHProjectPicker* picker = m_section->projectPicker();
    picker->setCurrentIndex(picker->findData(QStringLiteral("folder:shop"), LHProjectPicker::kKeyRole));
    m_section->taskField()->setText(QStringLiteral("Checkout"));
    click(m_section->startButton());
    ASSERT_EQ(m_section->runningRows().size(), 1);
    run(25 * 60);
    EXPECT_EQ(m_section->runningRows()[0]->clockLabel()->text(), QStringLiteral("00:25:00"));

    click(m_section->runningRows()[0]->pauseButton());
    run(10 * 60);
    EXPECT_EQ(m_section->runningRows()[0]->clockLabel()->text(), QStringLiteral("00:25:00"));
    click(m_section->runningRows()[0]->pauseButton());
    run(20 * 60);

    // The history window opened meanwhile shows the open entry and follows it.
    click(m_section->historyButton());
    ASSERT_TRUE(m_history->window()->isVisible());
    EXPECT_EQ(m_history->days(), QList<QDateTime>({at(0, 0)}));
    EXPECT_EQ(m_history->dayTotal()->text(), QStringLiteral("0h 45m"));

    click(m_section->runningRows()[0]->stopButton());
    flushDeletes();
    EXPECT_TRUE(m_section->runningRows().isEmpty());

    EXPECT_EQ(m_history->selectedDay(), at(0, 0));
    EXPECT_EQ(m_history->dayTitle()->text(), L("history.today"));
    EXPECT_EQ(m_history->dayTotal()->text(), QStringLiteral("0h 45m"));
    const QList<QWidget*> rows = widgetsOf(m_history->entriesStack());
    ASSERT_EQ(rows.size(), 1);
    auto* row = dynamic_cast<LHEntryRowView*>(rows[0]);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("Checkout, shop"));
    EXPECT_EQ(row->durationLabel()->text(), QStringLiteral("0h 45m"));
    EXPECT_EQ(row->trailingInset(), 74) << "a closed entry has its edit and delete buttons";
    // The day's list in the days table carries the same total, and so does the timer section.
    EXPECT_EQ(m_history->daysTable()->count(), 1);
    EXPECT_EQ(m_section->todayTotalLabel()->text(),
              LHLocalizedFormat(QStringLiteral("timer.todayTotal"), {QStringLiteral("0h 45m")}));
    const QList<QWidget*> totals = widgetsOf(m_history->projectTotalsStack());
    ASSERT_EQ(totals.size(), 2);
    EXPECT_EQ(textOf(totals[0]), L("history.byProject").toUpper());
}

}  // namespace
