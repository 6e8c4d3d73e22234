#pragma once

#include <QString>

// The process-wide check for a newer stack update or application version.
class LHUpdateCheck {
public:
    // 1 when a is newer than b, -1 when older, 0 when equal: field by field at ".", each field's
    // leading integer (0 when none, a missing field 0). A null text counts as empty. Never fails.
    static int compareVersion(const QString& a, const QString& b);
};
