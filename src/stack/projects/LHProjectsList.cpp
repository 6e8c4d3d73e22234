/*
 * Keeps the projects section in step with the stack. A read gathers the hosts, from the injected
 * loader or else LHVirtualHost::allHosts(), then the root's folders as foldersWithoutPortIn
 * filters them against those hosts, then a signature of both. reloadNow reads on the calling
 * thread and applies at once. setNeedsCheck reads on the serial queue and posts the answer back
 * through LHDispatch::main, where a generation counter drops all but the newest answer and an
 * unchanged signature skips the rebuild. While watching is wanted, a folder watcher on the
 * projects root calls setNeedsCheck when the root changes.
 */
#include "stack/projects/LHProjectsList.h"

#include "foundation/LHPaths.h"
#include "platform/LHStrings.h"
#include "stack/projects/LHFolderWatcher.h"
#include "stack/projects/LHProjectFacts.h"

LHProjectsList::LHProjectsList(QObject* parent)
    : QObject(parent)
    , m_queue(std::make_unique<LHSerialQueue>(QStringLiteral("com.tramelda.norba.projects")))
{
}

LHProjectsList::~LHProjectsList()
{
    // The watcher is reset in the body, before any member is destroyed. Its callback reaches
    // setNeedsCheck through a QPointer, and that pointer stays set until the QObject base
    // destructor runs.
    m_watcher.reset();
}

QList<LHVirtualHost> LHProjectsList::loadHosts() const
{
    // An empty loader falls back to the stack's own hosts; this is the same rule readWith applies.
    return m_hostsLoader ? m_hostsLoader() : LHVirtualHost::allHosts();
}

LHProjectsList::Snapshot LHProjectsList::read(const QString& root) const
{
    return readWith(m_hostsLoader, root);
}

LHProjectsList::Snapshot LHProjectsList::readWith(const HostsLoader& loader, const QString& root)
{
    Snapshot snapshot;
    snapshot.root = root;
    // The loader is a parameter rather than the member, so a queued read can use its own copy.
    snapshot.hosts = loader ? loader() : LHVirtualHost::allHosts();
    snapshot.folders = LHVirtualHost::foldersWithoutPortIn(root, snapshot.hosts);
    // setNeedsCheck compares this signature with the one last shown to decide whether a rebuild is
    // needed.
    snapshot.signature = displaySignatureForHosts(snapshot.hosts, snapshot.folders);
    return snapshot;
}

void LHProjectsList::reloadNow()
{
    // Bumping the generation makes any answer still on the queue fail its check in setNeedsCheck,
    // so a stale answer cannot overwrite this one.
    ++m_generation;
    // Applied whatever the signature, so the rebuild happens even when nothing changed.
    apply(read(LHPaths::projectsRoot()));
}

void LHProjectsList::setNeedsCheck()
{
    // Rechecking the watcher here gives each check a new chance to start one, for instance when
    // the root did not exist before or has moved.
    updateWatcher();
    // Each request takes its own number. If two checks take 5 and 6 and the answer for 5 arrives
    // last, it sees 6 and is dropped.
    const quint64 generation = ++m_generation;
    const QString root = LHPaths::projectsRoot();
    // The posted block may run after the list is destroyed; the QPointer is then null and the
    // answer is ignored.
    QPointer<LHProjectsList> self(this);
    // The loader is copied: the read touches no field of the list.
    m_queue->async([self, generation, root, loader = m_hostsLoader] {
        Snapshot snapshot = readWith(loader, root);
        // The answer goes back to the main thread, the only thread that touches the list's fields
        // and the applier.
        LHDispatch::main([self, generation, snapshot = std::move(snapshot)] {
            if (!self || self->m_generation != generation)
                return;  // gone, or a newer request exists
            // A null shown signature means nothing has been applied yet, so the first answer
            // always rebuilds.
            if (!self->m_shownSignature.isNull() && snapshot.signature == self->m_shownSignature)
                return;  // the rows would show the same
            self->apply(snapshot);
        });
    });
}

void LHProjectsList::apply(const Snapshot& snapshot)
{
    if (m_applier)
        m_applier(snapshot);
    // The signature is recorded only after the applier has run, so it always matches what was last
    // handed out.
    m_shownSignature = snapshot.signature;
}

void LHProjectsList::setWatching(bool watching)
{
    m_wantsWatching = watching;
    updateWatcher();
}

bool LHProjectsList::isWatching() const
{
    return m_watcher && m_watcher->isWatching();
}

void LHProjectsList::updateWatcher()
{
    // When watching is not wanted, any watcher is dropped, even one that is running.
    if (!m_wantsWatching) {
        m_watcher.reset();
        return;
    }
    const QString root = LHPaths::projectsRoot();
    // A running watcher on the current root is kept; a changed root or a stopped watcher leads to
    // a replacement.
    if (m_watcher && m_watcher->isWatching() && m_watcher->path() == root)
        return;
    // The old watcher goes before the new one is made, so at most one watches at a time.
    m_watcher.reset();
    QPointer<LHProjectsList> self(this);
    auto watcher = std::make_unique<LHFolderWatcher>(root, kWatchDelay, [self] {
        if (self)
            self->setNeedsCheck();
    });
    // A projects root that does not exist leaves no watcher; the next check tries again.
    if (watcher->start())
        m_watcher = std::move(watcher);
}

QString LHProjectsList::phpLabelForHost(const LHVirtualHost& host)
{
    return phpLabelForHost(host, LHProjectFacts::current());
}

QString LHProjectsList::phpLabelForHost(const LHVirtualHost& host, const LHProjectFacts& facts)
{
    // The version is looked up by the host's PHP socket; no match yields a null label.
    const LHPhpVersionPtr version = facts.versionForSocket(host.phpSocket());
    if (!version)
        return QString();
    QString label = version->description();
    // A bundled version shows only its description. Other versions get the problem and then the
    // notice appended, so both can appear: "desc ! problem i notice".
    if (!version->isBundled()) {
        const QString shortVersion = version->shortVersion();
        if (const std::optional<QString> problem = facts.problem(shortVersion))
            label = LHFormat(QStringLiteral("%@ ! %@"), {label, *problem});
        if (const std::optional<QString> notice = facts.notice(shortVersion))
            label = LHFormat(QStringLiteral("%@ i %@"), {label, *notice});
    }
    return label;
}

QString LHProjectsList::displaySignatureForHosts(const QList<LHVirtualHost>& hosts, const QStringList& folders)
{
    // One memoized set of facts serves every host in the loop, where the one-argument overload
    // asks for current() on each call.
    const LHProjectFacts facts = LHProjectFacts::memoized();
    QVariantList labels;
    labels.reserve(hosts.size());
    for (const LHVirtualHost& host : hosts) {
        const QString label = phpLabelForHost(host, facts);
        // A null label becomes an invalid QVariant, so the signature can tell "no installation"
        // apart from an empty label.
        labels.append(label.isNull() ? QVariant() : QVariant(label));
    }
    return LHVirtualHost::signatureForHosts(hosts, folders, labels, LHPaths::localHostname());
}

QString LHProjectsList::summaryForHosts(const QList<LHVirtualHost>& hosts)
{
    qint64 listening = 0;
    qint64 disabled = 0;
    for (const LHVirtualHost& host : hosts) {
        // Hosts in any other state count in neither total.
        if (host.state() == LHVirtualHost::Listening)
            ++listening;
        else if (host.state() == LHVirtualHost::Disabled)
            ++disabled;
    }
    // The disabled variant is used only when at least one host is disabled. With 3 listening and 0
    // disabled, "vhost.summary" gets just 3.
    if (disabled > 0)
        return LHLocalizedFormat(QStringLiteral("vhost.summary.withDisabled"), {listening, disabled});
    return LHLocalizedFormat(QStringLiteral("vhost.summary"), {listening});
}
