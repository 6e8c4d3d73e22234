#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class LHUrlSession;

// The process-wide check for something newer: the unsigned version file at the update server's
// root (the newest application) and the signed update feed (the chain of stack updates from the
// installed stack version). A stack chain takes precedence. Results are announced with
// LHUpdateCheckDidFinishNotification on the main thread. Public operations: main thread.
class LHUpdateCheck : public QObject {
public:
    static LHUpdateCheck& shared();
    LHUpdateCheck();
    ~LHUpdateCheck() override;

    // 1 when a is newer than b, -1 when older, 0 when equal: field by field at ".", each field's
    // leading integer (0 when none, a missing field 0). A null text counts as empty. Never fails.
    static int compareVersion(const QString& a, const QString& b);

    // The "UpdateCheckEnabled" default; true when absent.
    bool automatic() const;
    // Stores the choice; on: the daily timer (no check now); off: no timer, the result is
    // forgotten and the notification says "checked" false.
    void setAutomatic(bool on);
    // When the latest check completed ("UpdateCheckLast").
    std::optional<QDateTime> lastCheck() const;

    // At launch: when automatic checks are on, 20 s later a check if none completed in the last
    // day, then one every day. Automatic checks are skipped while an update operation runs.
    void start();
    void checkNow();

    // A capped fetch on the check's session; `done` runs on the session's thread, or at once on
    // the caller's thread with nullopt when the address is not a usable URL.
    void fetchURL(const QUrl& url, quint64 maxBytes, std::function<void(const std::optional<QByteArray>&)> done);

    bool operationInProgress() const { return m_operationInProgress; }
    void setOperationInProgress(bool busy) { m_operationInProgress = busy; }
    bool manual() const { return m_manual; }
    bool failed() const { return m_failed; }
    const QString& availableVersion() const { return m_availableVersion; }
    const QString& downloadURL() const { return m_downloadURL; }
    const std::optional<QVariantList>& availableChain() const { return m_availableChain; }
    const std::optional<QVariantList>& lastChain() const { return m_lastChain; }

    // Tests: the delay after start and the period of automatic checks, and the application version.
    void setTimingForTesting(double firstDelaySeconds, double periodSeconds);
    void setApplicationVersionForTesting(const QString& version) { m_applicationVersion = version; }
    bool timerActiveForTesting() const { return m_timer && m_timer->isActive(); }

private:
    void scheduleTimer();
    void checkAnnouncing(bool manual);
    void fetchChain(std::function<void(const std::optional<QVariantList>&)> done);
    void finishCheck(const QString& version, const QString& url, bool versionFailed,
                     const std::optional<QVariantList>& chain);
    void postResultChecked(bool checked);

    bool m_operationInProgress = false;
    bool m_manual = false;
    bool m_failed = false;
    QString m_availableVersion;
    QString m_downloadURL;
    std::optional<QVariantList> m_availableChain;
    std::optional<QVariantList> m_lastChain;
    QPointer<QTimer> m_timer;
    std::unique_ptr<LHUrlSession> m_session;
    double m_firstDelay = 20.0;
    double m_period = 86400.0;
    QString m_applicationVersion;
};

extern const QString LHUpdateCheckEnabledKey;  // "UpdateCheckEnabled"
extern const QString LHUpdateCheckLastKey;     // "UpdateCheckLast"
