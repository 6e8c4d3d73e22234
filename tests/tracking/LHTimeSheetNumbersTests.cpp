// Numbers a hand-edited time sheet may hold that no date or duration can: dates beyond what a date
// holds read as no date (so a record without a start yields no entry), pauses are clamped, and
// what the next save writes back reads the same again.
#include "TrackingFixture.h"

#include "testmain/TestSupport.h"
#include "tracking/LHReport.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <cmath>

using json = nlohmann::json;

namespace {

struct AbsurdCase {
    const char* name;
    const char* file;
    int closed;
    int open;
    QStringList durations;  // of the closed entries, in file order
};

void PrintTo(const AbsurdCase& c, std::ostream* os)
{
    *os << c.name;
}

class AbsurdNumbers : public TrackingTest, public ::testing::WithParamInterface<AbsurdCase> {
protected:
    json savedSheet()
    {
        QFile f(storePath());
        return f.open(QIODevice::ReadOnly) ? json::parse(f.readAll().toStdString(), nullptr, false) : json();
    }
};

TEST_P(AbsurdNumbers, AreNoDateOrAClampedPauseAndAreNotWrittenBack)
{
    const AbsurdCase& c = GetParam();
    ASSERT_TRUE(LHTestSupport::writeFile(storePath(), c.file));
    LHTracker& tracker = makeTracker();
    EXPECT_EQ(tracker.storageNotice(), 0);
    ASSERT_EQ(tracker.entries().size(), c.closed);
    EXPECT_EQ(tracker.openEntries().size(), c.open);
    QStringList durations;
    for (const LHTimeEntryRef& entry : tracker.entries())
        durations.append(LHTimeEntry::shortStringFromInterval(entry->duration()));
    EXPECT_EQ(durations, c.durations);
    for (const QString& line : LHReport::csvReportForPeriod(4, QString(), tracker).split(QLatin1Char('\n'))) {
        // The hours field of the longest possible entry has 13 digits before the point.
        EXPECT_LE(line.section(QLatin1Char(','), 3, 3).size(), 16) << line.toStdString();
        EXPECT_FALSE(line.section(QLatin1Char(','), 3, 3).startsWith(QLatin1Char('-'))) << line.toStdString();
    }

    // Any change writes the whole sheet: every date in it is one a date holds, every pause a
    // length no span exceeds, and reading it again gives the same entries.
    ASSERT_TRUE(tracker.addCustomProjectNamed(QStringLiteral("touch")));
    const json saved = savedSheet();
    ASSERT_TRUE(saved.is_object());
    for (const char* list : {"entries", "open"}) {
        for (const json& record : saved[list]) {
            for (const char* key : {"start", "end", "pauseStartedAt"}) {
                if (record.contains(key)) {
                    EXPECT_LE(std::fabs(record[key].get<double>()), LHTimeEntry::kLatestSeconds) << record.dump();
                }
            }
            if (record.contains("paused")) {
                EXPECT_GT(record["paused"].get<double>(), 0) << record.dump();
                EXPECT_LE(record["paused"].get<double>(), LHTimeEntry::kLongestSpan) << record.dump();
            }
        }
    }
    const std::string first = saved.dump();
    LHTracker& again = makeTracker();
    EXPECT_EQ(again.entries().size(), c.closed);
    EXPECT_EQ(again.openEntries().size(), c.open);
    ASSERT_TRUE(again.save());
    EXPECT_EQ(savedSheet().dump(), first);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AbsurdNumbers,
    ::testing::Values(
        // A start beyond what a date holds: the record has no start and yields no entry.
        AbsurdCase {"startFarBeyond", R"({"entries": [{"start": 1.2e29, "end": 1.3e29}, {"start": 0, "end": 5400}]})",
                    1, 0, {"1h 30m"}},
        AbsurdCase {"startFarBefore", R"({"entries": [{"start": -1e300, "end": 60}]})", 0, 0, {}},
        AbsurdCase {"startJustBeyond", R"({"entries": [{"start": 9.21e15, "end": 9.22e15}]})", 0, 0, {}},
        AbsurdCase {"startLargestInteger", R"({"entries": [{"start": 18446744073709551615, "end": 1}]})", 0, 0, {}},
        AbsurdCase {"openStartBeyond", R"({"open": [{"start": -9.3e15}, {"start": 1e9}]})", 0, 1, {}},
        // An end beyond what a date holds is no end: the entry is open.
        AbsurdCase {"closedEndBeyond", R"({"entries": [{"start": 1000, "end": 1e20}]})", 0, 1, {}},
        AbsurdCase {"openEndBeyond", R"({"open": [{"start": 1000, "end": -1e20}]})", 0, 1, {}},
        AbsurdCase {"pauseStartBeyond", R"({"entries": [{"start": 0, "end": 3600, "pauseStartedAt": 1e300}]})", 1, 0,
                    {"1h 00m"}},
        // Pauses are lengths: none is negative, none longer than the longest span.
        AbsurdCase {"pausedNegative", R"({"entries": [{"start": 0, "end": 3600, "paused": -1e300}]})", 1, 0, {"1h 00m"}},
        AbsurdCase {"pausedHuge", R"({"entries": [{"start": 0, "end": 3600, "paused": 1e300}]})", 1, 0, {"0h 00m"}},
        // The earliest and the latest dates are kept, and so is the longest duration.
        AbsurdCase {"widestSpan", R"({"entries": [{"start": -9.2e15, "end": 9.2e15}]})", 1, 0, {"5111111111111h 06m"}}),
    LHCaseName());

}  // namespace
