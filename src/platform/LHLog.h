#pragma once

#include <QString>

#include <functional>

// Writes one diagnostic line (callers begin it with "NORBA: ") to the system log.
void LHDiagnostic(const QString& line);

// Tests capture diagnostic lines instead of sending them to syslog; an empty sink restores syslog.
void LHSetDiagnosticSinkForTesting(std::function<void(const QString&)> sink);
