#pragma once

#include <QDateTime>

#include <functional>

// The time-tracking clock: the system's, or a fixed one that tests move by hand.
namespace LHClock {

QDateTime now();
// An empty function restores the system clock.
void setForTesting(std::function<QDateTime()> clock);

// The first moment of the local calendar day that holds `moment`.
QDateTime startOfDay(const QDateTime& moment);

}  // namespace LHClock
