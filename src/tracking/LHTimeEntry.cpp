#include "tracking/LHTimeEntry.h"

#include "tracking/LHClock.h"

#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

using json = nlohmann::json;

namespace {

// The text of a record member when it is a string; absent (null) otherwise.
QString stringMember(const json& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return {};
    const std::string& s = it->get_ref<const std::string&>();
    if (s.empty())
        return QStringLiteral("");  // present but empty, not absent
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QDateTime dateMember(const json& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number())
        return {};
    return LHTimeEntry::dateFromSeconds(it->get<double>());
}

// Whole seconds of a duration for the formats: a duration is never negative, and none is longer
// than the span between the earliest and the latest date, so the cut to an integer stays in range.
long wholeSeconds(double seconds)
{
    if (!(seconds > 0))  // NaN too
        return 0;
    return static_cast<long>(std::trunc(std::min(seconds, LHTimeEntry::kLongestSpan)));
}

std::string utf8(const QString& s)
{
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

LHTimeEntry::LHTimeEntry()
    : m_identifier(freshIdentifier())
{
}

QString LHTimeEntry::freshIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

double LHTimeEntry::secondsFromDate(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime LHTimeEntry::dateFromSeconds(double seconds)
{
    // A hand-edited time sheet may hold any number: one beyond what a date holds is no date, rather
    // than a wrapped-around one that the next save would write back.
    if (!(std::fabs(seconds) <= kLatestSeconds))  // NaN too
        return {};
    // UTC dates are cheap to make and compare (no time-zone lookup), which counts in a sheet of
    // years. Whatever shows a date or finds its day converts it to local time first.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

double LHTimeEntry::secondsBetween(const QDateTime& from, const QDateTime& to)
{
    // In doubles: the milliseconds between two far-apart dates do not fit in an integer.
    return (static_cast<double>(to.toMSecsSinceEpoch()) - static_cast<double>(from.toMSecsSinceEpoch())) / 1000.0;
}

double LHTimeEntry::duration() const
{
    return durationAt(LHClock::now());
}

double LHTimeEntry::durationAt(const QDateTime& now) const
{
    if (!m_startDate.isValid())
        return 0;
    const QDateTime ref = m_endDate.isValid() ? m_endDate : now;
    // The pause in progress ends at the same reference as the elapsed span.
    const double pauseInProgress = m_pauseStartedAt.isValid() ? secondsBetween(m_pauseStartedAt, ref) : 0;
    const double d = secondsBetween(m_startDate, ref) - m_pausedSeconds - pauseInProgress;
    if (!(d > 0))
        return 0;
    return std::min(d, kLongestSpan);
}

QDateTime LHTimeEntry::day() const
{
    return LHClock::startOfDay(m_startDate);
}

json LHTimeEntry::dictionaryRepresentation() const
{
    json record = json::object();
    record["id"] = utf8(m_identifier);
    record["projectKey"] = utf8(m_projectKey);
    record["projectName"] = utf8(m_projectName);
    record["task"] = utf8(m_task);
    record["start"] = secondsFromDate(m_startDate);
    if (m_endDate.isValid())
        record["end"] = secondsFromDate(m_endDate);
    if (m_pausedSeconds != 0)
        record["paused"] = m_pausedSeconds;
    if (m_pauseStartedAt.isValid())
        record["pauseStartedAt"] = secondsFromDate(m_pauseStartedAt);
    return record;
}

std::shared_ptr<LHTimeEntry> LHTimeEntry::entryFromDictionary(const json& record)
{
    if (!record.is_object())
        return nullptr;
    // A start beyond what a date holds counts as no start.
    const QDateTime start = dateMember(record, "start");
    if (!start.isValid())
        return nullptr;
    auto entry = std::shared_ptr<LHTimeEntry>(new LHTimeEntry(NoIdentifier {}));
    entry->m_identifier = stringMember(record, "id");
    if (entry->m_identifier.isNull())
        entry->m_identifier = freshIdentifier();
    entry->m_projectKey = stringMember(record, "projectKey");
    entry->m_projectName = stringMember(record, "projectName");
    entry->m_task = stringMember(record, "task");
    entry->m_startDate = start;
    entry->m_endDate = dateMember(record, "end");
    // A total of pauses is a length of time between two dates: never negative, never longer than
    // the longest such span (which already leaves no booked time).
    const auto paused = record.find("paused");
    if (paused != record.end() && paused->is_number()) {
        const double seconds = paused->get<double>();
        entry->m_pausedSeconds = seconds > 0 ? std::min(seconds, kLongestSpan) : 0;
    }
    entry->m_pauseStartedAt = dateMember(record, "pauseStartedAt");
    return entry;
}

QString LHTimeEntry::shortStringFromInterval(double seconds)
{
    const long whole = wholeSeconds(seconds);
    return QString::asprintf("%ldh %02ldm", whole / 3600, (whole % 3600) / 60);
}

QString LHTimeEntry::clockStringFromInterval(double seconds)
{
    const long whole = wholeSeconds(seconds);
    return QString::asprintf("%02ld:%02ld:%02ld", whole / 3600, (whole % 3600) / 60, whole % 60);
}
