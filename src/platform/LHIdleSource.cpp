/*
 * Reports desktop idle time by asking GNOME's idle monitor and then the freedesktop screen saver
 * over the session bus, then the XScreenSaver extension when built with it. Each probe gives no
 * value on any failure, so the next one is tried, and 0 comes back when all fail.
 */
#include "platform/LHIdleSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>

#ifdef NORBA_HAVE_XSS
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace {

// The idle check runs on the main thread: a desktop service that does not answer must not hold it.
constexpr int kDBusTimeoutMs = 500;

std::optional<double> askDBus(const QString& service, const QString& path, const QString& interface,
                              const QString& method, double toSeconds)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kDBusTimeoutMs);
    // A missing bus, an error or timeout reply, an empty reply or a non-integer first argument all
    // give no value; otherwise the count is scaled, so 90000 ms times 0.001 gives 90 s.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    const qulonglong value = reply.arguments().constFirst().toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<double>(value) * toSeconds;
}

#ifdef NORBA_HAVE_XSS
std::optional<double> askXScreenSaver()
{
    // Only the X11 platform has this extension; other platforms skip the probe.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    // Our own connection, opened once: the extension query is cheap, opening a display is not.
    static Display* display = XOpenDisplay(nullptr);
    // The static is initialised once, so a failed open is not retried and every later call returns
    // here.
    if (!display)
        return std::nullopt;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase))
        return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return std::nullopt;
    std::optional<double> seconds;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        seconds = static_cast<double>(info->idle) / 1000.0;
    // Freed on both paths, whether or not the query succeeded.
    XFree(info);
    return seconds;
}
#endif

class DesktopIdleSource final : public LHIdleSource {
public:
    double idleSeconds() override
    {
        if (auto s = askDBus(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                             QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                             QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"), 0.001))
            return *s;
        // Milliseconds, as the desktop that offers it answers (the name notwithstanding).
        if (auto s = askDBus(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                             QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetSessionIdleTime"), 0.001))
            return *s;
#ifdef NORBA_HAVE_XSS
        if (auto s = askXScreenSaver())
            return *s;
#endif
        return 0;
    }
};

}  // namespace

std::unique_ptr<LHIdleSource> LHIdleSource::system()
{
    return std::make_unique<DesktopIdleSource>();
}
