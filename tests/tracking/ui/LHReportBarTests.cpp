// The history window's report bar: the period and project pickers with a lost choice, the summary,
// the clipboard copy and the CSV saved where the save panel says.
#include "tracking/ui/TrackingViewsFixture.h"

#include "testmain/TestSupport.h"
#include "tracking/LHReport.h"
#include "tracking/ui/LHHistoryWindowController.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

namespace {

class ReportBarTest : public TrackingViewsTest {
protected:
    void SetUp() override
    {
        TrackingViewsTest::SetUp();
        // The hook records the host widget and suggested name of every panel request, then answers
        // with m_chosenPath only when that path is non-null. A null path therefore behaves as a
        // cancelled panel: done is never called and nothing is written.
        LHHistoryWindowController::setSavePanelForTesting(
            [this](QWidget* host, const QString& suggested, std::function<void(QString)> done) {
                m_panelHosts.append(host);
                m_suggested.append(suggested);
                if (!m_chosenPath.isNull())
                    done(m_chosenPath);
            });
    }
    // The controller is destroyed before the hook is cleared and before the base fixture tears
    // down. Clearing the hook matters because the lambda captures this, which would dangle in
    // later tests.
    void TearDown() override
    {
        m_history.reset();
        LHHistoryWindowController::setSavePanelForTesting({});
        TrackingViewsTest::TearDown();
    }

    // Builds the controller over m_tracker, so makeTracker must run first. WA_DontShowOnScreen
    // lets present() do its work without a window appearing.
    LHHistoryWindowController& makeHistory()
    {
        m_history = std::make_unique<LHHistoryWindowController>(m_tracker.get());
        m_history->window()->setAttribute(Qt::WA_DontShowOnScreen);
        m_history->present();
        return *m_history;
    }

    // A null key selects index 0, the all-projects item; any other key is looked up by item data.
    // ASSERT_GE fails the test when the key is not listed. The controller is then told directly,
    // through reportSelectionChanged, which picker changed.
    void chooseProject(const QString& key)
    {
        QComboBox* picker = m_history->projectPicker();
        const int index = key.isNull() ? 0 : picker->findData(key);
        ASSERT_GE(index, 0);
        picker->setCurrentIndex(index);
        m_history->reportSelectionChanged(picker);
    }
    // Period codes double as picker indexes: item i shows nameForPeriod(i), as the first test
    // checks.
    void choosePeriod(int code)
    {
        m_history->periodPicker()->setCurrentIndex(code);
        m_history->reportSelectionChanged(m_history->periodPicker());
    }

    // Expected label text comes from the same localized format the window uses, so the checks hold
    // in any language.
    QString summary(const QString& total, qint64 count) const
    {
        return LHLocalizedFormat(QStringLiteral("report.summary"), {total, count});
    }

    // m_panelHosts and m_suggested gain one element per panel request, whether or not it was
    // cancelled.
    std::unique_ptr<LHHistoryWindowController> m_history;
    QList<QWidget*> m_panelHosts;
    QStringList m_suggested;
    QString m_chosenPath;
};

TEST_F(ReportBarTest, FirstOpeningChoosesTodayAndAllProjects)
{
    LHTracker& tracker = makeTracker();
    tracker.addCustomProjectNamed(QStringLiteral("Calls"));
    m_folders = {QStringLiteral("blog")};
    LHHistoryWindowController& history = makeHistory();
    QStringList periods;
    for (int i = 0; i < history.periodPicker()->count(); ++i)
        periods.append(history.periodPicker()->itemText(i));
    EXPECT_EQ(periods, QStringList({LHReport::nameForPeriod(0), LHReport::nameForPeriod(1), LHReport::nameForPeriod(2),
                                    LHReport::nameForPeriod(3), LHReport::nameForPeriod(4)}));
    EXPECT_EQ(history.periodPicker()->currentIndex(), 0);
    EXPECT_EQ(history.selectedPeriod(), 0);
    // Three items: the all-projects item, the custom project Calls and the folder blog.
    EXPECT_EQ(history.projectPicker()->count(), 3);
    EXPECT_EQ(history.projectPicker()->itemText(0), L("report.allProjects"));
    EXPECT_EQ(history.projectPicker()->currentIndex(), 0);
    EXPECT_TRUE(history.selectedProjectKey().isNull());
    EXPECT_TRUE(history.selectedProjectName().isNull());
    EXPECT_FALSE(history.reportChoiceLost());
    EXPECT_EQ(history.clipboardButton()->title(), L("report.copy"));
    EXPECT_EQ(history.csvButton()->title(), L("report.csv"));
    // Nothing booked: a zero summary and both buttons disabled.
    EXPECT_EQ(history.reportTotalLabel()->text(), summary(QStringLiteral("0h 00m"), 0));
    EXPECT_FALSE(history.clipboardButton()->isEnabled());
    EXPECT_FALSE(history.csvButton()->isEnabled());
    // The button is disabled, so the click must not reach the panel hook and m_suggested stays
    // empty.
    click(history.csvButton());
    EXPECT_TRUE(m_suggested.isEmpty()) << "a disabled button does nothing";
}

TEST_F(ReportBarTest, SummaryFollowsThePeriodAndTheProject)
{
    LHTracker& tracker = makeTracker();
    tracker.addCustomProjectNamed(QStringLiteral("shop"));
    tracker.addCustomProjectNamed(QStringLiteral("blog"));
    const auto shop = project(QStringLiteral("custom:shop"), QStringLiteral("shop"));
    const auto blog = project(QStringLiteral("custom:blog"), QStringLiteral("blog"));
    // These entries give the case table its numbers. Period 0 over all projects is 1h 30m + 20m =
    // 1h 50m in 2 entries. The third entry, 4h long, counts only in period 4, so shop totals 1h
    // 30m + 4h = 5h 30m there, and all projects 5h 50m in 3 entries.
    tracker.addEntryForProject(shop, {}, at(8, 0), at(9, 30));
    tracker.addEntryForProject(blog, {}, at(10, 0), at(10, 20));
    tracker.addEntryForProject(shop, {}, at(8, 0, -40), at(12, 0, -40));
    LHHistoryWindowController& history = makeHistory();

    const struct {
        int period;
        QString key;
        QString total;
        qint64 count;
    } cases[] = {
        {0, {}, QStringLiteral("1h 50m"), 2},
        {0, QStringLiteral("custom:shop"), QStringLiteral("1h 30m"), 1},
        {4, QStringLiteral("custom:shop"), QStringLiteral("5h 30m"), 2},
        {4, {}, QStringLiteral("5h 50m"), 3},
    };
    for (const auto& c : cases) {
        // The period is set before the project, so each label reflects both choices together.
        choosePeriod(c.period);
        chooseProject(c.key);
        EXPECT_EQ(history.reportTotalLabel()->text(), summary(c.total, c.count)) << c.period << " " << c.key.toStdString();
        EXPECT_TRUE(history.clipboardButton()->isEnabled());
        // selectedProjectName is null for all projects and the custom name shop otherwise.
        EXPECT_EQ(history.selectedProjectName(), c.key.isNull() ? QString() : QStringLiteral("shop"));
    }
    // A reload keeps both choices.
    history.reload();
    EXPECT_EQ(history.selectedPeriod(), 4);
    EXPECT_EQ(history.selectedProjectKey(), QString());
}

TEST_F(ReportBarTest, RemovedProjectLeavesTheChoiceLostUntilTheUserPicks)
{
    LHTracker& tracker = makeTracker();
    tracker.addCustomProjectNamed(QStringLiteral("shop"));
    tracker.addEntryForProject(project(QStringLiteral("custom:shop"), QStringLiteral("shop")), {}, at(8, 0), at(9, 0));
    LHHistoryWindowController& history = makeHistory();
    chooseProject(QStringLiteral("custom:shop"));
    ASSERT_TRUE(history.clipboardButton()->isEnabled());

    // Removing the project posts a change, which reloads the visible window.
    tracker.removeCustomProjectWithKey(QStringLiteral("custom:shop"));
    // With the chosen project gone, the picker has no selection (index -1) and the summary is
    // replaced by the projectGone text.
    EXPECT_TRUE(history.reportChoiceLost());
    EXPECT_EQ(history.projectPicker()->currentIndex(), -1);
    EXPECT_EQ(history.reportTotalLabel()->text(), L("report.projectGone"));
    EXPECT_FALSE(history.clipboardButton()->isEnabled());
    EXPECT_FALSE(history.csvButton()->isEnabled());

    // Choosing another period and reloading does not restore a project choice.
    choosePeriod(4);
    history.reload();
    EXPECT_TRUE(history.reportChoiceLost()) << "a period change keeps the choice lost";
    EXPECT_EQ(history.reportTotalLabel()->text(), L("report.projectGone"));
    // Even a click that reaches the operations does nothing.
    history.copyReport();
    history.saveCSV();
    EXPECT_TRUE(m_suggested.isEmpty());

    // Picking all projects clears the lost state; today holds the one 1h 00m entry.
    chooseProject(QString());
    EXPECT_FALSE(history.reportChoiceLost());
    EXPECT_EQ(history.reportTotalLabel()->text(), summary(QStringLiteral("1h 00m"), 1));
    EXPECT_TRUE(history.csvButton()->isEnabled());
}

TEST_F(ReportBarTest, CopyPutsThePlainTextReportOnTheClipboardAndSaysSoForAWhile)
{
    LHTracker& tracker = makeTracker();
    tracker.addCustomProjectNamed(QStringLiteral("shop"));
    const auto shop = project(QStringLiteral("custom:shop"), QStringLiteral("shop"));
    tracker.addEntryForProject(shop, QStringLiteral("Cart"), at(8, 0), at(9, 0));
    LHHistoryWindowController& history = makeHistory();
    chooseProject(QStringLiteral("custom:shop"));

    // Seeding the clipboard with other text keeps a stale clipboard from passing the check.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    click(history.clipboardButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              LHReport::plainTextReportForPeriod(0, QStringLiteral("custom:shop"), QStringLiteral("shop"), tracker));
    EXPECT_EQ(history.clipboardButton()->title(), L("report.copied"));
    // The title reverts on its own; waitUntil keeps polling until the copy title returns or the
    // limit runs out.
    EXPECT_TRUE(LHTestSupport::waitUntil([&] { return history.clipboardButton()->title() == L("report.copy"); }, 10000));
}

TEST_F(ReportBarTest, CsvIsWrittenWhereThePanelSaysWithASuggestedName)
{
    LHTracker& tracker = makeTracker();
    tracker.addCustomProjectNamed(QStringLiteral("client/site"));
    // The slash in the name exercises the suggested file name; the comma and quotes in the task go
    // through CSV quoting, which is compared against csvReportForPeriod rather than spelled out
    // here.
    tracker.addEntryForProject(project(QStringLiteral("custom:client/site"), QStringLiteral("client/site")),
                               QStringLiteral("Fix, \"quotes\""), at(8, 0), at(9, 0));
    LHHistoryWindowController& history = makeHistory();

    // Cancelled: nothing is written.
    m_chosenPath = QString();
    click(history.csvButton());
    ASSERT_EQ(m_suggested.size(), 1);
    EXPECT_EQ(m_suggested[0], QStringLiteral("all-projects-2026-05-13.csv"));
    EXPECT_EQ(m_panelHosts[0], history.window());
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("*.csv")}).isEmpty());

    chooseProject(QStringLiteral("custom:client/site"));
    m_chosenPath = m_dir.path() + QStringLiteral("/report.csv");
    click(history.csvButton());
    ASSERT_EQ(m_suggested.size(), 2);
    // The slash in client/site becomes a hyphen in the suggested name.
    EXPECT_EQ(m_suggested[1], QStringLiteral("client-site-2026-05-13.csv"));
    QFile written(m_chosenPath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), LHReport::csvReportForPeriod(0, QStringLiteral("custom:client/site"), tracker));
    EXPECT_TRUE(m_alerts->shown.isEmpty());

    // A file that cannot be written is said so.
    m_chosenPath = m_dir.path() + QStringLiteral("/missing-folder/report.csv");
    click(history.csvButton());
    ASSERT_EQ(m_alerts->shown.size(), 1);
    EXPECT_EQ(m_alerts->shown[0].title, L("report.csvFailed"));
    EXPECT_TRUE(m_alerts->shown[0].informativeText.startsWith(m_chosenPath));
}

TEST(ReportBarNames, SuggestedNameTurnsSlashesIntoHyphens)
{
    const QDateTime day(QDate(2026, 1, 9), QTime(23, 59), Qt::LocalTime);
    // A null name gives the all-projects prefix, and each slash becomes one hyphen, so a/b//c
    // keeps two hyphens. An empty, non-null name gives no prefix, so the result starts with the
    // hyphen before the date. 23:59 local time still names the same day.
    EXPECT_EQ(LHHistoryWindowController::suggestedReportName(QString(), day), QStringLiteral("all-projects-2026-01-09.csv"));
    EXPECT_EQ(LHHistoryWindowController::suggestedReportName(QStringLiteral("a/b//c"), day),
              QStringLiteral("a-b--c-2026-01-09.csv"));
    EXPECT_EQ(LHHistoryWindowController::suggestedReportName(QStringLiteral(""), day), QStringLiteral("-2026-01-09.csv"));
}

}  // namespace
