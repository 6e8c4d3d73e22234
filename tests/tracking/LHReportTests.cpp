/*
 * Tests LHReport against the TrackingTest fixture, which supplies the tracker, the clock value
 * `m_now`, `project()` and `advance()`. Reports take a period code and an optional project key. As
 * the cases show, 0 is today, 1 this week, 2 this month and 3 last month; 4 and any larger value,
 * including -1 read as unsigned, mean all time. The tests cover where periods begin and end, which
 * entries are selected and in what order, their totals, the plain-text and CSV reports, the
 * quoting of CSV fields, and the commit lists inside day groups.
 */
#include "TrackingFixture.h"

#include "platform/LHSpawn.h"
#include "tracking/LHReport.h"

#include <QDir>
#include <QLocale>

namespace {

class ReportTest : public TrackingTest {
protected:
    // The default locale is saved before any test changes it, and TearDown restores it so later
    // tests start from the same locale.
    void SetUp() override
    {
        TrackingTest::SetUp();
        m_oldLocale = QLocale();
        makeTracker();
    }
    void TearDown() override
    {
        QLocale::setDefault(m_oldLocale);
        TrackingTest::TearDown();
    }

    // Seconds become whole milliseconds for the end time; 359 gives a 5 min 59 s entry, which the
    // plain-text report shows as `0h 05m`.
    LHTimeEntryRef book(const LHTrackableProjectRef& p, const QString& task, const QDateTime& start, double seconds)
    {
        return m_tracker->addEntryForProject(p, task, start, start.addMSecs(static_cast<qint64>(seconds * 1000)));
    }

    QLocale m_oldLocale;
    // These initialisers call the fixture's `project()`, so both projects exist before SetUp runs.
    const LHTrackableProjectRef m_shop = project(QStringLiteral("custom:Shop"), QStringLiteral("Shop"));
    const LHTrackableProjectRef m_blog = project(QStringLiteral("custom:Blog"), QStringLiteral("Blog"));
};

// `m_now` is 2026-05-13, a Wednesday. With German weeks starting on Monday, code 1 starts on 11
// May. From 1 January 2027, a Friday, the week starts on 28 December and last month spans December
// 2026. An invalid `from` is expected before year 1900 and an invalid `until` after 9000.
TEST_F(ReportTest, PeriodBoundaries)
{
    struct Case {
        QDateTime now;
        // A long lets the table pass -1, which the report reads as a huge unsigned code and
        // therefore as all time.
        long code;
        QDate from;  // invalid: the distant past
        QDate until;  // invalid: no end
    };
    const QDateTime janFirst(QDate(2027, 1, 1), QTime(0, 30), Qt::LocalTime);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));  // weeks begin on Monday
    const Case cases[] = {
        {m_now, 0, QDate(2026, 5, 13), {}},
        {m_now, 1, QDate(2026, 5, 11), {}},
        {m_now, 2, QDate(2026, 5, 1), {}},
        {m_now, 3, QDate(2026, 4, 1), QDate(2026, 5, 1)},
        {janFirst, 3, QDate(2026, 12, 1), QDate(2027, 1, 1)},  // last month asked in January
        {janFirst, 1, QDate(2026, 12, 28), {}},
        {m_now, 4, {}, {}},
        {m_now, -1, {}, {}},  // read as unsigned: all time
    };
    for (const Case& c : cases) {
        m_now = c.now;
        const QDateTime from = LHReport::startOfPeriod(c.code);
        const QDateTime until = LHReport::endOfPeriod(c.code);
        if (c.from.isValid())
            EXPECT_EQ(from, c.from.startOfDay()) << c.code;
        else
            EXPECT_LT(from.date().year(), 1900) << c.code;
        if (c.until.isValid())
            EXPECT_EQ(until, c.until.startOfDay()) << c.code;
        else
            EXPECT_GT(until.date().year(), 9000) << c.code;
    }
    // Under a US locale weeks start on Sunday, so Wednesday 13 May falls in the week of Sunday 10
    // May.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));  // weeks begin on Sunday
    // `m_now` is reset because the loop left it at the January case.
    m_now = QDateTime(QDate(2026, 5, 13), QTime(10, 0), Qt::LocalTime);
    EXPECT_EQ(LHReport::startOfPeriod(1), QDate(2026, 5, 10).startOfDay());
}

// Periods other than last month have no end, so the entry three days ahead counts as today. The
// running entry counts by its start. The list runs newest start first: future, running, blog. The
// entry at 23:00 on 30 April belongs only to last month and to all time.
TEST_F(ReportTest, SelectionTakesFutureAndRunningEntriesByTheirStart)
{
    const auto future = book(m_shop, {}, m_now.addDays(3), 60);
    const auto lastMonth = book(m_shop, {}, QDateTime(QDate(2026, 4, 30), QTime(23, 0), Qt::LocalTime), 7200);
    const auto blog = book(m_blog, {}, m_now.addSecs(-7200), 600);
    m_tracker->startProject(m_shop, QStringLiteral("now"));
    advance(120);
    const LHTimeEntryRef running = m_tracker->openEntries().constFirst();

    EXPECT_EQ(LHReport::entriesForPeriod(0, QString(), *m_tracker), QList<LHTimeEntryRef>({future, running, blog}));
    EXPECT_EQ(LHReport::entriesForPeriod(3, QString(), *m_tracker), QList<LHTimeEntryRef>({lastMonth}));
    EXPECT_EQ(LHReport::entriesForPeriod(4, QStringLiteral("custom:Shop"), *m_tracker),
              QList<LHTimeEntryRef>({future, running, lastMonth}));
    // This month sums future 60 s, blog 600 s and the running entry's 120 s after `advance(120)`,
    // which gives 780. Last month's two hours are left out.
    EXPECT_DOUBLE_EQ(LHReport::totalForPeriod(2, QString(), *m_tracker), 60 + 600 + 120);
    EXPECT_DOUBLE_EQ(LHReport::totalForPeriod(0, QStringLiteral("custom:Blog"), *m_tracker), 600);
}

// Without entries the report keeps its headings: `All projects` for an empty key or the given
// name, then the period label. The total line is dropped, and the CSV holds only its header.
TEST_F(ReportTest, EmptySelectionGivesHeadingsAndNoTotal)
{
    EXPECT_EQ(LHReport::plainTextReportForPeriod(0, QString(), QString(), *m_tracker),
              QStringLiteral("All projects\nToday\n\nNo time booked in this period.\n"));
    EXPECT_EQ(LHReport::plainTextReportForPeriod(3, QStringLiteral("custom:Shop"), QStringLiteral("Shop"), *m_tracker),
              QStringLiteral("Shop\nLast month\n\nNo time booked in this period.\n"));
    EXPECT_EQ(LHReport::csvReportForPeriod(0, QString(), *m_tracker), QStringLiteral("date,start,end,hours,project,task\n"));
}

// The running entry starts at 09:00 yesterday and `m_now` returns to 10:00 today, so it has run
// 25h. The yesterday group totals 25h 00m plus 5m 59s, cut to 25h 05m. The grand total is 26h 35m.
TEST_F(ReportTest, PlainTextGroupsByDayWithARunningEntryFromYesterday)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime yesterday = m_now.addDays(-1);
    m_now = yesterday.addSecs(-3600);  // 09:00 yesterday
    m_tracker->startProject(m_shop, QStringLiteral("Fix login"));
    m_now = yesterday.addDays(1);
    book(m_shop, QString(), yesterday.addSecs(-7200), 359);  // 08:00 yesterday
    // This entry runs 09:30 to 11:00, past `m_now`, yet it is closed and counts its full 1h 30m.
    book(m_blog, QStringLiteral("Post"), m_now.addSecs(-1800), 5400);

    const QLocale locale;
    auto t = [&locale](const QDateTime& d) { return locale.toString(d.time(), QLocale::ShortFormat); };
    const QString expected =
        QStringLiteral("All projects\nToday\n\n").replace(QStringLiteral("Today"), QStringLiteral("All time")) +
        locale.toString(m_now.date(), QLocale::LongFormat) + QStringLiteral(", 1h 30m\n") + QStringLiteral("  ") +
        t(m_now.addSecs(-1800)) + QStringLiteral(", ") + t(m_now.addSecs(3600)) + QStringLiteral("   1h 30m   Post (Blog)\n\n") +
        locale.toString(yesterday.date(), QLocale::LongFormat) + QStringLiteral(", 25h 05m\n") + QStringLiteral("  ") +
        t(yesterday.addSecs(-3600)) + QStringLiteral(", running   25h 00m   Fix login (Shop)\n") + QStringLiteral("  ") +
        t(yesterday.addSecs(-7200)) + QStringLiteral(", ") + t(yesterday.addSecs(-7200 + 359)) +
        QStringLiteral("   0h 05m   Shop\n\n") + QStringLiteral("Total: 26h 35m\n");
    EXPECT_EQ(LHReport::plainTextReportForPeriod(4, QString(), QString(), *m_tracker), expected);

    // For one project the label drops the project name.
    const QString one = LHReport::plainTextReportForPeriod(4, QStringLiteral("custom:Shop"), QStringLiteral("Shop"), *m_tracker);
    // With one project selected each line shows only the task; an entry without a task still shows
    // the project name.
    EXPECT_TRUE(one.contains(QStringLiteral("   25h 00m   Fix login\n"))) << one.toStdString();
    EXPECT_TRUE(one.contains(QStringLiteral("   0h 05m   Shop\n"))) << one.toStdString();
    EXPECT_TRUE(one.startsWith(QStringLiteral("Shop\nAll time\n\n")));
    EXPECT_TRUE(one.endsWith(QStringLiteral("Total: 25h 05m\n")));

    const QString csv = LHReport::csvReportForPeriod(4, QString(), *m_tracker);
    const QStringList lines = csv.split(QLatin1Char('\n'));
    // The five parts are the header, three entries newest first and the empty piece after the
    // final newline.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(2), QStringLiteral("2026-05-12,09:00,,25.00,Shop,Fix login"));  // open: empty end
    // CSV hours are rounded to two decimals: 359/3600 is about 0.0997 and becomes 0.10, while the
    // text report cuts the same entry to 0h 05m.
    EXPECT_EQ(lines.at(3), QStringLiteral("2026-05-12,08:00,08:05,0.10,Shop,"));
    EXPECT_TRUE(lines.at(4).isEmpty());
}

// Under a German locale the CSV still uses a decimal point, ISO dates and 24-hour times. Fields
// holding a comma, a quote, a newline or a carriage return are quoted, with inner quotes doubled.
// A one-second entry shows 0.00 and the same start and end minute.
TEST_F(ReportTest, CsvUnderAGermanLocaleKeepsPointsAndPosixDates)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    book(m_shop, QStringLiteral("Fix, \"login\""), QDateTime(QDate(2026, 5, 13), QTime(7, 5), Qt::LocalTime), 5400);
    book(m_blog, QStringLiteral("line\nbreak"), QDateTime(QDate(2026, 5, 13), QTime(6, 0), Qt::LocalTime), 359);
    book(m_blog, QStringLiteral("carriage\rreturn"), QDateTime(QDate(2026, 5, 13), QTime(5, 0), Qt::LocalTime), 1);
    EXPECT_EQ(LHReport::csvReportForPeriod(0, QString(), *m_tracker),
              QStringLiteral("date,start,end,hours,project,task\n"
                             "2026-05-13,07:05,08:35,1.50,Shop,\"Fix, \"\"login\"\"\"\n"
                             "2026-05-13,06:00,06:05,0.10,Blog,\"line\nbreak\"\n"
                             "2026-05-13,05:00,05:00,0.00,Blog,\"carriage\rreturn\"\n"));
}

// The `folder:` keys resolve under the projects folder, which is itself one repository, so each
// key finds the same two commits.
TEST_F(ReportTest, DayGroupsListTheCommitsOfEachProjectKeyOldestFirst)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The projects folder is one repository holding both project folders.
    const QString root = m_dir.path() + QStringLiteral("/projects");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/shop")) && QDir().mkpath(root + QStringLiteral("/blog")));
    auto git = [&root](const QStringList& args, const QDateTime& when) {
        LHSpawnRequest r;
        r.program = QStringLiteral("/usr/bin/git");
        r.arguments = QStringList({QStringLiteral("-C"), root}) + args;
        // The date is turned into a fixed-offset ISO string, so git receives an explicit offset
        // rather than a zone name.
        const QString date = when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
        r.environment = LHCurrentEnvironment() << QStringLiteral("GIT_AUTHOR_DATE=") + date
                                               << QStringLiteral("GIT_COMMITTER_DATE=") + date;
        return LHSpawnAndWait(r).status;
    };
    ASSERT_EQ(git({"init", "-q"}, m_now), 0);
    // Identity is passed per command because this repository has no configured user.
    ASSERT_EQ(git({"-c", "user.name=A", "-c", "user.email=a@b.invalid", "commit", "-q", "--allow-empty", "-m", "later"},
                  m_now.addSecs(3600)), 0);
    // `earlier` is committed after `later` but dated two hours before it, so the listed order
    // follows dates, not commit order.
    ASSERT_EQ(git({"-c", "user.name=A", "-c", "user.email=a@b.invalid", "commit", "-q", "--allow-empty", "-m", "earlier"},
                  m_now.addSecs(-3600)), 0);

    book(project(QStringLiteral("folder:shop"), QStringLiteral("shop")), QString(), m_now.addSecs(-600), 300);
    book(project(QStringLiteral("folder:blog"), QStringLiteral("blog")), QString(), m_now.addSecs(-300), 60);
    // This entry is on the previous day and uses a custom key, so that day's group gets no Commits
    // heading and the one found is the only one.
    book(m_shop, QString(), m_now.addDays(-1), 60);  // a custom key: no folder, no commits heading

    const QString text = LHReport::plainTextReportForPeriod(4, QString(), QString(), *m_tracker);
    const QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype heading = lines.indexOf(QStringLiteral("  Commits"));
    ASSERT_GE(heading, 0) << text.toStdString();
    EXPECT_EQ(lines.lastIndexOf(QStringLiteral("  Commits")), heading);  // one heading for the one day
    // Both keys lie in the same repository, so its commits appear twice, sorted by date.
    QStringList subjects;
    // Commit lines are indented four spaces under the two-space heading; the subject is the last
    // field after a double-space separator.
    for (qsizetype i = heading + 1; i < lines.size() && lines.at(i).startsWith(QStringLiteral("    ")); ++i)
        subjects.append(lines.at(i).section(QStringLiteral("  "), -1));
    EXPECT_EQ(subjects, QStringList({"earlier", "earlier", "later", "later"}));
    // The first commit line starts with the short-format time of the earliest commit.
    EXPECT_TRUE(lines.at(heading + 1).startsWith(QStringLiteral("    ") +
                                                 QLocale().toString(m_now.addSecs(-3600).time(), QLocale::ShortFormat)));
}

// Only a comma, a double quote, LF or CR cause quoting. Empty and long strings, semicolons and
// single quotes pass through unchanged.
TEST(CSVFieldTest, QuotesOnlyWhatNeedsIt)
{
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {QString(), QString()},
        {QString(500, QLatin1Char('x')), QString(500, QLatin1Char('x'))},
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("a\nb"), QStringLiteral("\"a\nb\"")},
        {QStringLiteral("a\rb"), QStringLiteral("\"a\rb\"")},
        {QStringLiteral("semi;colon 'x'"), QStringLiteral("semi;colon 'x'")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSVField(c.in), c.out) << c.in.toStdString();
}

TEST_F(ReportTest, FailedCsvWriteIsReported)
{
    // The result is true on failure: writing into an existing folder gives false, and a path whose
    // folder is missing gives true.
    EXPECT_FALSE(LHReport::writeCsvReport(QStringLiteral("x\n"), m_dir.path() + QStringLiteral("/r.csv")));
    EXPECT_TRUE(LHReport::writeCsvReport(QStringLiteral("x\n"), m_dir.path() + QStringLiteral("/missing/r.csv")));
}

}  // namespace
