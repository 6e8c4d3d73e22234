#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QSocketNotifier;

// Calls a handler shortly after the entries of one folder change: something added, removed or
// moved directly inside it, or the folder itself deleted, moved or unmounted. A burst of events
// becomes one call, `delay` seconds after its first event. It never re-arms itself: once the folder
// went away the watch ends (the handler still runs once) and the owner makes a new watcher.
// Uses inotify on the one folder, read on the main thread; it does not follow a renamed folder.
// Main thread only; the handler runs on the main thread.
class LHFolderWatcher : public QObject {
public:
    LHFolderWatcher(const QString& path, double delay, std::function<void()> handler, QObject* parent = nullptr);
    ~LHFolderWatcher() override;

    const QString& path() const { return m_path; }
    double delay() const { return m_delay; }
    bool isWatching() const { return m_fd >= 0; }
    bool firePending() const { return m_firePending; }

    // True when the folder is being watched afterwards (also when it already was).
    bool start();
    // Ends the watch; harmless when not watching.
    void stop();
    // Schedules one handler call unless one is pending.
    void scheduleFire();

private:
    void readEvents();

    QString m_path;
    double m_delay;
    std::function<void()> m_handler;
    int m_fd = -1;
    QPointer<QSocketNotifier> m_notifier;
    bool m_firePending = false;
};
