#pragma once

#include "foundation/LHServiceMonitor.h"
#include "platform/LHIdleSource.h"
#include "platform/LHSleepSource.h"
#include "tracking/LHTimeEntry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

// The time tracker of the process: open and closed entries, custom projects, start/pause/resume/
// stop, automatic pauses on idle and sleep, day queries and edits. Every change is saved to the
// time sheet at once and announced with LHTrackerDidChangeNotification. Main thread only.
class LHTracker {
public:
    static constexpr double kIdleCheckInterval = 30.0;
    static constexpr double kIdleLimit = 600.0;
    static constexpr double kActiveLimit = 30.0;
    static constexpr double kMinimumDuration = 5.0;

    // What the tracker asks of the system; empty members mean the real ones.
    struct Hooks {
        LHPollTimerFactory timerFactory;
        std::shared_ptr<LHIdleSource> idleSource;
        std::shared_ptr<LHSleepSource> sleepSource;
    };

    // Timers that never fire, never idle, no sleep: for tools that only load and save (benchmarks).
    static Hooks inertHooks();

    static LHTracker& shared();
    // Loads the time sheet, listens for sleep and starts the idle check.
    explicit LHTracker(Hooks hooks = {});
    ~LHTracker();
    LHTracker(const LHTracker&) = delete;
    LHTracker& operator=(const LHTracker&) = delete;

    bool canRecord() const { return !m_storageUnusable; }
    QString storageProblemPath() const { return m_storageUnusable ? m_storageProblemPath : QString(); }
    bool refusesChanges() const;

    QList<LHTimeEntryRef> currentEntries() const { return m_openEntries; }
    LHTimeEntryRef currentEntryForProjectKey(const QString& key) const;
    void startProject(const LHTrackableProjectRef& project, const QString& task);
    void pauseEntry(const LHTimeEntryRef& entry);
    void resumeEntry(const LHTimeEntryRef& entry);
    void stopEntry(const LHTimeEntryRef& entry);
    void stopAll();
    void startTicking();
    void checkIdle();
    void systemWillSleep();
    void systemDidWake();

    QList<LHTrackableProjectRef> allProjects() const;
    LHTrackableProjectRef addCustomProjectNamed(const QString& name);
    void removeCustomProjectWithKey(const QString& key);

    QList<LHTimeEntryRef> entriesForDay(const QDateTime& day) const;
    QList<QDateTime> daysWithEntries() const;
    double totalForDay(const QDateTime& day) const;
    // Every day's total at one moment, keyed by local date: one pass over the time sheet for a
    // whole list of days, where totalForDay makes one pass per day.
    QHash<QDate, double> totalsByDay() const;
    double runningTotal() const;
    double totalForProjectKey(const QString& key, const QDateTime& day) const;
    double totalForProjectKey(const QString& key, int lastDays) const;

    void deleteEntry(const LHTimeEntryRef& entry);
    bool updateEntry(const LHTimeEntryRef& entry, const QDateTime& start, const QDateTime& end, const QString& task);
    LHTimeEntryRef addEntryForProject(const LHTrackableProjectRef& project, const QString& task,
                                      const QDateTime& start, const QDateTime& end);
    void notifyChange();

    // The store (LHTrackerStore.cpp).
    static QString storagePath();
    void recoverLegacyStorageAtPath(const QString& path);
    void load();
    bool save();
    bool saveNow() { return save(); }
    void announceStorageNotice(int code, const QString& path);
    int storageNotice() const { return m_storageNotice; }
    QString storageNoticePath() const { return m_storageNoticePath; }
    // The legacy installation's time sheet beside the current folder.
    static QString legacyStoragePath();

    // Read access for tests and reports.
    const QList<LHTimeEntryRef>& openEntries() const { return m_openEntries; }
    const QList<LHTimeEntryRef>& entries() const { return m_entries; }
    const QList<LHTrackableProjectRef>& customProjects() const { return m_customProjects; }
    bool isTicking() const { return m_tickTimer != nullptr; }
    LHPollTimer* idleTimer() const { return m_idleTimer.get(); }
    LHPollTimer* tickTimer() const { return m_tickTimer.get(); }
    bool isAutomaticallyPaused(const LHTimeEntryRef& entry) const;

private:
    void sortEntriesNewestFirst();
    void closeOpenPause(LHTimeEntry& entry, const QDateTime& now);

    bool m_storageUnusable = false;
    QString m_storageProblemPath;
    int m_storageNotice = 0;
    QString m_storageNoticePath;
    QList<LHTimeEntryRef> m_openEntries;
    QList<LHTimeEntryRef> m_entries;
    QList<LHTrackableProjectRef> m_customProjects;
    std::unique_ptr<LHPollTimer> m_tickTimer;
    std::unique_ptr<LHPollTimer> m_idleTimer;
    QSet<QString> m_automaticallyPaused;
    Hooks m_hooks;
};
