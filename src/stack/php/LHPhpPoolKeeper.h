#pragma once

#include "platform/LHDispatch.h"
#include "stack/php/LHPhpVersion.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class LHVirtualHost;

// Keeps the php-fpm pools that enabled virtual hosts need running while Apache runs: each time
// Apache has become running, and when the installations change or the application asks, it reads
// the virtual-host file, starts the missing pools and keeps one problem and one notice text per
// short version. It never stops a pool.
class LHPhpPoolKeeper : public QObject {
public:
    enum ReadResult { ReadOK = 0, ReadMissing = 1, ReadChanging = 2 };

    // What a check calls; empty slots use the real installations, pools, monitor and message channel.
    struct Operations {
        std::function<LHPhpVersionList()> available;
        std::function<QString()> signature;
        std::function<int(const LHPhpVersionPtr&)> holder;
        std::function<std::optional<QString>(const LHPhpVersionPtr&)> start;
        std::function<bool(const LHPhpVersionPtr&)> isRunning;
        std::function<std::optional<qint64>()> apacheState;  // nullopt: no Apache service known
        std::function<void(const QString& text, bool isError, bool isWarning)> postBackgroundMessage;
        QString vhostsPath;  // empty: the stack's etc/extra/httpd-vhosts.conf
    };

    static LHPhpPoolKeeper& shared();
    // The message channel of keepers that name none of their own: the command object fills it when
    // it is made. Until then their messages go nowhere.
    using MessageChannel = std::function<void(const QString& text, bool isError, bool isWarning)>;
    static void setMessageChannel(MessageChannel channel);
    explicit LHPhpPoolKeeper(Operations operations = {});
    ~LHPhpPoolKeeper() override;

    // Main thread.
    void start();
    void servicesDidChange();
    void apacheStateDidChange(qint64 state);
    void versionsDidChange();
    void recheck();
    void requestRun();

    // Any thread.
    int readVhosts(QString* text) const;
    std::optional<QString> problemForShortVersion(const QString& shortVersion) const;
    std::optional<QString> noticeForShortVersion(const QString& shortVersion) const;
    void clearProblemForShortVersion(const QString& shortVersion);

    // The check itself, on the keeper's queue.
    void runForEpoch(quint64 epoch);

    static QSet<QString> socketsWantedByHosts(const QList<LHVirtualHost>& hosts);
    static LHPhpVersionList versionsForSockets(const QSet<QString>& sockets, const LHPhpVersionList& available);

    qint64 lastApache() const { return m_lastApache; }
    quint64 epoch() const { return m_epoch; }
    LHSerialQueue& queue() { return m_queue; }

private:
    Operations m_ops;
    bool m_started = false;
    qint64 m_lastApache = -1;          // main thread
    quint64 m_epoch = 0;               // main thread
    std::optional<QString> m_lastRunKey;  // keeper's queue
    mutable std::mutex m_mutex;        // the three maps
    QMap<QString, QString> m_problems;
    QMap<QString, QString> m_notices;
    QMap<QString, quint64> m_clears;
    // Last: joined first, so no check outlives the state above.
    LHSerialQueue m_queue{QStringLiteral("com.tramelda.norba.phppools")};
};
