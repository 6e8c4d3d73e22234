#pragma once

#include "foundation/LHService.h"
#include "platform/LHDispatch.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The repeating poll timer, behind an interface so that tests can fire it by hand.
class LHPollTimer {
public:
    virtual ~LHPollTimer() = default;
    virtual double interval() const = 0;  // seconds
};

// Makes a started repeating timer that calls `fire` every `seconds` on the main thread, the first
// time one period after it was made.
using LHPollTimerFactory = std::function<std::unique_ptr<LHPollTimer>(double seconds, std::function<void()> fire)>;

// The real factory: a Qt timer on the main thread (Qt timers also fire while menus and modal alerts are up).
std::unique_ptr<LHPollTimer> LHMakeQtPollTimer(double seconds, std::function<void()> fire);

// Owns the two services and keeps their facts current: refreshes them on its serial queue at start,
// on a repeating timer and on request, and posts LHServicesDidChangeNotification (on the main
// thread, after every fact of the refresh is in place) when each refresh has finished.
class LHServiceMonitor : public QObject {
public:
    static constexpr double kNormalInterval = 8.0;
    static constexpr double kFastInterval = 2.0;

    // The process-wide monitor over LHService::allServices(); create it on the main thread.
    static LHServiceMonitor& shared();

    // A monitor over the given services (tests build them over a temporary stack). An empty factory
    // means Qt timers on the main thread. Starts nothing.
    explicit LHServiceMonitor(std::vector<std::unique_ptr<LHService>> services, LHPollTimerFactory timerFactory = {});
    ~LHServiceMonitor() override;

    // Everything below: main thread only.
    void start();
    void setFastPolling(bool fast);
    void rescheduleTimer();
    // Queues one refresh; dropped (not deferred) while one is under way.
    void refreshNow();

    LHService* serviceForKey(const QString& key) const;
    bool anyRunning() const;
    bool allRunning() const;
    bool anyBusy() const;

    QList<LHService*> services() const;
    LHPollTimer* timer() const { return m_timer.get(); }
    LHSerialQueue& queue() { return m_queue; }
    bool refreshing() const { return m_refreshing; }
    double interval() const { return m_interval; }

private:
    bool m_refreshing = false;
    std::vector<std::unique_ptr<LHService>> m_services;
    std::unique_ptr<LHPollTimer> m_timer;
    LHPollTimerFactory m_timerFactory;
    double m_interval = kNormalInterval;
    // Declared after the services: destroyed (and joined) first, so a running refresh never
    // outlives them.
    LHSerialQueue m_queue;
};
