#pragma once

#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "testmain/LHCommandObjectScope.h"
#include "updates/stack/LHUpdateRestore.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

// An empty stack in a temporary folder with a monitor over its two services that never polls: the
// tests set the services' facts by hand. The interrupted-update guard reads this stack's journal.
class LHServiceTestStack {
    QTemporaryDir m_dir;  // first: made before the monitor, removed after it

public:
    LHServiceTestStack()
    {
        LHPaths::setRootCandidatesForTesting({m_dir.path()});
        monitor = LHQuietMonitor();
        LHUpdateRestore::shared().resetForTesting();
    }
    ~LHServiceTestStack()
    {
        setInterrupted(false);
        LHPaths::setRootCandidatesForTesting({});
        LHUpdateRestore::shared().resetForTesting();
    }

    LHService& apache() const { return *monitor->serviceForKey(QStringLiteral("apache")); }
    LHService& mysql() const { return *monitor->serviceForKey(QStringLiteral("mysql")); }

    // Creates or removes the update engine's journal folder and lets the guard read it again (which
    // posts the services notification when the state changed).
    void setInterrupted(bool interrupted)
    {
        const QString journal = LHPaths::updateJournalPath();
        if (interrupted)
            QDir().mkpath(journal);
        else
            QDir(journal).removeRecursively();
        LHUpdateRestore::shared().recheck();
    }

    static void setState(LHService& service, qint64 state)
    {
        service.setConfiguredPorts({8080, 8443});
        service.setListeningPorts(state == LHService::Running ? LHPortList{8080, 8443} : LHPortList{});
        service.setPid(state == LHService::Running ? 4242 : 0);
        service.setState(state);
    }

    QString root() const { return m_dir.path(); }

    std::unique_ptr<LHServiceMonitor> monitor;
};
