// Entries read back from the time sheet, whose dates are stored as seconds since 1970, shown and
// grouped by the user's own clock: today's list, the history window's days and day pane, the report
// periods, the CSV and the plain-text day groups, and the entry editor. Each case is a day on which
// the clocks change, in Rome (a whole-hour offset) and in Adelaide (a half-hour one).
#include "tracking/ui/TrackingViewsFixture.h"

#include "testmain/TestSupport.h"
#include "tracking/LHReport.h"
#include "tracking/ui/LHEntryEditor.h"
#include "tracking/ui/LHEntryRowView.h"
#include "tracking/ui/LHHistoryWindowController.h"
#include "tracking/ui/LHTimerSectionView.h"

#include <QDateTimeEdit>
#include <QDialog>
#include <QListWidget>
#include <QLocale>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace {

struct StoredEntry {
    const char* start;  // UTC
    const char* end;
    const char* task;
};

struct ZoneCase {
    const char* name;
    const char* zone;
    const char* now;  // UTC
    std::vector<StoredEntry> entries;
    QStringList todayRows;   // "start, end  duration", newest first
    QString todayTotal;
    QStringList days;        // "yyyy-MM-dd  total", newest first
    QStringList periods;     // starts of today, this week, this month, last month; end of last month (UTC)
    QStringList todayCsv;    // the CSV lines of today's period, header left out
    QString editorRange;     // the pickers of today's first row
};

void PrintTo(const ZoneCase& c, std::ostream* os)
{
    *os << c.name;
}

QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

QString utcText(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODate);
}

QString localDay(const QDateTime& day)
{
    return day.toLocalTime().date().toString(Qt::ISODate);
}

class StoredEntriesInAZone : public TrackingViewsTest, public ::testing::WithParamInterface<ZoneCase> {
protected:
    void TearDown() override
    {
        m_history.reset();
        m_section.reset();
        TrackingViewsTest::TearDown();
        QLocale::setDefault(m_locale);
    }

    // The time sheet as the program writes it: dates in seconds since 1970.
    void writeSheet(const std::vector<StoredEntry>& entries)
    {
        nlohmann::json records = nlohmann::json::array();
        for (const StoredEntry& e : entries) {
            records.push_back({{"id", e.task}, {"projectKey", "custom:Shop"}, {"projectName", "Shop"}, {"task", e.task},
                               {"start", utc(e.start).toMSecsSinceEpoch() / 1000.0},
                               {"end", utc(e.end).toMSecsSinceEpoch() / 1000.0}});
        }
        ASSERT_TRUE(LHTestSupport::writeFile(storePath(), QByteArray::fromStdString(
                                                                  nlohmann::json {{"entries", records}}.dump())));
    }

    static QString rowText(LHEntryRowView* row)
    {
        return row->rangeLabel()->text() + QStringLiteral("  ") + row->durationLabel()->text();
    }

    static QStringList totalsOf(const QStringList& days)
    {
        QStringList totals;
        for (const QString& day : days)
            totals.append(day.section(QStringLiteral("  "), 1));
        return totals;
    }

    static QStringList rowTexts(QBoxLayout* stack)
    {
        QStringList texts;
        for (QWidget* widget : widgetsOf(stack)) {
            if (auto* row = dynamic_cast<LHEntryRowView*>(widget))
                texts.append(rowText(row));
        }
        return texts;
    }

    QLocale m_locale;
    std::unique_ptr<LHTimerSectionView> m_section;
    std::unique_ptr<LHHistoryWindowController> m_history;
};

TEST_P(StoredEntriesInAZone, ShowGroupAndCutByLocalTime)
{
    const ZoneCase& c = GetParam();
    // 24-hour times and weeks from Monday, whatever the machine's locale.
    QLocale::setDefault(QLocale::c());
    LHTestSupport::ScopedTimeZone zone(c.zone);
    m_now = utc(c.now).toLocalTime();
    writeSheet(c.entries);
    LHTracker& tracker = makeTracker();
    ASSERT_EQ(tracker.entries().size(), static_cast<qsizetype>(c.entries.size()));

    // Today's list and total in the timer section.
    m_section = std::make_unique<LHTimerSectionView>(&tracker);
    EXPECT_EQ(rowTexts(m_section->entriesStack()), c.todayRows);
    EXPECT_TRUE(m_section->todayTotalLabel()->text().contains(c.todayTotal))
        << m_section->todayTotalLabel()->text().toStdString();

    // The history window: its days, each with its total, and today's pane.
    m_history = std::make_unique<LHHistoryWindowController>(&tracker);
    m_history->window()->setAttribute(Qt::WA_DontShowOnScreen);
    m_history->present();
    QStringList days;
    for (const QDateTime& day : m_history->days())
        days.append(localDay(day) + QStringLiteral("  ") + LHTimeEntry::shortStringFromInterval(tracker.totalForDay(day)));
    EXPECT_EQ(days, c.days);
    QStringList shownTotals;
    for (int i = 0; i < m_history->daysTable()->count(); ++i) {
        QWidget* row = m_history->daysTable()->itemWidget(m_history->daysTable()->item(i));
        ASSERT_NE(row, nullptr);
        const QList<LHTrackingLabel*> labels = row->findChildren<LHTrackingLabel*>();
        ASSERT_EQ(labels.size(), 2);
        shownTotals.append(labels.at(1)->text());
    }
    EXPECT_EQ(shownTotals, totalsOf(c.days));
    EXPECT_EQ(m_history->dayTitle()->text(), L("history.today"));
    EXPECT_EQ(m_history->dayTotal()->text(), c.todayTotal);
    EXPECT_EQ(rowTexts(m_history->entriesStack()), c.todayRows);

    // Report periods, today's CSV and the day groups of the plain-text report.
    const QStringList periods = {utcText(LHReport::startOfPeriod(0)), utcText(LHReport::startOfPeriod(1)),
                                 utcText(LHReport::startOfPeriod(2)), utcText(LHReport::startOfPeriod(3)),
                                 utcText(LHReport::endOfPeriod(3))};
    EXPECT_EQ(periods, c.periods);
    QStringList csv = LHReport::csvReportForPeriod(0, QString(), tracker).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    csv.removeFirst();
    EXPECT_EQ(csv, c.todayCsv);
    // Its day lines read "Sunday, 29 March 2026, 2h 15m"; no other line holds the year and a comma.
    QStringList dayLines;
    for (const QString& line : LHReport::plainTextReportForPeriod(4, QString(), QString(), tracker).split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("2026, ")))
            dayLines.append(line);
    }
    QStringList expectedDayLines;
    for (const QString& day : c.days) {
        const QDate date = QDate::fromString(day.section(QStringLiteral("  "), 0, 0), Qt::ISODate);
        expectedDayLines.append(QLocale().toString(date, QLocale::LongFormat) + QStringLiteral(", ") +
                                day.section(QStringLiteral("  "), 1));
    }
    EXPECT_EQ(dayLines, expectedDayLines);

    // The editor opens today's first row at its local times, and saving it unchanged keeps the
    // stored moments, also in the hour that comes twice.
    const LHTimeEntryRef first = tracker.entriesForDay(m_now).value(0);
    ASSERT_TRUE(first);
    const QDateTime start = first->startDate();
    const QDateTime end = first->endDate();
    LHEntryEditor* editor = LHEntryEditor::editEntry(first, m_history->window(), {}, &tracker);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->startPicker()->text() + QStringLiteral(", ") + editor->endPicker()->text(), c.editorRange);
    editor->save();
    EXPECT_EQ(first->startDate(), start);
    EXPECT_EQ(first->endDate(), end);
    flushDeletes();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredEntriesInAZone,
    ::testing::Values(
        // Clocks go from 02:00 to 03:00 at 01:00 UTC.
        ZoneCase {"RomeSpringForward",
                  "Europe/Rome",
                  "2026-03-29T10:00:00Z",
                  {{"2026-03-28T22:00:00Z", "2026-03-28T23:45:00Z", "across midnight"},
                   {"2026-03-28T23:30:00Z", "2026-03-29T00:15:00Z", "half past midnight"},
                   {"2026-03-29T00:30:00Z", "2026-03-29T01:30:00Z", "across the change"},
                   {"2026-03-29T01:30:00Z", "2026-03-29T02:00:00Z", "after the change"}},
                  {"03:30, 04:00  0h 30m", "01:30, 03:30  1h 00m", "00:30, 01:15  0h 45m"},
                  "2h 15m",
                  {"2026-03-29  2h 15m", "2026-03-28  1h 45m"},
                  {"2026-03-28T23:00:00Z", "2026-03-22T23:00:00Z", "2026-02-28T23:00:00Z", "2026-01-31T23:00:00Z",
                   "2026-02-28T23:00:00Z"},
                  {"2026-03-29,03:30,04:00,0.50,Shop,after the change",
                   "2026-03-29,01:30,03:30,1.00,Shop,across the change",
                   "2026-03-29,00:30,01:15,0.75,Shop,half past midnight"},
                  "2026-03-29 03:30, 2026-03-29 04:00"},
        // Clocks go from 03:00 back to 02:00 at 01:00 UTC: 02:30 comes twice.
        ZoneCase {"RomeFallBack",
                  "Europe/Rome",
                  "2026-10-25T11:00:00Z",
                  {{"2026-10-24T21:30:00Z", "2026-10-25T01:30:00Z", "across midnight and the change"},
                   {"2026-10-24T22:30:00Z", "2026-10-24T23:30:00Z", "half past midnight"},
                   {"2026-10-25T00:30:00Z", "2026-10-25T01:30:00Z", "across the change"},
                   {"2026-10-25T01:30:00Z", "2026-10-25T02:00:00Z", "second half past two"}},
                  {"02:30, 03:00  0h 30m", "02:30, 02:30  1h 00m", "00:30, 01:30  1h 00m"},
                  "2h 30m",
                  {"2026-10-25  2h 30m", "2026-10-24  4h 00m"},
                  {"2026-10-24T22:00:00Z", "2026-10-18T22:00:00Z", "2026-09-30T22:00:00Z", "2026-08-31T22:00:00Z",
                   "2026-09-30T22:00:00Z"},
                  {"2026-10-25,02:30,03:00,0.50,Shop,second half past two",
                   "2026-10-25,02:30,02:30,1.00,Shop,across the change",
                   "2026-10-25,00:30,01:30,1.00,Shop,half past midnight"},
                  "2026-10-25 02:30, 2026-10-25 03:00"},
        // Clocks go from 02:00 to 03:00 at 16:30 UTC the day before; the offset is +9:30, then +10:30.
        ZoneCase {"AdelaideSpringForward",
                  "Australia/Adelaide",
                  "2026-10-04T01:30:00Z",
                  {{"2026-10-03T14:00:00Z", "2026-10-03T17:00:00Z", "across midnight and the change"},
                   {"2026-10-03T15:00:00Z", "2026-10-03T15:45:00Z", "half past midnight"},
                   {"2026-10-03T16:00:00Z", "2026-10-03T17:00:00Z", "across the change"},
                   {"2026-10-03T17:00:00Z", "2026-10-03T17:30:00Z", "after the change"}},
                  {"03:30, 04:00  0h 30m", "01:30, 03:30  1h 00m", "00:30, 01:15  0h 45m"},
                  "2h 15m",
                  {"2026-10-04  2h 15m", "2026-10-03  3h 00m"},
                  {"2026-10-03T14:30:00Z", "2026-09-27T14:30:00Z", "2026-09-30T14:30:00Z", "2026-08-31T14:30:00Z",
                   "2026-09-30T14:30:00Z"},
                  {"2026-10-04,03:30,04:00,0.50,Shop,after the change",
                   "2026-10-04,01:30,03:30,1.00,Shop,across the change",
                   "2026-10-04,00:30,01:15,0.75,Shop,half past midnight"},
                  "2026-10-04 03:30, 2026-10-04 04:00"},
        // Clocks go from 03:00 back to 02:00 at 16:30 UTC the day before.
        ZoneCase {"AdelaideFallBack",
                  "Australia/Adelaide",
                  "2026-04-05T02:30:00Z",
                  {{"2026-04-04T13:00:00Z", "2026-04-04T14:00:00Z", "across midnight"},
                   {"2026-04-04T14:00:00Z", "2026-04-04T15:00:00Z", "half past midnight"},
                   {"2026-04-04T16:00:00Z", "2026-04-04T17:00:00Z", "across the change"},
                   {"2026-04-04T17:00:00Z", "2026-04-04T17:30:00Z", "second half past two"}},
                  {"02:30, 03:00  0h 30m", "02:30, 02:30  1h 00m", "00:30, 01:30  1h 00m"},
                  "2h 30m",
                  {"2026-04-05  2h 30m", "2026-04-04  1h 00m"},
                  {"2026-04-04T13:30:00Z", "2026-03-29T13:30:00Z", "2026-03-31T13:30:00Z", "2026-02-28T13:30:00Z",
                   "2026-03-31T13:30:00Z"},
                  {"2026-04-05,02:30,03:00,0.50,Shop,second half past two",
                   "2026-04-05,02:30,02:30,1.00,Shop,across the change",
                   "2026-04-05,00:30,01:30,1.00,Shop,half past midnight"},
                  "2026-04-05 02:30, 2026-04-05 03:00"},
        // Rome's sheet read in Adelaide, at the same moment: one day, other times.
        ZoneCase {"RomeSheetInAdelaide",
                  "Australia/Adelaide",
                  "2026-03-29T10:00:00Z",
                  {{"2026-03-28T22:00:00Z", "2026-03-28T23:45:00Z", "across midnight"},
                   {"2026-03-28T23:30:00Z", "2026-03-29T00:15:00Z", "half past midnight"},
                   {"2026-03-29T00:30:00Z", "2026-03-29T01:30:00Z", "across the change"},
                   {"2026-03-29T01:30:00Z", "2026-03-29T02:00:00Z", "after the change"}},
                  {"12:00, 12:30  0h 30m", "11:00, 12:00  1h 00m", "10:00, 10:45  0h 45m", "08:30, 10:15  1h 45m"},
                  "4h 00m",
                  {"2026-03-29  4h 00m"},
                  {"2026-03-28T13:30:00Z", "2026-03-22T13:30:00Z", "2026-02-28T13:30:00Z", "2026-01-31T13:30:00Z",
                   "2026-02-28T13:30:00Z"},
                  {"2026-03-29,12:00,12:30,0.50,Shop,after the change",
                   "2026-03-29,11:00,12:00,1.00,Shop,across the change",
                   "2026-03-29,10:00,10:45,0.75,Shop,half past midnight",
                   "2026-03-29,08:30,10:15,1.75,Shop,across midnight"},
                  "2026-03-29 12:00, 2026-03-29 12:30"}),
    LHCaseName());

}  // namespace
