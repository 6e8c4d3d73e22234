#pragma once

#include "platform/LHDispatch.h"
#include "stack/apache/LHVirtualHost.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class LHFolderWatcher;
struct LHProjectFacts;

// What the projects part of the main window shows: the stack's virtual hosts, the folders of the
// projects root that no active host serves, and the display signature of both. The list reads them
// on its own serial queue and hands only the newest answer, and only when its signature differs
// from what is shown, to its applier (the section's rebuild). While wanted it watches the projects
// root, so a folder made elsewhere shows up without a reload. Main thread only, except the reads.
class LHProjectsList : public QObject {
public:
    struct Snapshot {
        QList<LHVirtualHost> hosts;
        QStringList folders;
        QString root;
        QString signature;
    };
    using Applier = std::function<void(const Snapshot&)>;
    // Reads the hosts (blocking): the virtual-host file, a probe per active host, git facts.
    using HostsLoader = std::function<QList<LHVirtualHost>()>;

    static constexpr double kWatchDelay = 0.3;

    explicit LHProjectsList(QObject* parent = nullptr);
    ~LHProjectsList() override;

    void setApplier(Applier applier) { m_applier = std::move(applier); }
    // Tests: hosts from elsewhere; empty restores the stack's own file.
    void setHostsLoader(HostsLoader loader) { m_hostsLoader = std::move(loader); }

    // Blocks the calling thread.
    QList<LHVirtualHost> loadHosts() const;
    // Reads hosts, folders and signature for a projects root (any thread).
    Snapshot read(const QString& root) const;

    // Synchronous read and rebuild, whatever is shown; an answer still under way is dropped.
    void reloadNow();
    // Asynchronous read; rebuilds only for the newest request and only when the signature changed.
    void setNeedsCheck();
    // Rebuilds through the applier and records the signature as shown.
    void apply(const Snapshot& snapshot);

    bool wantsWatching() const { return m_wantsWatching; }
    void setWatching(bool watching);
    void updateWatcher();
    bool isWatching() const;
    LHFolderWatcher* watcher() const { return m_watcher.get(); }

    const QString& shownSignature() const { return m_shownSignature; }
    quint64 generation() const { return m_generation; }
    LHSerialQueue& queue() { return *m_queue; }

    // The PHP label of a host: its installation's name, with the pool keeper's problem ("%@ ! %@")
    // and notice ("%@ i %@") for a version other than the built-in one; null without an installation.
    static QString phpLabelForHost(const LHVirtualHost& host);
    static QString phpLabelForHost(const LHVirtualHost& host, const LHProjectFacts& facts);
    static QString displaySignatureForHosts(const QList<LHVirtualHost>& hosts, const QStringList& folders);
    static QString summaryForHosts(const QList<LHVirtualHost>& hosts);

private:
    static Snapshot readWith(const HostsLoader& loader, const QString& root);

    Applier m_applier;
    HostsLoader m_hostsLoader;
    QString m_shownSignature;
    quint64 m_generation = 0;
    bool m_wantsWatching = false;
    std::unique_ptr<LHFolderWatcher> m_watcher;
    // Last: destroyed first, so a read under way ends before the rest goes (its answer then
    // finds the list gone).
    std::unique_ptr<LHSerialQueue> m_queue;
};
