/*
 * Builds time reports from the tracker's entries for a period chosen by code. startOfPeriod and
 * endOfPeriod turn the code into a half-open range of dates. entriesForPeriod collects every day's
 * entries plus the current ones, keeps those that start in range and match the key, and sorts them
 * newest first. The plain-text report walks that list in runs of the same day, writing each day's
 * total, its entries and the commits made that day in the entries' projects; the CSV report writes
 * one row per entry. The overloads without a tracker pass LHTracker::shared(), and running entries
 * count up to LHClock::now().
 */
#include "tracking/LHReport.h"

#include "platform/LHAtomicWrite.h"
#include "platform/LHStrings.h"
#include "tracking/LHClock.h"
#include "tracking/LHGitLog.h"
#include "tracking/LHTracker.h"

#include <QLocale>
#include <QSet>

#include <algorithm>

namespace {

// Codes are read as unsigned: a negative code means all time.
unsigned long periodOf(long code)
{
    // Example: -1 becomes the largest unsigned value, so it lands in the default branch of every
    // switch, just like 4 or 99.
    return static_cast<unsigned long>(code);
}

QDate today()
{
    // Read through LHClock, so tests that fix the clock also fix "today".
    return LHClock::now().toLocalTime().date();
}

QDate startOfWeek(const QDate& day)
{
    const int first = static_cast<int>(QLocale().firstDayOfWeek());
    // Example: with Monday first (1), a Sunday (7) gives (7-1+7)%7 = 6 days back; with Sunday
    // first (7), a Wednesday (3) gives 3 days back.
    const int back = (day.dayOfWeek() - first + 7) % 7;
    return day.addDays(-back);
}

QDate firstOfMonth(const QDate& day)
{
    return QDate(day.year(), day.month(), 1);
}

// The first moment of a day; the first moment of today should the calendar give none.
QDateTime firstMoment(const QDate& day)
{
    const QDateTime moment = day.startOfDay();
    // startOfDay can give an invalid moment; today's start then stands in, so range comparisons
    // never meet an invalid bound.
    return moment.isValid() ? moment : today().startOfDay();
}

QString labelFor(const LHTimeEntry& entry, bool forOneProject)
{
    const QString& task = entry.task();
    // A one-project report leaves the project name out of labels, using it only when the task is
    // empty.
    if (forOneProject)
        return task.isEmpty() ? entry.projectName() : task;
    if (task.isEmpty())
        return entry.projectName();
    return LHFormat(QStringLiteral("%@ (%@)"), {task, entry.projectName()});
}

QString shortTime(const QDateTime& moment)
{
    return QLocale().toString(moment.toLocalTime().time(), QLocale::ShortFormat);
}

QString commitsOfDay(const QList<LHTimeEntryRef>& group, const QDateTime& day)
{
    QStringList keys;
    for (const LHTimeEntryRef& entry : group) {
        // Keys are deduplicated in first-seen order, so each repository is read once per day.
        if (!keys.contains(entry->projectKey()))
            keys.append(entry->projectKey());
    }
    QList<LHCommit> commits;
    for (const QString& key : keys) {
        const QString folder = LHGitLog::pathForProjectKey(key);
        // A null path means the key resolved to no folder, so git is not run for it.
        if (!folder.isNull())
            commits.append(LHGitLog::commitsForPath(folder, day));
    }
    if (commits.isEmpty())
        return {};
    // Commits from several projects are merged oldest first; a stable sort keeps commits with the
    // same time in project order.
    std::stable_sort(commits.begin(), commits.end(),
                     [](const LHCommit& a, const LHCommit& b) { return a.date < b.date; });
    QString text = LHFormat(QStringLiteral("  %@\n"), {LHLocalized(QStringLiteral("history.commits"))});
    for (const LHCommit& commit : commits) {
        // A commit whose date is invalid shows an empty time column.
        const QString time = commit.date.isValid() ? shortTime(commit.date) : QString();
        text += LHFormat(QStringLiteral("    %@  %@  %@\n"), {time, commit.shortHash, commit.subject});
    }
    return text;
}

QString dayGroup(const QList<LHTimeEntryRef>& group, bool forOneProject)
{
    // Precondition: the group is non-empty and all its entries share one day, which the caller
    // ensures.
    const QDateTime day = group.constFirst()->day();
    const QDateTime now = LHClock::now();
    double total = 0;
    for (const LHTimeEntryRef& entry : group)
        total += entry->durationAt(now);
    QString text = LHFormat(QStringLiteral("%@, %@\n"), {QLocale().toString(day.date(), QLocale::LongFormat),
                                                         LHTimeEntry::shortStringFromInterval(total)});
    for (const LHTimeEntryRef& entry : group) {
        // An entry that is still running shows the localized "ongoing" text instead of an end
        // time.
        const QString end = entry->endDate().isValid() ? shortTime(entry->endDate())
                                                       : LHLocalized(QStringLiteral("report.ongoing"));
        text += LHFormat(QStringLiteral("  %@, %@   %@   %@"),
                         {shortTime(entry->startDate()), end,
                          LHTimeEntry::shortStringFromInterval(entry->durationAt(now)),
                          labelFor(*entry, forOneProject)});
        text += QLatin1Char('\n');
    }
    // The commit block comes after the entries and adds nothing when the day has no commits.
    text += commitsOfDay(group, day);
    text += QLatin1Char('\n');
    return text;
}

}  // namespace

QDateTime LHReport::startOfPeriod(long code)
{
    const QDate now = today();
    switch (periodOf(code)) {
    case 0:
        return firstMoment(now);
    case 1:
        return firstMoment(startOfWeek(now));
    case 2:
        return firstMoment(firstOfMonth(now));
    case 3:
        // Last month starts one month before the first of this month.
        return firstMoment(firstOfMonth(now).addMonths(-1));
    default:
        // The distant past.
        return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    }
}

QDateTime LHReport::endOfPeriod(long code)
{
    // Only last month has an end, the start of this month, giving the range [first of last month,
    // first of this month). Every other period has no upper bound.
    if (periodOf(code) == 3) {
        const QDateTime end = firstOfMonth(today()).startOfDay();
        if (end.isValid())
            return end;
    }
    // The distant future.
    return QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
}

QString LHReport::nameForPeriod(long code)
{
    switch (periodOf(code)) {
    case 0:
        return LHLocalized(QStringLiteral("report.period.today"));
    case 1:
        return LHLocalized(QStringLiteral("report.period.week"));
    case 2:
        return LHLocalized(QStringLiteral("report.period.month"));
    case 3:
        return LHLocalized(QStringLiteral("report.period.lastMonth"));
    default:
        return LHLocalized(QStringLiteral("report.period.all"));
    }
}

QList<LHTimeEntryRef> LHReport::entriesForPeriod(long code, const QString& projectKey, const LHTracker& tracker)
{
    QList<LHTimeEntryRef> candidates;
    for (const QDateTime& day : tracker.daysWithEntries())
        candidates.append(tracker.entriesForDay(day));
    candidates.append(tracker.currentEntries());
    const QDateTime from = startOfPeriod(code);
    const QDateTime until = endOfPeriod(code);
    QList<LHTimeEntryRef> selection;
    for (const LHTimeEntryRef& entry : std::as_const(candidates)) {
        // The range is half-open: an entry starting exactly at until is left out.
        if (entry->startDate() < from || entry->startDate() >= until)
            continue;
        // A null key selects all projects; an empty but non-null key selects only entries whose
        // key is empty.
        if (!projectKey.isNull() && entry->projectKey() != projectKey)
            continue;
        selection.append(entry);
    }
    // Newest first, with ties kept in collection order; the day grouping in the plain-text report
    // relies on this order.
    std::stable_sort(selection.begin(), selection.end(),
                     [](const LHTimeEntryRef& a, const LHTimeEntryRef& b) { return a->startDate() > b->startDate(); });
    return selection;
}

double LHReport::totalForPeriod(long code, const QString& projectKey, const LHTracker& tracker)
{
    const QDateTime now = LHClock::now();
    double total = 0;
    for (const LHTimeEntryRef& entry : entriesForPeriod(code, projectKey, tracker))
        total += entry->durationAt(now);
    return total;
}

QString LHReport::plainTextReportForPeriod(long code, const QString& projectKey, const QString& projectName,
                                           const LHTracker& tracker)
{
    QString text = (projectName.isNull() ? LHLocalized(QStringLiteral("report.allProjects")) : projectName) +
                   QLatin1Char('\n');
    text += nameForPeriod(code) + QLatin1Char('\n');
    text += QLatin1Char('\n');
    const QList<LHTimeEntryRef> selection = entriesForPeriod(code, projectKey, tracker);
    // With no entries, the report is the two header lines followed by the localized "no entries"
    // line.
    if (selection.isEmpty())
        return text + LHLocalized(QStringLiteral("report.noEntries")) + QLatin1Char('\n');

    const bool forOneProject = !projectKey.isNull();
    QList<LHTimeEntryRef> group;
    for (const LHTimeEntryRef& entry : selection) {
        // Because the list is sorted, each day's entries are adjacent. A change of day flushes the
        // run collected so far.
        if (!group.isEmpty() && group.constFirst()->day() != entry->day()) {
            text += dayGroup(group, forOneProject);
            group.clear();
        }
        group.append(entry);
    }
    // The last run is flushed here; it is non-empty because the selection was.
    text += dayGroup(group, forOneProject);
    // The total comes from totalForPeriod, which selects the entries again and reads the clock
    // again.
    text += LHFormat(QStringLiteral("%@: %@\n"),
                     {LHLocalized(QStringLiteral("report.total")),
                      LHTimeEntry::shortStringFromInterval(totalForPeriod(code, projectKey, tracker))});
    return text;
}

QString LHReport::csvReportForPeriod(long code, const QString& projectKey, const LHTracker& tracker)
{
    // The C locale keeps dates and times in fixed ASCII form in the CSV, whatever the user's
    // locale.
    const QLocale posix(QLocale::C);
    const QDateTime now = LHClock::now();
    QString text = QStringLiteral("date,start,end,hours,project,task\n");
    for (const LHTimeEntryRef& entry : entriesForPeriod(code, projectKey, tracker)) {
        const QDateTime start = entry->startDate().toLocalTime();
        // A running entry leaves the end field empty.
        const QString end = entry->endDate().isValid()
                                ? posix.toString(entry->endDate().toLocalTime(), QStringLiteral("HH:mm"))
                                : QString();
        // A point as decimal separator whatever the user's locale: number() ignores the locale.
        const QString hours = QString::number(entry->durationAt(now) / 3600.0, 'f', 2);
        text += posix.toString(start, QStringLiteral("yyyy-MM-dd")) + QLatin1Char(',') +
                posix.toString(start, QStringLiteral("HH:mm")) + QLatin1Char(',') + end + QLatin1Char(',') + hours +
                QLatin1Char(',') + CSVField(entry->projectName()) + QLatin1Char(',') + CSVField(entry->task()) +
                QLatin1Char('\n');
    }
    return text;
}

QList<LHTimeEntryRef> LHReport::entriesForPeriod(long code, const QString& projectKey)
{
    return entriesForPeriod(code, projectKey, LHTracker::shared());
}

double LHReport::totalForPeriod(long code, const QString& projectKey)
{
    return totalForPeriod(code, projectKey, LHTracker::shared());
}

QString LHReport::plainTextReportForPeriod(long code, const QString& projectKey, const QString& projectName)
{
    return plainTextReportForPeriod(code, projectKey, projectName, LHTracker::shared());
}

QString LHReport::csvReportForPeriod(long code, const QString& projectKey)
{
    return csvReportForPeriod(code, projectKey, LHTracker::shared());
}

std::optional<LHError> LHReport::writeCsvReport(const QString& text, const QString& path)
{
    // The text is written as UTF-8 bytes through an atomic write, and any failure comes back as
    // the error value.
    return LHWriteFileAtomically(path, text.toUtf8());
}

QString CSVField(const QString& text)
{
    // An empty field yields an empty but non-null string.
    if (text.isEmpty())
        return QString(QLatin1String(""));
    // A carriage return alone is quoted too: many readers end a row there.
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!quote)
        return text;
    QString doubled = text;
    // Example: He said "hi" becomes "He said ""hi""".
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}
