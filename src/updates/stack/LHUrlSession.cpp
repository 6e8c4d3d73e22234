/*
 * Runs network work on one dedicated QThread. A context object moved to that thread receives
 * queued closures from async, and sync blocks the caller on a semaphore until its closure has run
 * there. get, called on that thread, lazily creates a QNetworkAccessManager parented to the
 * context and builds each request with fixed headers and attributes. Extra certificate authorities
 * sit in a process-wide list guarded by a mutex, and each request copies them into its SSL
 * configuration when the list is not empty.
 */
#include "updates/stack/LHUrlSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <mutex>
#include <semaphore>

namespace {

// Guards extraCertificates, which a test thread may set while session threads read it in get.
std::mutex g_caMutex;
QList<QSslCertificate>& extraCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

}  // namespace

LHUrlSession::LHUrlSession(const QString& threadName, QByteArray userAgent, int idleTimeoutMs)
    : m_userAgent(std::move(userAgent))
    , m_idleTimeoutMs(idleTimeoutMs)
{
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    // What lives on the thread is deleted there when the thread ends.
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.setObjectName(threadName);
    m_thread.start();
}

LHUrlSession::~LHUrlSession()
{
    m_thread.quit();
    // wait blocks until the thread has ended, so nothing runs on it once the QThread member is
    // destroyed.
    m_thread.wait();
}

void LHUrlSession::async(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

void LHUrlSession::sync(const std::function<void()>& fn)
{
    // On the session thread the closure runs directly. Queueing it and waiting would block this
    // thread before its event loop could ever run the closure.
    if (isCurrent()) {
        fn();
        return;
    }
    std::binary_semaphore done(0);
    // Capturing fn and done by reference holds only because this frame waits on acquire until the
    // closure has released.
    async([&fn, &done] {
        fn();
        done.release();
    });
    done.acquire();
}

bool LHUrlSession::isCurrent() const
{
    return QThread::currentThread() == &m_thread;
}

void LHUrlSession::renew()
{
    // The next get builds a new manager. Deleting a null pointer does nothing, so calling this
    // twice is harmless.
    delete m_manager;
    m_manager = nullptr;
}

QNetworkReply* LHUrlSession::get(const QUrl& url)
{
    if (!m_manager) {
        // A child of the context, so that it is deleted on this thread at the end.
        m_manager = new QNetworkAccessManager(m_context);
        m_manager->setAutoDeleteReplies(false);
        m_manager->setCookieJar(nullptr);
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(m_idleTimeoutMs);
    QList<QSslCertificate> extra;
    {
        std::lock_guard lock(g_caMutex);
        // The list is copied under the lock, so the lock is not held while the request and its SSL
        // configuration are built.
        extra = extraCertificates();
    }
    // With no extra authorities, the request keeps its default SSL configuration.
    if (!extra.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extra);
        request.setSslConfiguration(ssl);
    }
    return m_manager->get(request);
}

void LHUrlSession::setExtraCaCertificatesForTesting(const QList<QSslCertificate>& certificates)
{
    std::lock_guard lock(g_caMutex);
    extraCertificates() = certificates;
}
