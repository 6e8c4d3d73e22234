/*
 * Runs the tracker's live behaviour: starting, pausing, resuming and stopping open entries,
 * automatic pauses from the idle poll and from system sleep, the merged project list, and the
 * per-day queries and edits. Each mutating method ends the same way: change the in-memory lists,
 * call save(), then notifyChange(). startProject and the edits of custom projects and closed
 * entries first ask refusesChanges(), so they alter nothing while the store is unusable. An open
 * entry stays in m_openEntries until stopEntry moves it, if long enough, into m_entries.
 * m_automaticallyPaused holds the identifiers of entries the idle check paused, and only those are
 * resumed without the user.
 */
#include "tracking/LHTracker.h"

#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "tracking/LHClock.h"
#include "tracking/LHProjectSources.h"

#include <algorithm>

namespace {

// Strictly descending by start date; paired with stable_sort so entries with equal starts keep
// their list order.
bool newerFirst(const LHTimeEntryRef& a, const LHTimeEntryRef& b)
{
    return a->startDate() > b->startDate();
}

class InertTimer final : public LHPollTimer {
public:
    double interval() const override { return 0; }
};
class InertIdle final : public LHIdleSource {
public:
    double idleSeconds() override { return 0; }
};
class InertSleep final : public LHSleepSource {
public:
    bool available() const override { return false; }
};

}  // namespace

LHTracker::Hooks LHTracker::inertHooks()
{
    Hooks hooks;
    // All three members are filled, so the constructor substitutes none of the system sources. The
    // idle source always answers 0 seconds, below kIdleLimit, so checkIdle never begins a pause
    // with these hooks.
    hooks.timerFactory = [](double, std::function<void()>) { return std::unique_ptr<LHPollTimer>(new InertTimer); };
    hooks.idleSource = std::make_shared<InertIdle>();
    hooks.sleepSource = std::make_shared<InertSleep>();
    return hooks;
}

LHTracker& LHTracker::shared()
{
    // Lives until the process ends: open entries keep counting and the idle check keeps running.
    static LHTracker* tracker = new LHTracker();
    return *tracker;
}

LHTracker::LHTracker(Hooks hooks)
    : m_hooks(std::move(hooks))
{
    // Any hook left empty falls back to the system implementation.
    if (!m_hooks.timerFactory)
        m_hooks.timerFactory = LHMakeQtPollTimer;
    if (!m_hooks.idleSource)
        m_hooks.idleSource = LHIdleSource::system();
    if (!m_hooks.sleepSource)
        m_hooks.sleepSource = LHSleepSource::system();

    // Loading comes before the sleep handlers and the idle timer exist, so their first callbacks
    // already see the loaded open entries.
    load();
    m_hooks.sleepSource->setHandlers([this] { systemWillSleep(); }, [this] { systemDidWake(); });
    m_idleTimer = m_hooks.timerFactory(kIdleCheckInterval, [this] { checkIdle(); });
    // Entries that were open when the sheet was saved keep counting, so ticking resumes at once.
    if (!m_openEntries.isEmpty())
        startTicking();
}

LHTracker::~LHTracker()
{
    // The handlers capture this, and the sleep source is shared and may live on after the tracker.
    m_hooks.sleepSource->setHandlers({}, {});
}

bool LHTracker::refusesChanges() const
{
    if (!m_storageUnusable)
        return false;
    // Every refusal logs a diagnostic, with fallback text when no path was recorded.
    const QString path = m_storageProblemPath.isEmpty() ? QStringLiteral("percorso sconosciuto") : m_storageProblemPath;
    LHDiagnostic(LHFormat(QStringLiteral("NORBA: modifica rifiutata, lo storico non si puo' salvare (%@)."), {path}));
    return true;
}

LHTimeEntryRef LHTracker::currentEntryForProjectKey(const QString& key) const
{
    // Searches only open entries and returns the first match; startProject relies on this to keep
    // at most one open entry per project key.
    for (const LHTimeEntryRef& entry : m_openEntries) {
        if (entry->projectKey() == key)
            return entry;
    }
    return nullptr;
}

bool LHTracker::isAutomaticallyPaused(const LHTimeEntryRef& entry) const
{
    // Membership goes by identifier, not by pointer; a null entry gives false.
    return entry && m_automaticallyPaused.contains(entry->identifier());
}

void LHTracker::startProject(const LHTrackableProjectRef& project, const QString& task)
{
    if (!project || refusesChanges())
        return;
    // A project that already has an open entry is left running and no second one is made.
    if (currentEntryForProjectKey(project->key))
        return;
    // The constructor gives a fresh identifier with zero paused seconds and no pause start.
    auto entry = std::make_shared<LHTimeEntry>();
    entry->setProjectKey(project->key);
    entry->setProjectName(project->name);
    entry->setTask(task);
    entry->setStartDate(LHClock::now());
    m_openEntries.append(entry);
    startTicking();
    save();
    notifyChange();
}

void LHTracker::pauseEntry(const LHTimeEntryRef& entry)
{
    // Only a running entry that is still open can be paused.
    if (!entry || entry->isPaused() || !m_openEntries.contains(entry))
        return;
    entry->setPauseStartedAt(LHClock::now());
    // Dropping the automatic mark makes this a manual pause, which checkIdle never resumes.
    m_automaticallyPaused.remove(entry->identifier());
    save();
    notifyChange();
}

void LHTracker::closeOpenPause(LHTimeEntry& entry, const QDateTime& now)
{
    // Adds the length of the open pause to the total, e.g. a pause from 10:00:00 to 10:02:30 adds
    // 150 s. Callers check isPaused first, so pauseStartedAt is valid here.
    entry.setPausedSeconds(entry.pausedSeconds() + entry.pauseStartedAt().msecsTo(now) / 1000.0);
    entry.setPauseStartedAt({});
}

void LHTracker::resumeEntry(const LHTimeEntryRef& entry)
{
    // Only a paused, still open entry can be resumed; the automatic mark goes as well.
    if (!entry || !entry->isPaused() || !m_openEntries.contains(entry))
        return;
    closeOpenPause(*entry, LHClock::now());
    m_automaticallyPaused.remove(entry->identifier());
    save();
    notifyChange();
}

void LHTracker::stopEntry(const LHTimeEntryRef& entry)
{
    if (!entry || !m_openEntries.contains(entry))
        return;
    const QDateTime now = LHClock::now();
    // The pause is closed first so durationAt(now) subtracts all of it.
    if (entry->isPaused())
        closeOpenPause(*entry, now);
    entry->setEndDate(now);
    // Entries booking less than kMinimumDuration (5 s) leave both lists and are lost, e.g. one
    // started and stopped after 3 s.
    if (entry->durationAt(now) >= kMinimumDuration)
        m_entries.append(entry);
    m_openEntries.removeOne(entry);
    m_automaticallyPaused.remove(entry->identifier());
    // The tick timer lives only while something is open.
    if (m_openEntries.isEmpty())
        m_tickTimer.reset();
    save();
    notifyChange();
}

void LHTracker::stopAll()
{
    // stopEntry removes from m_openEntries, so the loop walks a copy of the list.
    const QList<LHTimeEntryRef> snapshot = m_openEntries;
    for (const LHTimeEntryRef& entry : snapshot)
        stopEntry(entry);
}

void LHTracker::startTicking()
{
    // At most one tick timer; each one-second tick posts a change so running durations refresh.
    if (m_tickTimer)
        return;
    m_tickTimer = m_hooks.timerFactory(1.0, [this] { notifyChange(); });
}

void LHTracker::checkIdle()
{
    if (m_openEntries.isEmpty())
        return;
    const double idle = m_hooks.idleSource->idleSeconds();
    const QDateTime now = LHClock::now();
    for (const LHTimeEntryRef& entry : std::as_const(m_openEntries)) {
        // Hysteresis: a pause starts at 600 s without input and ends only once input is under 30 s
        // old; in between nothing changes.
        if (!entry->isPaused() && idle >= kIdleLimit) {
            // The pause begins at the last input, not at this check.
            entry->setPauseStartedAt(now.addMSecs(-static_cast<qint64>(idle * 1000.0)));
            m_automaticallyPaused.insert(entry->identifier());
        } else if (entry->isPaused() && m_automaticallyPaused.contains(entry->identifier()) && idle < kActiveLimit) {
            closeOpenPause(*entry, now);
            m_automaticallyPaused.remove(entry->identifier());
        }
    }
    // Runs on every check while anything is open, whether or not a pause changed.
    save();
    notifyChange();
}

void LHTracker::systemWillSleep()
{
    const QDateTime now = LHClock::now();
    for (const LHTimeEntryRef& entry : std::as_const(m_openEntries)) {
        // Clearing the marks means checkIdle will not resume these entries after wake; the user
        // has to.
        m_automaticallyPaused.remove(entry->identifier());
        // An entry already paused keeps its earlier pause start.
        if (!entry->isPaused())
            entry->setPauseStartedAt(now);
    }
    // No change is posted here; systemDidWake posts it.
    save();
}

void LHTracker::systemDidWake()
{
    // Durations now include the sleep as paused time, so the view is refreshed.
    notifyChange();
}

QList<LHTrackableProjectRef> LHTracker::allProjects() const
{
    QList<LHTrackableProjectRef> projects;
    QSet<QString> seen;
    // Order is hosts, then folders, then custom projects. Names are compared lower-cased, and a
    // later source loses to an earlier one, e.g. host "Shop" hides folder "shop". Every host is
    // listed, even one whose name repeats another host's.
    for (const LHVirtualHost& host : LHProjectSources::hosts()) {
        auto project = std::make_shared<LHTrackableProject>();
        // The key comes from the port, e.g. port 8080 gives "vhost:8080".
        project->key = QStringLiteral("vhost:") + QString::number(host.port());
        project->name = host.name();
        projects.append(project);
        // A null name never enters seen, so it hides nothing.
        if (!host.name().isNull())
            seen.insert(host.name().toLower());
    }
    for (const QString& folder : LHProjectSources::folderNames()) {
        if (seen.contains(folder.toLower()))
            continue;
        auto project = std::make_shared<LHTrackableProject>();
        project->key = QStringLiteral("folder:") + folder;
        project->name = folder;
        projects.append(project);
        seen.insert(folder.toLower());
    }
    for (const LHTrackableProjectRef& custom : m_customProjects) {
        if (!custom->name.isNull() && seen.contains(custom->name.toLower()))
            continue;
        projects.append(custom);
        if (!custom->name.isNull())
            seen.insert(custom->name.toLower());
    }
    return projects;
}

LHTrackableProjectRef LHTracker::addCustomProjectNamed(const QString& name)
{
    // Whitespace around the name is dropped; an empty or all-blank name is refused with null.
    const QString clean = name.trimmed();
    if (clean.isEmpty() || refusesChanges())
        return nullptr;
    const QString key = QStringLiteral("custom:") + clean;
    // An exact, case-sensitive key already among the listed projects returns null and adds
    // nothing.
    for (const LHTrackableProjectRef& project : allProjects()) {
        if (project->key == key)
            return nullptr;
    }
    auto project = std::make_shared<LHTrackableProject>();
    project->isCustom = true;
    project->key = key;
    project->name = clean;
    m_customProjects.append(project);
    save();
    notifyChange();
    return project;
}

void LHTracker::removeCustomProjectWithKey(const QString& key)
{
    if (refusesChanges())
        return;
    // Only the first project with the key goes; entries booked on it keep their key and name.
    const auto it = std::find_if(m_customProjects.begin(), m_customProjects.end(),
                                 [&key](const LHTrackableProjectRef& p) { return p->key == key; });
    if (it == m_customProjects.end())
        return;
    m_customProjects.erase(it);
    save();
    notifyChange();
}

QList<LHTimeEntryRef> LHTracker::entriesForDay(const QDateTime& day) const
{
    // Compares local calendar dates, so an entry crossing midnight belongs wholly to its start
    // day. Only closed entries are returned, newest first.
    const QDate wanted = day.toLocalTime().date();
    QList<LHTimeEntryRef> result;
    for (const LHTimeEntryRef& entry : m_entries) {
        if (entry->startDate().toLocalTime().date() == wanted)
            result.append(entry);
    }
    std::stable_sort(result.begin(), result.end(), newerFirst);
    return result;
}

QList<QDateTime> LHTracker::daysWithEntries() const
{
    // Distinct local dates of closed entries, newest first, each given as local midnight.
    QSet<QDate> dates;
    for (const LHTimeEntryRef& entry : m_entries)
        dates.insert(entry->startDate().toLocalTime().date());
    QList<QDate> sorted(dates.begin(), dates.end());
    std::sort(sorted.begin(), sorted.end(), std::greater<QDate>());
    QList<QDateTime> days;
    days.reserve(sorted.size());
    for (const QDate& date : sorted)
        days.append(date.startOfDay());
    return days;
}

double LHTracker::totalForDay(const QDateTime& day) const
{
    // A null key matches every project.
    return totalForProjectKey(QString(), day);
}

QHash<QDate, double> LHTracker::totalsByDay() const
{
    const QDateTime now = LHClock::now();
    QHash<QDate, double> totals;
    // The same entries, in the same order, as totalForDay adds up for each day.
    for (const QList<LHTimeEntryRef>* list : {&m_entries, &m_openEntries}) {
        for (const LHTimeEntryRef& entry : *list)
            totals[entry->startDate().toLocalTime().date()] += entry->durationAt(now);
    }
    return totals;
}

double LHTracker::runningTotal() const
{
    const QDateTime now = LHClock::now();
    double total = 0;
    for (const LHTimeEntryRef& entry : m_openEntries)
        total += entry->durationAt(now);
    return total;
}

// A null key means every project.
double LHTracker::totalForProjectKey(const QString& key, const QDateTime& day) const
{
    // Sums closed and open entries whose start falls on that local date, all measured at one now.
    const QDate wanted = day.toLocalTime().date();
    const QDateTime now = LHClock::now();
    double total = 0;
    for (const QList<LHTimeEntryRef>* list : {&m_entries, &m_openEntries}) {
        for (const LHTimeEntryRef& entry : *list) {
            if ((key.isNull() || entry->projectKey() == key) && entry->startDate().toLocalTime().date() == wanted)
                total += entry->durationAt(now);
        }
    }
    return total;
}

double LHTracker::totalForProjectKey(const QString& key, int lastDays) const
{
    const QDateTime now = LHClock::now();
    // The window opens at local midnight lastDays - 1 days back, e.g. lastDays 7 on a Wednesday
    // starts at the previous Thursday 00:00; lastDays 1 means today only.
    const QDateTime from = now.toLocalTime().date().addDays(-(lastDays - 1)).startOfDay();
    double total = 0;
    for (const LHTimeEntryRef& entry : m_entries) {
        if (entry->projectKey() == key && entry->startDate() >= from)
            total += entry->durationAt(now);
    }
    // Open entries count whatever day they started.
    for (const LHTimeEntryRef& entry : m_openEntries) {
        if (entry->projectKey() == key)
            total += entry->durationAt(now);
    }
    return total;
}

void LHTracker::deleteEntry(const LHTimeEntryRef& entry)
{
    if (refusesChanges())
        return;
    // Only closed entries are removed; an open entry passed here stays. It saves and notifies even
    // when nothing matched.
    m_entries.removeOne(entry);
    save();
    notifyChange();
}

bool LHTracker::updateEntry(const LHTimeEntryRef& entry, const QDateTime& start, const QDateTime& end,
                            const QString& task)
{
    // The new span must be valid and strictly positive.
    if (!entry || !start.isValid() || !end.isValid() || end <= start || refusesChanges())
        return false;
    entry->setStartDate(start);
    entry->setEndDate(end);
    // A null task keeps the old one; an empty but non-null task clears it.
    if (!task.isNull())
        entry->setTask(task);
    // A changed start can move the entry, so the list is sorted again.
    sortEntriesNewestFirst();
    save();
    notifyChange();
    return true;
}

LHTimeEntryRef LHTracker::addEntryForProject(const LHTrackableProjectRef& project, const QString& task,
                                             const QDateTime& start, const QDateTime& end)
{
    // Unlike stopEntry, there is no kMinimumDuration check here: a 2-second entry is kept.
    if (!project || !start.isValid() || !end.isValid() || end <= start || refusesChanges())
        return nullptr;
    auto entry = std::make_shared<LHTimeEntry>();
    entry->setProjectKey(project->key);
    entry->setProjectName(project->name);
    entry->setTask(task);
    entry->setStartDate(start);
    entry->setEndDate(end);
    m_entries.append(entry);
    sortEntriesNewestFirst();
    save();
    notifyChange();
    return entry;
}

void LHTracker::sortEntriesNewestFirst()
{
    // stopEntry appends without sorting, so this order holds only until the next stop.
    std::stable_sort(m_entries.begin(), m_entries.end(), newerFirst);
}

void LHTracker::notifyChange()
{
    // The tracker itself is the sender; every mutation and every tick ends here.
    LHNotificationCenter::shared().post(LHTrackerDidChangeNotification, this);
}
