#include "foundation/LHServiceMonitor.h"

#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// A Qt timer on the main thread. Qt timers also fire while menus and modal dialogs run their own
// event loops, so polling goes on under them.
class QtPollTimer final : public LHPollTimer {
public:
    QtPollTimer(double seconds, std::function<void()> fire)
        : m_seconds(seconds)
    {
        m_timer.setSingleShot(false);
        m_timer.setInterval(static_cast<int>(std::lround(seconds * 1000.0)));
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fire));
        m_timer.start();
    }
    double interval() const override { return m_seconds; }

private:
    double m_seconds;
    QTimer m_timer;
};

}  // namespace

std::unique_ptr<LHPollTimer> LHMakeQtPollTimer(double seconds, std::function<void()> fire)
{
    return std::make_unique<QtPollTimer>(seconds, std::move(fire));
}

LHServiceMonitor& LHServiceMonitor::shared()
{
    // Lives until the process ends: nothing stops polling.
    static LHServiceMonitor* monitor = new LHServiceMonitor(LHService::allServices());
    return *monitor;
}

LHServiceMonitor::LHServiceMonitor(std::vector<std::unique_ptr<LHService>> services, LHPollTimerFactory timerFactory)
    : m_services(std::move(services))
    , m_timerFactory(timerFactory ? std::move(timerFactory) : LHPollTimerFactory(LHMakeQtPollTimer))
    , m_queue(QStringLiteral("it.tramelda.norba-manager.monitor"))
{
}

LHServiceMonitor::~LHServiceMonitor() = default;

void LHServiceMonitor::start()
{
    refreshNow();
    rescheduleTimer();
}

void LHServiceMonitor::setFastPolling(bool fast)
{
    const double wanted = fast ? kFastInterval : kNormalInterval;
    if (wanted == m_interval)
        return;  // the running timer keeps its phase
    m_interval = wanted;
    rescheduleTimer();
}

void LHServiceMonitor::rescheduleTimer()
{
    m_timer.reset();
    m_timer = m_timerFactory(m_interval, [this] { refreshNow(); });
}

void LHServiceMonitor::refreshNow()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    QPointer<LHServiceMonitor> self(this);
    const QList<LHService*> targets = services();
    m_queue.async([self, targets] {
        // Each service queues its facts on the main thread in order; the completion step comes
        // after them, so observers of the notification see the whole refresh.
        for (LHService* service : targets)
            service->refresh();
        LHDispatch::main([self] {
            if (!self)
                return;
            self->m_refreshing = false;
            LHNotificationCenter::shared().post(LHServicesDidChangeNotification, self.data());
        });
    });
}

LHService* LHServiceMonitor::serviceForKey(const QString& key) const
{
    for (const auto& service : m_services) {
        if (service->key() == key)
            return service.get();
    }
    return nullptr;
}

bool LHServiceMonitor::anyRunning() const
{
    return std::any_of(m_services.begin(), m_services.end(),
                       [](const auto& s) { return s->state() == LHService::Running; });
}

bool LHServiceMonitor::allRunning() const
{
    return std::all_of(m_services.begin(), m_services.end(),
                       [](const auto& s) { return s->state() == LHService::Running; });
}

bool LHServiceMonitor::anyBusy() const
{
    return std::any_of(m_services.begin(), m_services.end(),
                       [](const auto& s) { return s->state() == LHService::Busy; });
}

QList<LHService*> LHServiceMonitor::services() const
{
    QList<LHService*> list;
    for (const auto& service : m_services)
        list.append(service.get());
    return list;
}
