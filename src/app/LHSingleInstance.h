#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

// One running NORBA per user. The instance is whoever holds an exclusive lock on a file of the
// user's runtime folder, taken before anything else and held for the process's life (the kernel
// drops it with the process, so a crashed instance leaves nothing to clean up). The local socket
// only carries a later start's request to show the main window.
class LHSingleInstance : public QObject {
public:
    // The server name for the current user.
    static QString defaultName();
    // The lock file: in $XDG_RUNTIME_DIR, else in NORBA's state folder.
    static QString defaultLockPath();

    explicit LHSingleInstance(QString name = defaultName(), QString lockPath = defaultLockPath());
    ~LHSingleInstance() override;

    enum class Claim {
        Instance,    // this process holds the lock: it is the instance
        HandedOver,  // another instance holds it and confirmed the show request: this one exits
        NoAnswer,    // another instance holds it but did not answer within the time given
    };
    // Takes the lock without waiting; needs no application object.
    bool tryLock();
    // Takes the lock or, while another process holds it, hands that process the show request. The
    // holder may still be starting, so its server is asked again until `waitMs` runs out; should the
    // holder end meanwhile, this process takes the lock and becomes the instance. When the lock
    // file cannot be used at all, the socket alone decides, as the only thing left to go by.
    Claim claim(int waitMs = 30000);
    // Starts answering later starts; `activate` runs on the main thread for each of them. Only the
    // lock holder listens, so a socket file found in the way was left by an instance that ended.
    bool listen(std::function<void()> activate);

private:
    bool askRunningInstance();

    QString m_name;
    QString m_lockPath;
    int m_lock = -1;
    bool m_lockUnusable = false;
    QLocalServer* m_server = nullptr;
};
