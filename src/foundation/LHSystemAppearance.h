#pragma once

#include <QDBusVariant>
#include <QObject>

#include <mutex>
#include <optional>

// The desktop's light or dark preference, read from the XDG desktop portal's
// org.freedesktop.appearance color-scheme setting. Without a portal, or when the desktop states no
// preference, the answer is dark (the program's own default look).
class LHSystemAppearance : public QObject {
    Q_OBJECT
public:
    static LHSystemAppearance& shared();

    // Read once (on first use, blocking briefly on the session bus), then kept current by the
    // portal's SettingChanged signal.
    bool prefersDark();

    // Tests: answer this value from now on (and emit schemeChanged); nullopt reads the portal again.
    void setPrefersDarkForTesting(std::optional<bool> dark);

    // The portal's color-scheme value to an answer: 1 dark, 2 light, anything else (0 "no
    // preference", missing) dark.
    static bool schemeValueIsDark(std::optional<uint> value);

Q_SIGNALS:
    void schemeChanged();

private Q_SLOTS:
    void portalSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    LHSystemAppearance();
    void readPortalLocked();
    void watchPortal();
    void store(bool dark);

    std::mutex m_mutex;
    bool m_known = false;
    bool m_dark = true;
    bool m_testing = false;
    bool m_watching = false;
};
