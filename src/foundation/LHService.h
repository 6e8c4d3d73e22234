#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using LHPortList = QList<quint16>;

// One managed server of the stack (Apache or MySQL): whether its program runs, which ports its
// configuration names and which of those have a listener. A refresh runs on the service monitor's
// queue; its facts are written on the main thread, where every reader reads them.
class LHService : public QObject {
public:
    enum State : qint64 { Stopped = 0, Running = 1, Busy = 2 };

    LHService(QString key, QString name, QString matchPattern, QString startAction, QString stopAction,
              QString reloadAction);

    // The two services of the stack, Apache first, with their programs under the stack root.
    static std::vector<std::unique_ptr<LHService>> allServices();

    // True when something accepts connections on 127.0.0.1:port within the timeout.
    static bool portIsListening(int port, double timeoutSeconds);
    // The same on a numeric IPv4 or IPv6 address; an empty address answers false without a socket.
    static bool portIsListeningOnAddress(int port, const QString& address, double timeoutSeconds);

    // Probes the process, then the ports. Runs off the main thread; publishes on it.
    void refresh();
    void refreshProcess();
    void refreshPorts();
    // The ports the stack's configuration names for this service, defaults included.
    LHPortList readConfiguredPorts() const;

    // "80, 443" for a row: listening ports while running (when any), else the configured ones.
    QString portsDescription() const;
    // The row's tooltip with every port of the same list.
    QString allPortsDescription() const;
    // The service's own colour in the current theme: the accent for Apache, cyan for MySQL, violet
    // for any other.
    QColor tint() const;

    QString key() const;
    void setKey(const QString& key);
    QString name() const;
    void setName(const QString& name);
    QString matchPattern() const;
    void setMatchPattern(const QString& matchPattern);
    QString startAction() const;
    void setStartAction(const QString& action);
    QString stopAction() const;
    void setStopAction(const QString& action);
    QString reloadAction() const;
    void setReloadAction(const QString& action);

    // Main thread only. Only the command object calls setState (Busy around a control-script
    // command, Stopped when it ended); a refresh never moves a service out of Busy.
    qint64 state() const { return m_state; }
    void setState(qint64 state) { m_state = state; }
    qint32 pid() const { return m_pid; }
    void setPid(qint32 pid) { m_pid = pid; }
    LHPortList configuredPorts() const { return m_configuredPorts; }
    void setConfiguredPorts(const LHPortList& ports);
    LHPortList listeningPorts() const { return m_listeningPorts; }
    void setListeningPorts(const LHPortList& ports) { m_listeningPorts = ports; }

private:
    // Runs fn on the main thread: at once when already there, else queued after earlier steps.
    void publish(std::function<void(LHService&)> fn);
    LHPortList shownPorts() const;

    // Identity fields: read by the refresh on the monitor's queue, so guarded.
    mutable std::mutex m_identityMutex;
    QString m_key;
    QString m_name;
    QString m_matchPattern;
    QString m_startAction;
    QString m_stopAction;
    QString m_reloadAction;

    // Facts: main thread only.
    qint64 m_state = Stopped;
    qint32 m_pid = 0;
    LHPortList m_configuredPorts;
    LHPortList m_listeningPorts;

    // The refresh's own copy of the configured ports, read once per run (never held while probing).
    std::mutex m_portsMutex;
    LHPortList m_portsForRefresh;
};
