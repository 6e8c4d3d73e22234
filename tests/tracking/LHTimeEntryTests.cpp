/*
 * Tests LHTimeEntry and project-key resolution. Duration text is checked through a parameterised
 * table, and entries are checked with a controllable clock for duration, JSON records and lenient
 * record reading. A stubbed LHProjectSources checks how `vhost:`, `folder:` and other keys map to
 * folders through LHGitLog::pathForProjectKey.
 */
#include "testmain/TestSupport.h"
#include "tracking/LHClock.h"
#include "tracking/LHGitLog.h"
#include "tracking/LHProjectSources.h"
#include "tracking/LHTimeEntry.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>

using json = nlohmann::json;

namespace {

// One row holds a duration in seconds and its expected `short` and `clock` strings; `name` labels
// the test instance.
struct FormatCase {
    const char* name;
    double seconds;
    const char* shortText;
    const char* clockText;
};

class DurationFormats : public ::testing::TestWithParam<FormatCase> {};

// Both formats drop fractions: 59.9 s gives 00:00:59 and 3599 s gives 0h 59m. Negative and NaN
// inputs give zero. Values above 1.84e16 s, which is 5111111111111 h plus 400 s (6 m 40 s), are
// capped to that span, including HUGE_VAL.
TEST_P(DurationFormats, CutSecondsAndNeverRound)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(LHTimeEntry::shortStringFromInterval(c.seconds), QString::fromLatin1(c.shortText));
    EXPECT_EQ(LHTimeEntry::clockStringFromInterval(c.seconds), QString::fromLatin1(c.clockText));
}

INSTANTIATE_TEST_SUITE_P(Table, DurationFormats,
                         ::testing::Values(FormatCase {"zero", 0, "0h 00m", "00:00:00"},
                                           FormatCase {"fraction", 5.7, "0h 00m", "00:00:05"},
                                           FormatCase {"almostMinute", 59.9, "0h 00m", "00:00:59"},
                                           FormatCase {"almostHour", 3599, "0h 59m", "00:59:59"},
                                           FormatCase {"hour", 3600, "1h 00m", "01:00:00"},
                                           FormatCase {"dayAndMore", 25 * 3600 + 61, "25h 01m", "25:01:01"},
                                           FormatCase {"hundredHours", 360000, "100h 00m", "100:00:00"},
                                           // No duration is negative or longer than the widest span of dates.
                                           FormatCase {"negative", -5400, "0h 00m", "00:00:00"},
                                           FormatCase {"negativeHuge", -1e300, "0h 00m", "00:00:00"},
                                           FormatCase {"notANumber", std::nan(""), "0h 00m", "00:00:00"},
                                           FormatCase {"widestSpan", 1.84e16, "5111111111111h 06m", "5111111111111:06:40"},
                                           FormatCase {"huge", 1e300, "5111111111111h 06m", "5111111111111:06:40"},
                                           FormatCase {"infinite", HUGE_VAL, "5111111111111h 06m", "5111111111111:06:40"}),
                         LHCaseName());

class TimeEntryTest : public ::testing::Test {
protected:
    // The clock returns `m_now`, so a test moves time by assigning to it; TearDown restores the
    // real clock.
    void SetUp() override { LHClock::setForTesting([this] { return m_now; }); }
    void TearDown() override { LHClock::setForTesting({}); }
    QDateTime m_now = QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::LocalTime);
};

// Each default-constructed entry gets a new upper-case canonical UUID.
TEST_F(TimeEntryTest, FreshIdentifierIsCanonicalUpperCaseUuid)
{
    LHTimeEntry a;
    LHTimeEntry b;
    static const QRegularExpression canonical(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(canonical.match(a.identifier()).hasMatch()) << a.identifier().toStdString();
    EXPECT_NE(a.identifier(), b.identifier());
}

// Duration is now minus start, minus stored pause seconds, minus any pause in progress. Paused 100
// s ago, it gives 600 − 100 = 500. After 1000 more seconds it gives 1600 − 1100 = 500. A closed
// 300 s span with 400 s paused would be −100 and is clamped to 0. An entry stays running while
// paused, as long as it has no end date.
TEST_F(TimeEntryTest, DurationRunsPausesAndNeverGoesNegative)
{
    LHTimeEntry entry;
    entry.setStartDate(m_now.addSecs(-600));
    EXPECT_DOUBLE_EQ(entry.duration(), 600);
    EXPECT_TRUE(entry.isRunning());

    // Paused 100 s ago: the pause in progress is measured against the same "now".
    entry.setPauseStartedAt(m_now.addSecs(-100));
    EXPECT_DOUBLE_EQ(entry.duration(), 500);
    m_now = m_now.addSecs(1000);
    EXPECT_DOUBLE_EQ(entry.duration(), 500);
    EXPECT_TRUE(entry.isRunning());
    EXPECT_TRUE(entry.isPaused());

    // Closed: fixed, and pauses longer than the span give 0.
    entry.setPauseStartedAt({});
    entry.setEndDate(entry.startDate().addSecs(300));
    entry.setPausedSeconds(400);
    EXPECT_DOUBLE_EQ(entry.duration(), 0);
    EXPECT_FALSE(entry.isRunning());
}

// The start is stored as seconds, and a quarter second survives the round trip. An absent task is
// written as "" and reads back as an empty, non-null string.
TEST_F(TimeEntryTest, RecordRoundTripKeepsEveryField)
{
    LHTimeEntry entry;
    entry.setProjectKey(QStringLiteral("vhost:8080"));
    entry.setProjectName(QStringLiteral("Shop"));
    entry.setStartDate(LHTimeEntry::dateFromSeconds(1700000000.25));
    entry.setEndDate(LHTimeEntry::dateFromSeconds(1700003600.5));
    entry.setPausedSeconds(12.5);
    const json record = entry.dictionaryRepresentation();
    EXPECT_EQ(record["task"], "");  // absent task written as ""
    EXPECT_FALSE(record.contains("pauseStartedAt"));
    EXPECT_DOUBLE_EQ(record["start"].get<double>(), 1700000000.25);

    auto back = LHTimeEntry::entryFromDictionary(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identifier(), entry.identifier());
    EXPECT_EQ(back->projectKey(), entry.projectKey());
    EXPECT_EQ(back->projectName(), entry.projectName());
    EXPECT_FALSE(back->task().isNull());
    EXPECT_TRUE(back->task().isEmpty());
    EXPECT_EQ(back->startDate(), entry.startDate());
    EXPECT_EQ(back->endDate(), entry.endDate());
    EXPECT_DOUBLE_EQ(back->pausedSeconds(), 12.5);

    // A fresh entry has no pause time and no end, and neither key is written.
    json noPause = LHTimeEntry().dictionaryRepresentation();
    EXPECT_FALSE(noPause.contains("paused"));
    EXPECT_FALSE(noPause.contains("end"));
}

// `yields` says whether a record gives an entry, and `keepsId` whether its `ABC` identifier is
// kept.
struct RecordCase {
    const char* name;
    const char* record;
    bool yields;
    bool keepsId;
};

class RecordReading : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordReading, FollowsTheReadingRules)
{
    const RecordCase& c = GetParam();
    auto entry = LHTimeEntry::entryFromDictionary(json::parse(c.record));
    ASSERT_EQ(static_cast<bool>(entry), c.yields);
    if (!entry)
        return;
    EXPECT_EQ(entry->identifier() == QStringLiteral("ABC"), c.keepsId);
    EXPECT_FALSE(entry->identifier().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordReading,
    ::testing::Values(RecordCase {"minimal", R"({"start": 1})", true, false},
                      RecordCase {"withId", R"({"id": "ABC", "start": 1.5})", true, true},
                      RecordCase {"numericId", R"({"id": 7, "start": 1})", true, false},
                      RecordCase {"noStart", R"({"id": "ABC"})", false, false},
                      RecordCase {"textStart", R"({"id": "ABC", "start": "1"})", false, false},
                      RecordCase {"nullStart", R"({"start": null})", false, false},
                      RecordCase {"startBeyondADate", R"({"id": "ABC", "start": 1.2e29})", false, false},
                      RecordCase {"startBeforeADate", R"({"id": "ABC", "start": -9.3e15})", false, false},
                      RecordCase {"startAtTheLastDate", R"({"id": "ABC", "start": 9.2e15})", true, true},
                      RecordCase {"notAnObject", R"([1, 2])", false, false}),
    LHCaseName());

// Fields of the wrong type are treated as absent: a null task stays null, unlike "". A numeric
// `pauseStartedAt` is still read, so the entry counts as paused.
TEST_F(TimeEntryTest, FieldsOfTheWrongTypeReadAsAbsent)
{
    auto entry = LHTimeEntry::entryFromDictionary(
        json::parse(R"({"start": 10, "task": null, "projectKey": 3, "end": "x", "paused": "y", "pauseStartedAt": 20})"));
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->task().isNull());
    EXPECT_TRUE(entry->projectKey().isNull());
    EXPECT_FALSE(entry->endDate().isValid());
    EXPECT_DOUBLE_EQ(entry->pausedSeconds(), 0);
    EXPECT_TRUE(entry->isPaused());
}

// A start given in UTC is still grouped by its local calendar day, at local midnight.
TEST_F(TimeEntryTest, DayIsTheLocalStartOfDay)
{
    LHTimeEntry entry;
    entry.setStartDate(QDateTime(QDate(2026, 3, 2), QTime(23, 59), Qt::LocalTime).toUTC());
    EXPECT_EQ(entry.day(), QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime));
}

// Project keys: the grammar of the three forms and what each resolves to.
class ProjectKeyTest : public ::testing::Test {
protected:
    // Three stubs replace the project sources: the parsed virtual hosts, an empty list and the
    // projects root.
    void SetUp() override
    {
        const QString vhosts = QStringLiteral(
            "<VirtualHost *:8080>\n  DocumentRoot \"/srv/www/projects/first\"\n</VirtualHost>\n"
            "<VirtualHost *:8080>\n  DocumentRoot \"/srv/www/projects/second\"\n</VirtualHost>\n"
            "<VirtualHost *:8081>\n  DocumentRoot /srv/www/projects/third\n</VirtualHost>\n");
        const QList<LHVirtualHost> hosts = LHVirtualHost::hostsFromContent(vhosts, false, false);
        LHProjectSources::setForTesting({[hosts] { return hosts; }, [] { return QStringList(); },
                                        [] { return QStringLiteral("/srv/www/projects"); }});
    }
    void TearDown() override { LHProjectSources::setForTesting({}); }
};

// A `vhost:` port is read leniently, so " +8081xyz" gives 8081 and an empty port gives 0, which no
// host uses. When two hosts share a port, the first one wins. A `folder:` name is joined to the
// projects root without checking that it exists, and an empty name gives the root itself. Prefixes
// are case-sensitive, and other keys give a null path.
TEST_F(ProjectKeyTest, ResolvesEachFormByItsRules)
{
    struct Case {
        const char* key;
        const char* folder;  // nullptr: no folder
    };
    const Case cases[] = {
        {"vhost:8080", "/srv/www/projects/first"},  // first host of the port wins
        {"vhost:8081", "/srv/www/projects/third"},
        {"vhost: +8081xyz", "/srv/www/projects/third"},  // lenient number reading
        {"vhost:9999", nullptr},
        {"vhost:", nullptr},  // port 0: no host has it
        {"folder:gone", "/srv/www/projects/gone"},  // need not exist
        {"folder:", "/srv/www/projects"},
        {"custom:Shop", nullptr},
        {"VHOST:8080", nullptr},  // case-sensitive
        {"", nullptr},
        {"other", nullptr},
    };
    for (const Case& c : cases) {
        const QString path = LHGitLog::pathForProjectKey(QString::fromLatin1(c.key));
        if (c.folder)
            EXPECT_EQ(path, QString::fromLatin1(c.folder)) << c.key;
        else
            EXPECT_TRUE(path.isNull()) << c.key << " gave " << path.toStdString();
    }
    EXPECT_TRUE(LHGitLog::pathForProjectKey(QString()).isNull());
}

}  // namespace
