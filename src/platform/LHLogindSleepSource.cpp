/*
 * Listens for logind's PrepareForSleep signal on the system bus and holds a delay inhibitor while
 * awake, so logind waits for the descriptor to close before suspending. Before sleep it announces
 * and then lets go; after waking it takes a new inhibitor and then announces.
 */
#include "platform/LHLogindSleepSource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kDBusTimeoutMs = 2000;

}  // namespace

LHLogindSleepSource::LHLogindSleepSource()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface())
        return;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kService);
    // Without logind on the bus the source stays unavailable and takes no inhibitor.
    if (!registered.isValid() || !registered.value())
        return;
    // QtDBus connects by slot name only.
    m_available = bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                              SLOT(prepareForSleep(bool)));
    if (m_available)
        takeInhibitor();
}

void LHLogindSleepSource::takeInhibitor()
{
    // A descriptor already held is kept, so no second one is requested.
    if (m_inhibitor.isValid())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("NORBA") << QStringLiteral("Saving the time sheet")
         << QStringLiteral("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = QDBusConnection::systemBus().call(call, QDBus::Block, kDBusTimeoutMs);
    if (reply.isValid())
        m_inhibitor = reply.value();
}

void LHLogindSleepSource::releaseInhibitor()
{
    // Closing our copy of the descriptor ends the delay.
    m_inhibitor = QDBusUnixFileDescriptor();
}

void LHLogindSleepSource::prepareForSleep(bool sleeping)
{
    if (sleeping) {
        // Announcing before releasing lets listeners finish their work while logind still waits.
        announceWillSleep();
        releaseInhibitor();
    } else {
        // A failed Inhibit call leaves no inhibitor until the next wake.
        takeInhibitor();
        announceDidWake();
    }
}

std::unique_ptr<LHSleepSource> LHSleepSource::system()
{
    return std::make_unique<LHLogindSleepSource>();
}
