#pragma once

#include <functional>
#include <memory>

// Tells when the machine is about to sleep and when it woke. The sleep handler runs before the
// machine sleeps: the system source holds a delay inhibitor while awake and releases it only after
// the handler has returned (or the system's own limit passed).
class LHSleepSource {
public:
    virtual ~LHSleepSource() = default;

    // Called on the main thread.
    void setHandlers(std::function<void()> willSleep, std::function<void()> didWake)
    {
        m_willSleep = std::move(willSleep);
        m_didWake = std::move(didWake);
    }
    // False when nothing reports sleep here (no logind, as in a container).
    virtual bool available() const = 0;

    // logind's PrepareForSleep on the system bus; a source that never reports when there is no logind.
    static std::unique_ptr<LHSleepSource> system();

protected:
    void announceWillSleep()
    {
        if (m_willSleep)
            m_willSleep();
    }
    void announceDidWake()
    {
        if (m_didWake)
            m_didWake();
    }

private:
    std::function<void()> m_willSleep;
    std::function<void()> m_didWake;
};
