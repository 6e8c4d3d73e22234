/*
 * Supplies the tracking code's time: a function-local hook that tests fill takes the place of
 * QDateTime::currentDateTime, and startOfDay cuts a moment to its local day's first instant.
 */
#include "tracking/LHClock.h"

namespace {

std::function<QDateTime()>& testClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

}  // namespace

namespace LHClock {

QDateTime now()
{
    const auto& clock = testClock();
    return clock ? clock() : QDateTime::currentDateTime();
}

void setForTesting(std::function<QDateTime()> clock)
{
    testClock() = std::move(clock);
}

QDateTime startOfDay(const QDateTime& moment)
{
    return moment.toLocalTime().date().startOfDay();
}

}  // namespace LHClock
