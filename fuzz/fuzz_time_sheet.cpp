// The time-sheet reader. Input: the bytes of a time sheet. Every entry read has a start that a date
// holds, a duration that is never negative nor longer than the widest span of dates, and formats
// of bounded length; what a save writes reads back the same, and saving that again changes nothing.
#include "FuzzSupport.h"

#include "tracking/LHTimeSheet.h"

#include <QDateTime>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Local days in a zone with a half-hour offset and daylight saving, as the tests use.
    qputenv("TZ", "Australia/Adelaide");
    LHFuzz::setUp();
    return 0;
}

namespace {

void checkEntries(const QList<LHTimeEntryRef>& entries, bool closed)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'780'000'000'000LL, Qt::UTC);
    for (const LHTimeEntryRef& entry : entries) {
        FUZZ_CHECK(entry->startDate().isValid(), "every entry has a start");
        FUZZ_CHECK(entry->endDate().isValid() == closed, "closed entries end, open ones do not");
        FUZZ_CHECK(entry->pausedSeconds() >= 0 && entry->pausedSeconds() <= LHTimeEntry::kLongestSpan,
                   "a pause is a length no span exceeds");
        const double duration = entry->durationAt(now);
        FUZZ_CHECK(duration >= 0 && duration <= LHTimeEntry::kLongestSpan, "a duration is within range");
        FUZZ_CHECK(LHTimeEntry::shortStringFromInterval(duration).size() <= 18, "short duration stays short");
        FUZZ_CHECK(LHTimeEntry::clockStringFromInterval(duration).size() <= 19, "clock duration stays short");
        (void)entry->day();
        (void)entry->startDate().toLocalTime().date();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<LHTimeSheet> sheet = LHTimeSheet::fromJson(LHFuzz::bytes(data, size));
    if (!sheet)
        return 0;
    checkEntries(sheet->entries, true);
    checkEntries(sheet->open, false);

    const std::optional<QByteArray> written = sheet->toJson();
    if (!written)
        return 0;
    const std::optional<LHTimeSheet> back = LHTimeSheet::fromJson(*written);
    FUZZ_CHECK(back.has_value(), "a saved sheet reads back");
    FUZZ_CHECK(back->entries.size() == sheet->entries.size() && back->open.size() == sheet->open.size()
                   && back->customProjects == sheet->customProjects,
               "nothing is lost between a save and the next load");
    for (qsizetype i = 0; i < sheet->entries.size(); ++i)
        FUZZ_CHECK(back->entries[i]->startDate() == sheet->entries[i]->startDate(), "starts read back as saved");
    const std::optional<QByteArray> again = back->toJson();
    FUZZ_CHECK(again == written, "saving what was read back changes nothing");
    return 0;
}
