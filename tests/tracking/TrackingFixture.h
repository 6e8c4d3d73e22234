/*
 * Gives each tracker test a tracker whose time, storage, timers, idle time and sleep events are
 * all controlled by the test. SetUp installs the movable clock, a time-sheet path inside a
 * temporary directory, a diagnostic sink and project sources before any tracker exists. TearDown
 * removes the tracker before those hooks. makeTracker may be called again to read back what an
 * earlier tracker saved.
 */
#pragma once

#include "foundation/LHServiceMonitor.h"
#include "platform/LHIdleSource.h"
#include "platform/LHLog.h"
#include "platform/LHSleepSource.h"
#include "tracking/LHClock.h"
#include "tracking/LHProjectSources.h"
#include "tracking/LHTracker.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>

// A timer that fires only when the test says so.
class FakeTimer final : public LHPollTimer {
public:
    // Each timer registers itself in the fixture's set and its destructor removes it, so the set
    // holds exactly the timers still alive for a test to fire.
    FakeTimer(double seconds, std::function<void()> fire, std::set<FakeTimer*>& live)
        : m_seconds(seconds), m_fire(std::move(fire)), m_live(live)
    {
        m_live.insert(this);
    }
    ~FakeTimer() override { m_live.erase(this); }
    double interval() const override { return m_seconds; }
    void fire() { m_fire(); }

private:
    double m_seconds;
    std::function<void()> m_fire;
    std::set<FakeTimer*>& m_live;
};

class FakeIdle final : public LHIdleSource {
public:
    double idleSeconds() override { return seconds; }
    double seconds = 0;
};

class FakeSleep final : public LHSleepSource {
public:
    bool available() const override { return true; }
    void sleep() { announceWillSleep(); }
    void wake() { announceDidWake(); }
};

// A tracker over a temporary time sheet, a clock the test moves, fake timers, idle and sleep
// sources, and diagnostics captured instead of logged.
class TrackingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_now = QDateTime(QDate(2026, 5, 13), QTime(10, 0), Qt::LocalTime);
        // The lambda reads m_now on every call, so advance or a direct assignment is seen at once.
        LHClock::setForTesting([this] { return m_now; });
        qputenv("NORBA_TRACKER_STORE", storePath().toUtf8());
        LHSetDiagnosticSinkForTesting([this](const QString& line) { m_log.append(line); });
        LHProjectSources::setForTesting({[this] { return m_hosts; }, [this] { return m_folders; },
                                        [this] { return m_dir.path() + QStringLiteral("/projects"); }});
    }
    void TearDown() override
    {
        // The tracker goes first, while the clock, sink and sources it was built against are still
        // installed.
        m_tracker.reset();
        LHClock::setForTesting({});
        LHSetDiagnosticSinkForTesting({});
        LHProjectSources::setForTesting({});
        qunsetenv("NORBA_TRACKER_STORE");
    }

    QString storePath() const { return m_dir.path() + QStringLiteral("/store/timesheet.json"); }

    // Any earlier tracker is destroyed before the new one is built, so two trackers never hold the
    // same store. The returned reference is valid only until the next makeTracker or TearDown.
    LHTracker& makeTracker()
    {
        m_tracker.reset();
        LHTracker::Hooks hooks;
        hooks.timerFactory = [this](double seconds, std::function<void()> fire) {
            return std::unique_ptr<LHPollTimer>(new FakeTimer(seconds, std::move(fire), m_timers));
        };
        hooks.idleSource = m_idle;
        hooks.sleepSource = m_sleep;
        m_tracker = std::make_unique<LHTracker>(hooks);
        return *m_tracker;
    }

    // Fractions below a millisecond are truncated: 1.5 seconds moves the clock 1500 ms.
    void advance(double seconds) { m_now = m_now.addMSecs(static_cast<qint64>(seconds * 1000.0)); }

    static LHTrackableProjectRef project(const QString& key, const QString& name)
    {
        auto p = std::make_shared<LHTrackableProject>();
        p->key = key;
        p->name = name;
        return p;
    }

    QTemporaryDir m_dir;
    QDateTime m_now;
    QStringList m_log;
    QList<LHVirtualHost> m_hosts;
    QStringList m_folders;
    std::set<FakeTimer*> m_timers;
    std::shared_ptr<FakeIdle> m_idle = std::make_shared<FakeIdle>();
    std::shared_ptr<FakeSleep> m_sleep = std::make_shared<FakeSleep>();
    std::unique_ptr<LHTracker> m_tracker;
};
