#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Where work runs: the main (GUI) thread, the large pool for blocking work, and named serial queues.
namespace LHDispatch {

using Block = std::function<void()>;

// Queues fn on the main thread (runs after the current event has been handled).
void main(Block fn);

// Runs fn on the main thread after `seconds`, unless `context` was destroyed meanwhile.
// A null context means "always run".
void after(double seconds, QObject* context, Block fn);

// Runs fn on the shared pool for blocking work (password dialogs, tools, file reads).
// The pool is our own and large: one slow task must never starve the others.
void global(Block fn);

// Runs fn on the pool and waits for every task queued so far to finish (tests).
bool waitForGlobalIdle(int milliseconds);

bool isMainThread();

}  // namespace LHDispatch

// One worker thread that runs its tasks in order.
class LHSerialQueue {
public:
    explicit LHSerialQueue(QString name);
    ~LHSerialQueue();
    LHSerialQueue(const LHSerialQueue&) = delete;
    LHSerialQueue& operator=(const LHSerialQueue&) = delete;

    const QString& name() const { return m_name; }
    void async(LHDispatch::Block fn);
    // Runs fn on the queue and waits for it.
    void sync(const LHDispatch::Block& fn);
    bool isCurrent() const;

private:
    void loop();

    QString m_name;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<LHDispatch::Block> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};
