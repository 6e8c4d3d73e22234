#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

// One running NORBA per user: a second start asks the first to show its main window and leaves.
class LHSingleInstance : public QObject {
public:
    // The server name for the current user.
    static QString defaultName();

    explicit LHSingleInstance(QString name = defaultName());
    ~LHSingleInstance() override;

    // True when an instance already runs: it was asked to show itself and this one should exit.
    bool askRunningInstance();
    // Starts answering later starts; `activate` runs on the main thread for each of them.
    bool listen(std::function<void()> activate);

private:
    QString m_name;
    QLocalServer* m_server = nullptr;
};
