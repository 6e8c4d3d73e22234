#pragma once

#include "platform/LHError.h"
#include "tracking/LHTimeEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class LHTracker;

// Report periods, the selection and total of a period, and the plain-text and CSV reports.
// Period codes: 0 today, 1 this week, 2 this month, 3 last month, anything else all time.
class LHReport {
public:
    LHReport() = delete;

    static QDateTime startOfPeriod(long code);
    static QDateTime endOfPeriod(long code);
    static QString nameForPeriod(long code);

    // A null project key selects every project. Without a tracker, the process's tracker.
    static QList<LHTimeEntryRef> entriesForPeriod(long code, const QString& projectKey, const LHTracker& tracker);
    static double totalForPeriod(long code, const QString& projectKey, const LHTracker& tracker);
    static QString plainTextReportForPeriod(long code, const QString& projectKey, const QString& projectName,
                                            const LHTracker& tracker);
    static QString csvReportForPeriod(long code, const QString& projectKey, const LHTracker& tracker);

    static QList<LHTimeEntryRef> entriesForPeriod(long code, const QString& projectKey);
    static double totalForPeriod(long code, const QString& projectKey);
    static QString plainTextReportForPeriod(long code, const QString& projectKey, const QString& projectName);
    static QString csvReportForPeriod(long code, const QString& projectKey);

    // Writes a CSV report; an error value when it could not be written (never reported as saved).
    static std::optional<LHError> writeCsvReport(const QString& text, const QString& path);
};

// One CSV field: quoted, with doubled double quotes, when it holds a comma, a double quote, a line
// feed or a carriage return.
QString CSVField(const QString& text);
