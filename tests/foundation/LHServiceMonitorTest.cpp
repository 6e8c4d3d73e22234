/*
 * Tests the service monitor's scheduling, refresh and notification behaviour without real timers.
 * FakeTimers hands the monitor timers that fire only when a test calls fire(), and records every
 * interval requested. The fixture points the stack root at an empty temporary folder, builds
 * monitors with that factory and counts the change notifications each one posts. Refreshes run on
 * the monitor's queue and finish with steps posted to the main thread, so tests either wait for
 * the count or drain the queue and then deliver posted events.
 */
#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "testmain/TestSupport.h"

#include "LHFakeServerProgram.h"
#include "LHLoopbackListener.h"

#include <QCoreApplication>
#include <QObject>
#include <QTemporaryDir>

#include <future>

#include <gtest/gtest.h>

using LHTestSupport::waitUntil;
using LHTestSupport::writeFile;

namespace {

// Timers that fire only when the test says so.
class FakeTimers {
public:
    // Stands in for a poll timer: it reports its interval and calls its callback only through
    // fire().
    class Timer final : public LHPollTimer {
    public:
        Timer(FakeTimers* owner, double seconds, std::function<void()> fire)
            : m_owner(owner), m_seconds(seconds), m_fire(std::move(fire))
        {
        }
        ~Timer() override
        {
            // Only a timer that is still current clears the pointer. Once a newer timer has been
            // made, destroying the old one leaves the newer one fireable, and fire() never reaches
            // a destroyed timer.
            if (m_owner->m_current == this)
                m_owner->m_current = nullptr;
        }
        double interval() const override { return m_seconds; }
        void fire() { m_fire(); }

    private:
        FakeTimers* m_owner;
        double m_seconds;
        std::function<void()> m_fire;
    };

    LHPollTimerFactory factory()
    {
        // The factory captures this, so the FakeTimers must outlive every monitor built with it.
        return [this](double seconds, std::function<void()> fire) {
            auto timer = std::make_unique<Timer>(this, seconds, std::move(fire));
            // The newest timer becomes the one fire() triggers. Earlier timers can no longer be
            // fired from the test.
            m_current = timer.get();
            m_made.push_back(seconds);
            return timer;
        };
    }
    // The interval of every timer made so far, in order.
    const std::vector<double>& made() const { return m_made; }
    bool fire()
    {
        // False when no timer has been made yet, or when the current one has been destroyed.
        if (!m_current)
            return false;
        m_current->fire();
        return true;
    }

private:
    Timer* m_current = nullptr;
    std::vector<double> m_made;
};

class LHServiceMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path() + QStringLiteral("/stack");
        LHPaths::setRootCandidatesForTesting({m_root});
    }
    void TearDown() override { LHPaths::setRootCandidatesForTesting({}); }

    // A monitor over services of the temporary stack; counts its notifications.
    std::unique_ptr<LHServiceMonitor> makeMonitor()
    {
        // Timers are not made here: the first one appears on start() or rescheduleTimer().
        auto monitor = std::make_unique<LHServiceMonitor>(LHService::allServices(), m_timers.factory());
        LHNotificationCenter::shared().addObserver(LHServicesDidChangeNotification, monitor.get(), &m_context,
                                                   [this](const LHNotification&) { ++m_notifications; });
        return monitor;
    }
    // Lets every refresh queued so far finish and deliver its main-thread steps.
    static void drain(LHServiceMonitor& monitor)
    {
        // The empty sync returns only once every block queued before it has run. sendPostedEvents
        // then delivers the main-thread steps those refreshes posted. In the other order, the
        // events would be sent before the refresh posts them.
        monitor.queue().sync([] {});
        QCoreApplication::sendPostedEvents();
    }

    QTemporaryDir m_dir;
    QString m_root;
    FakeTimers m_timers;
    QObject m_context;
    int m_notifications = 0;
};

TEST_F(LHServiceMonitorTest, StartRefreshesAtOnceThenEveryEightSeconds)
{
    auto monitor = makeMonitor();
    EXPECT_EQ(monitor->interval(), 8.0);
    // A fresh monitor has its interval but no timer yet.
    EXPECT_TRUE(m_timers.made().empty()) << "creating the monitor starts nothing";

    monitor->start();
    EXPECT_TRUE(monitor->refreshing());
    // start() both begins a refresh at once and makes one 8-second timer.
    EXPECT_EQ(m_timers.made(), std::vector<double>{8.0});
    ASSERT_TRUE(waitUntil([&] { return m_notifications == 1; }));
    EXPECT_FALSE(monitor->refreshing());

    // Each firing of the timer begins another refresh, giving a second notification.
    ASSERT_TRUE(m_timers.fire());
    EXPECT_TRUE(monitor->refreshing());
    ASSERT_TRUE(waitUntil([&] { return m_notifications == 2; }));
}

TEST_F(LHServiceMonitorTest, FastPollingReschedulesOnlyWhenThePeriodChanges)
{
    auto monitor = makeMonitor();
    monitor->start();
    monitor->setFastPolling(true);
    // The repeated call sees no change in period and makes no timer: the list grows to 8, 2 only,
    // not 8, 2, 2.
    monitor->setFastPolling(true);
    EXPECT_EQ(monitor->interval(), 2.0);
    EXPECT_EQ(m_timers.made(), (std::vector<double>{8.0, 2.0}));

    monitor->setFastPolling(false);
    monitor->setFastPolling(false);
    EXPECT_EQ(monitor->interval(), 8.0);
    EXPECT_EQ(m_timers.made(), (std::vector<double>{8.0, 2.0, 8.0}));
    EXPECT_EQ(monitor->timer()->interval(), 8.0);

    // Each firing of the current timer asks for a refresh.
    drain(*monitor);
    const int before = m_notifications;
    ASSERT_TRUE(m_timers.fire());
    drain(*monitor);
    EXPECT_EQ(m_notifications, before + 1);
}

TEST_F(LHServiceMonitorTest, RequestsWhileARefreshRunsAreDroppedNotDeferred)
{
    auto monitor = makeMonitor();
    // Makes a timer without refreshing, so that fire() below has a target.
    monitor->rescheduleTimer();
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // The block waits on the gate, so nothing queued after it can run until set_value.
    monitor->queue().async([opened] { opened.wait(); });  // holds the queue like a slow refresh

    // The first request is queued behind the gate. The next two calls and the timer firing arrive
    // while it is still pending and are discarded, which is why only one notification follows.
    monitor->refreshNow();
    monitor->refreshNow();
    ASSERT_TRUE(m_timers.fire());
    monitor->refreshNow();
    EXPECT_TRUE(monitor->refreshing());
    gate.set_value();
    drain(*monitor);
    EXPECT_EQ(m_notifications, 1);
    EXPECT_FALSE(monitor->refreshing());

    // Once it has finished, the next request runs.
    monitor->refreshNow();
    drain(*monitor);
    EXPECT_EQ(m_notifications, 2);
}

TEST_F(LHServiceMonitorTest, EveryFactIsInPlaceWhenTheNotificationArrives)
{
    LHFakeServerProgram httpd;
    // A fake program placed at the stack's httpd path, so the apache service finds a process to
    // report.
    ASSERT_TRUE(httpd.start(m_root + QStringLiteral("/bin/httpd")));
    LHLoopbackListener web(QStringLiteral("127.0.0.1"));
    LHLoopbackListener database(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(web.isValid() && database.isValid());
    // A port reserved but not listened on, so it appears in the configuration but never among the
    // listening ports.
    const int closed = LHLoopbackListener::freePort();
    ASSERT_TRUE(writeFile(m_root + QStringLiteral("/etc/httpd.conf"),
                          QStringLiteral("Listen %1\nListen %2\n").arg(web.port()).arg(closed).toUtf8()));
    ASSERT_TRUE(writeFile(m_root + QStringLiteral("/etc/my.cnf"),
                          QStringLiteral("[mysqld]\nport = %1\n").arg(database.port()).toUtf8()));

    auto monitor = makeMonitor();
    LHService* apache = monitor->serviceForKey(QStringLiteral("apache"));
    LHService* mysql = monitor->serviceForKey(QStringLiteral("mysql"));
    ASSERT_TRUE(apache && mysql);
    // Busy is set before the refresh. The expectations below show that the refresh leaves it in
    // place.
    mysql->setState(LHService::Busy);  // the command object is working on MySQL

    // A snapshot taken inside the observer, so it records what is true at delivery, not after the
    // test resumes.
    struct Seen {
        const void* object = nullptr;
        qint32 apachePid = 0;
        qint64 apacheState = -1;
        LHPortList apacheConfigured, apacheListening, mysqlConfigured, mysqlListening;
        qint64 mysqlState = -1;
        bool anyBusy = false, anyRunning = false, allRunning = true;
    };
    std::optional<Seen> seen;
    LHServiceMonitor* m = monitor.get();
    LHNotificationCenter::shared().addObserver(
        LHServicesDidChangeNotification, m, &m_context, [&, m](const LHNotification& note) {
            seen = Seen{note.object,           apache->pid(),          apache->state(),
                        apache->configuredPorts(), apache->listeningPorts(), mysql->configuredPorts(),
                        mysql->listeningPorts(), mysql->state(),         m->anyBusy(),
                        m->anyRunning(),       m->allRunning()};
        });

    monitor->refreshNow();
    ASSERT_TRUE(waitUntil([&] { return seen.has_value(); }));
    // The notification's object is the monitor itself.
    EXPECT_EQ(seen->object, m);
    EXPECT_EQ(seen->apachePid, httpd.pid());
    EXPECT_EQ(seen->apacheState, LHService::Running);
    // Configured ports follow the order of the Listen lines. Only the web port is actually
    // listening.
    EXPECT_EQ(seen->apacheConfigured, (LHPortList{quint16(web.port()), quint16(closed)}));
    EXPECT_EQ(seen->apacheListening, LHPortList{quint16(web.port())});
    EXPECT_EQ(seen->mysqlConfigured, LHPortList{quint16(database.port())});
    EXPECT_EQ(seen->mysqlListening, LHPortList{quint16(database.port())});
    EXPECT_EQ(seen->mysqlState, LHService::Busy);
    EXPECT_TRUE(seen->anyBusy);
    EXPECT_TRUE(seen->anyRunning);
    // mysql being Busy keeps allRunning false, while apache alone makes anyRunning true.
    EXPECT_FALSE(seen->allRunning);
}

TEST_F(LHServiceMonitorTest, AMonitorDestroyedMidRefreshPostsNothing)
{
    auto monitor = makeMonitor();
    monitor->refreshNow();
    // Destroying the monitor lets its queued refresh finish. The main-thread steps it posted run
    // afterwards and must find no monitor to notify.
    monitor.reset();  // finishes the queued refresh; its main-thread steps find nobody
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_notifications, 0);
}

TEST_F(LHServiceMonitorTest, FindsServicesByKey)
{
    auto monitor = makeMonitor();
    const QList<LHService*> services = monitor->services();
    // Services keep the order of allServices: apache first, then mysql.
    ASSERT_EQ(services.size(), 2);
    EXPECT_EQ(monitor->serviceForKey(QStringLiteral("apache")), services[0]);
    EXPECT_EQ(monitor->serviceForKey(QStringLiteral("mysql")), services[1]);
    EXPECT_EQ(monitor->serviceForKey(QStringLiteral("php")), nullptr);
    // An unknown key and an empty key both give a null pointer.
    EXPECT_EQ(monitor->serviceForKey(QString()), nullptr);
}

TEST_F(LHServiceMonitorTest, DefaultTimerIsAQtTimerAtTheCurrentPeriod)
{
    // Without a factory the monitor makes its own timers. As with the fake ones, none exists until
    // rescheduleTimer.
    LHServiceMonitor monitor(LHService::allServices());
    EXPECT_EQ(monitor.timer(), nullptr);
    monitor.rescheduleTimer();
    ASSERT_NE(monitor.timer(), nullptr);
    EXPECT_EQ(monitor.timer()->interval(), 8.0);
    monitor.setFastPolling(true);
    // Switching to fast polling gives the current timer a 2-second interval.
    EXPECT_EQ(monitor.timer()->interval(), 2.0);
}

TEST(LHServiceMonitorShared, IsOneMonitorOverApacheAndMySQL)
{
    LHServiceMonitor& monitor = LHServiceMonitor::shared();
    // Every call returns the same instance.
    EXPECT_EQ(&monitor, &LHServiceMonitor::shared());
    const QList<LHService*> services = monitor.services();
    ASSERT_EQ(services.size(), 2);
    EXPECT_EQ(services[0]->key(), QStringLiteral("apache"));
    EXPECT_EQ(services[1]->key(), QStringLiteral("mysql"));
}

struct AggregateCase {
    const char* name;
    // apache and mysql are raw values passed to setState. The three flags are the expected
    // summaries.
    qint64 apache;
    qint64 mysql;
    bool anyRunning;
    bool allRunning;
    bool anyBusy;
};

class LHServiceMonitorAggregateTest : public LHServiceMonitorTest,
                                      public ::testing::WithParamInterface<AggregateCase> {};

TEST_P(LHServiceMonitorAggregateTest, SummarisesTheStates)
{
    const AggregateCase& c = GetParam();
    auto monitor = makeMonitor();
    monitor->services()[0]->setState(c.apache);
    monitor->services()[1]->setState(c.mysql);
    EXPECT_EQ(monitor->anyRunning(), c.anyRunning);
    EXPECT_EQ(monitor->allRunning(), c.allRunning);
    EXPECT_EQ(monitor->anyBusy(), c.anyBusy);
}

// BothBusy shows that busy services count neither as running nor as all running.
// ApacheBusyMySQLRunning shows that one busy service sets anyBusy and clears allRunning while
// anyRunning stays true.
INSTANTIATE_TEST_SUITE_P(States, LHServiceMonitorAggregateTest,
                         ::testing::Values(AggregateCase{"BothStopped", 0, 0, false, false, false},
                                           AggregateCase{"BothRunning", 1, 1, true, true, false},
                                           AggregateCase{"OneRunning", 0, 1, true, false, false},
                                           AggregateCase{"ApacheBusyMySQLRunning", 2, 1, true, false, true},
                                           AggregateCase{"BothBusy", 2, 2, false, false, true}),
                         LHCaseName());

}  // namespace
