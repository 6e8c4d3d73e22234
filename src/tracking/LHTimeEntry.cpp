#include "tracking/LHTimeEntry.h"

#include "tracking/LHClock.h"

#include <QUuid>

#include <nlohmann/json.hpp>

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
    // UTC dates are cheap to make (no time-zone lookup); they compare and convert like local ones.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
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
    const double pauseInProgress = m_pauseStartedAt.isValid() ? m_pauseStartedAt.msecsTo(ref) / 1000.0 : 0;
    const double d = m_startDate.msecsTo(ref) / 1000.0 - m_pausedSeconds - pauseInProgress;
    return d < 0 ? 0 : d;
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
    const auto start = record.find("start");
    if (start == record.end() || !start->is_number())
        return nullptr;
    auto entry = std::shared_ptr<LHTimeEntry>(new LHTimeEntry(NoIdentifier {}));
    entry->m_identifier = stringMember(record, "id");
    if (entry->m_identifier.isNull())
        entry->m_identifier = freshIdentifier();
    entry->m_projectKey = stringMember(record, "projectKey");
    entry->m_projectName = stringMember(record, "projectName");
    entry->m_task = stringMember(record, "task");
    entry->m_startDate = dateFromSeconds(start->get<double>());
    entry->m_endDate = dateMember(record, "end");
    const auto paused = record.find("paused");
    if (paused != record.end() && paused->is_number())
        entry->m_pausedSeconds = paused->get<double>();
    entry->m_pauseStartedAt = dateMember(record, "pauseStartedAt");
    return entry;
}

QString LHTimeEntry::shortStringFromInterval(double seconds)
{
    const long whole = static_cast<long>(std::trunc(seconds));
    return QString::asprintf("%ldh %02ldm", whole / 3600, (whole % 3600) / 60);
}

QString LHTimeEntry::clockStringFromInterval(double seconds)
{
    const long whole = static_cast<long>(std::trunc(seconds));
    return QString::asprintf("%02ld:%02ld:%02ld", whole / 3600, (whole % 3600) / 60, whole % 60);
}
