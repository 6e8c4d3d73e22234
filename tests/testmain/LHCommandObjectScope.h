#pragma once

// For tests that link the stack library: a monitor that refreshes only when asked, and the shared
// command object pointed at it for the length of a test.

#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "stack/actions/LHActions.h"

#include <functional>
#include <memory>

// A poll-timer factory that makes no timer.
inline std::unique_ptr<LHPollTimer> LHNoPollTimer(double, std::function<void()>)
{
    return nullptr;
}

// A monitor over the two services of the stack at the current root; it never polls by itself.
inline std::unique_ptr<LHServiceMonitor> LHQuietMonitor()
{
    return std::make_unique<LHServiceMonitor>(LHService::allServices(), LHNoPollTimer);
}

// While it lives, the shared command object acts on `monitor`; afterwards it has its former hooks
// back and acts on the shared monitor again.
class LHCommandObjectScope {
public:
    explicit LHCommandObjectScope(LHServiceMonitor& monitor)
        : m_saved(LHActions::shared().hooks())
    {
        LHActions::shared().setMonitor(&monitor);
    }
    ~LHCommandObjectScope()
    {
        LHActions::shared().setMonitor(nullptr);
        LHActions::shared().hooks() = m_saved;
    }
    LHCommandObjectScope(const LHCommandObjectScope&) = delete;
    LHCommandObjectScope& operator=(const LHCommandObjectScope&) = delete;

    LHActionsHooks& hooks() { return LHActions::shared().hooks(); }

private:
    LHActionsHooks m_saved;
};
