#pragma once

#include "tracking/LHTimeEntry.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

// The contents of the time sheet file "timesheet.json".
struct LHTimeSheet {
    QList<LHTimeEntryRef> entries;  // closed entries, in file order
    QStringList customProjects;     // names, in order
    QList<LHTimeEntryRef> open;     // open entries, in file order

    // Reads a time sheet; nullopt when the bytes are not valid JSON of the expected form (the
    // caller sets such a file aside). Unsuitable records are skipped, not fatal.
    static std::optional<LHTimeSheet> fromJson(const QByteArray& bytes);
    // Pretty-printed JSON; nullopt when the conversion fails.
    std::optional<QByteArray> toJson() const;
};
