#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <memory>

// One stretch of booked time, open (running or paused) or closed. Entries have identity: the
// tracker finds and replaces them by pointer, never by comparing fields, so they live in shared_ptr.
class LHTimeEntry {
public:
    // A new entry with a fresh identifier and every other field absent or 0.
    LHTimeEntry();

    const QString& identifier() const { return m_identifier; }
    void setIdentifier(const QString& v) { m_identifier = v; }
    // A null text stands for an absent value.
    const QString& projectKey() const { return m_projectKey; }
    void setProjectKey(const QString& v) { m_projectKey = v; }
    const QString& projectName() const { return m_projectName; }
    void setProjectName(const QString& v) { m_projectName = v; }
    const QString& task() const { return m_task; }
    void setTask(const QString& v) { m_task = v; }
    // An invalid date stands for an absent value.
    const QDateTime& startDate() const { return m_startDate; }
    void setStartDate(const QDateTime& v) { m_startDate = v; }
    const QDateTime& endDate() const { return m_endDate; }
    void setEndDate(const QDateTime& v) { m_endDate = v; }
    double pausedSeconds() const { return m_pausedSeconds; }
    void setPausedSeconds(double v) { m_pausedSeconds = v; }
    const QDateTime& pauseStartedAt() const { return m_pauseStartedAt; }
    void setPauseStartedAt(const QDateTime& v) { m_pauseStartedAt = v; }

    // Booked time so far, never negative: grows while running, stands still while paused.
    double duration() const;
    double durationAt(const QDateTime& now) const;
    bool isRunning() const { return !m_endDate.isValid(); }
    bool isPaused() const { return m_pauseStartedAt.isValid(); }
    // The first moment of the local calendar day that holds the start.
    QDateTime day() const;

    // The record written into the time sheet.
    nlohmann::json dictionaryRepresentation() const;
    // Null when the value is not an object or has no numeric "start".
    static std::shared_ptr<LHTimeEntry> entryFromDictionary(const nlohmann::json& record);

    // "%ldh %02ldm" and "%02ld:%02ld:%02ld" of the whole seconds (cut toward zero).
    static QString shortStringFromInterval(double seconds);
    static QString clockStringFromInterval(double seconds);

    static QString freshIdentifier();
    // Seconds since 1970 with fraction, the time sheet's unit for dates. A number beyond
    // kLatestSeconds either side of 1970 (or not a number) gives no date: QDateTime counts
    // milliseconds in 64 bits, and this bound leaves room for any zone's offset.
    static constexpr double kLatestSeconds = 9.2e15;
    // The longest span between two dates, and so the longest duration.
    static constexpr double kLongestSpan = 2 * kLatestSeconds;
    static double secondsFromDate(const QDateTime& date);
    static QDateTime dateFromSeconds(double seconds);
    static double secondsBetween(const QDateTime& from, const QDateTime& to);

private:
    struct NoIdentifier {};
    explicit LHTimeEntry(NoIdentifier) {}

    QString m_identifier;
    QString m_projectKey;
    QString m_projectName;
    QString m_task;
    QDateTime m_startDate;
    QDateTime m_endDate;
    double m_pausedSeconds = 0;
    QDateTime m_pauseStartedAt;
};

using LHTimeEntryRef = std::shared_ptr<LHTimeEntry>;

// Something time can be booked on: a virtual host, a projects folder or a name the user typed.
struct LHTrackableProject {
    bool isCustom = false;
    QString key;
    QString name;
};

using LHTrackableProjectRef = std::shared_ptr<LHTrackableProject>;
