/*
 * Routes work to the main thread through queued calls on the application object, to a shared
 * QThreadPool built on first use, or to LHSerialQueue, whose one thread drains a mutex-guarded
 * deque in order. after() first hops to the main thread and only there arms its single-shot timer.
 * sync() blocks on a promise that the queued block fulfils.
 */
#include "platform/LHDispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <pthread.h>

#include <future>

namespace {

QThreadPool& pool()
{
    // Built once on first use and never deleted; idle threads exit after 30 s.
    static QThreadPool* p = [] {
        auto* tp = new QThreadPool;
        tp->setMaxThreadCount(64);
        tp->setExpiryTimeout(30000);
        return tp;
    }();
    return *p;
}

}  // namespace

namespace LHDispatch {

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void main(Block fn)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void after(double seconds, QObject* context, Block fn)
{
    QPointer<QObject> guard(context);
    // Kept apart from the guard so that a null context (run anyway) differs from a context
    // destroyed before the hop (skip).
    const bool hasContext = context != nullptr;
    // Rounds to the nearest millisecond: 1.25 s gives 1250 and 0.0004 s gives 0; zero or a
    // negative value fires at once.
    const int ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0 + 0.5);
    main([guard, hasContext, ms, fn = std::move(fn)]() mutable {
        QObject* receiver = hasContext ? guard.data() : QCoreApplication::instance();
        if (!receiver)
            return;
        QTimer::singleShot(ms, receiver, std::move(fn));
    });
}

void global(Block fn)
{
    pool().start(std::move(fn));
}

bool waitForGlobalIdle(int milliseconds)
{
    return pool().waitForDone(milliseconds);
}

}  // namespace LHDispatch

LHSerialQueue::LHSerialQueue(QString name)
    : m_name(std::move(name))
{
    m_thread = std::thread([this] { loop(); });
    // Thread names are limited to 15 bytes: keep the end, which tells queues apart.
    QByteArray shortName = m_name.toUtf8().right(15);
    pthread_setname_np(m_thread.native_handle(), shortName.constData());
}

// Tasks already queued still run, because loop returns only once the deque is empty.
LHSerialQueue::~LHSerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void LHSerialQueue::async(LHDispatch::Block fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(fn));
    }
    m_cv.notify_one();
}

void LHSerialQueue::sync(const LHDispatch::Block& fn)
{
    // Running inline on the queue's own thread avoids waiting on a task queued behind the caller
    // itself.
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    async([&] {
        fn();
        done.set_value();
    });
    future.wait();
}

bool LHSerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void LHSerialQueue::loop()
{
    for (;;) {
        LHDispatch::Block task;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}
