#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QThread>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// An HTTPS client on a worker thread of its own (the network needs an event loop, and a slow
// server must never stall the interface). Every request it makes: GET, redirects not followed,
// "Accept-Encoding: identity" (nothing is decompressed, so byte caps count what the server sent),
// its User-Agent, no cookies sent or stored, no cache, and an idle time-out between packets.
class LHUrlSession {
public:
    LHUrlSession(const QString& threadName, QByteArray userAgent, int idleTimeoutMs);
    ~LHUrlSession();
    LHUrlSession(const LHUrlSession&) = delete;
    LHUrlSession& operator=(const LHUrlSession&) = delete;

    // Runs fn on the session's thread, in order.
    void async(std::function<void()> fn);
    // Runs fn on the session's thread and waits (never from that thread).
    void sync(const std::function<void()>& fn);
    bool isCurrent() const;
    // An object living on the session's thread: the context for timers and connections there.
    QObject* context() const { return m_context; }

    // Session thread only. The reply belongs to the caller (deleteLater when done).
    QNetworkReply* get(const QUrl& url);
    // Session thread only: the next request starts with fresh connections.
    void renew();

    void setIdleTimeoutMs(int ms) { m_idleTimeoutMs = ms; }

    // Tests only: certificate authorities trusted besides the system's, for a server of the tests.
    // A release build never calls this; no environment variable or file reaches it.
    static void setExtraCaCertificatesForTesting(const QList<QSslCertificate>& certificates);

private:
    QThread m_thread;
    QObject* m_context = nullptr;
    QNetworkAccessManager* m_manager = nullptr;
    QByteArray m_userAgent;
    int m_idleTimeoutMs;
};
