/*
 * Answers the core-package update check and the PHP versions window with facts from the running
 * machine, mostly by forwarding to the installer, the feed, the PHP version catalogue, the update
 * check and the service monitor. The host query and the pool query read the virtual-host file and
 * the installed packages on a global queue. They then post their answer to the completion on the
 * main thread, so the caller never blocks on disk. The update window's busy query can be replaced
 * at any time: it is stored under a mutex, and otherOperationInProgress copies it out under the
 * lock and calls it after releasing the lock.
 */
#include "updates/core/LHCoreEnvironment.h"

#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "platform/LHDispatch.h"
#include "stack/actions/LHPhpChoice.h"
#include "stack/php/LHPhpPoolKeeper.h"
#include "stack/php/LHPhpVersion.h"
#include "updates/core/LHCoreInstaller.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateInstaller.h"

#include <QFile>

#include <mutex>

#include <sys/stat.h>

namespace {

std::mutex sQueryLock;
// Empty until setUpdateWindowBusyQuery installs a query; while empty, the update check's own flag
// answers instead.
std::function<bool()> sUpdateWindowBusy;

}  // namespace

bool LHReadHosts(QList<LHVirtualHost>* hosts)
{
    QString text;
    // The list is filled only when this returns true. A read that reports the file as changing is
    // refused outright. A missing read is refused only when lstat still finds something at the
    // path; a file that is truly absent counts as readable with no hosts. lstat does not follow
    // symlinks, so a dangling link also counts as existing and is refused.
    const int read = LHPhpPoolKeeper::shared().readVhosts(&text);
    struct stat st;
    const bool exists =
        ::lstat(QFile::encodeName(LHPaths::root(QStringLiteral("etc/extra/httpd-vhosts.conf"))).constData(), &st) == 0;
    if (read == LHPhpPoolKeeper::ReadChanging || (read == LHPhpPoolKeeper::ReadMissing && exists))
        return false;
    if (hosts)
        *hosts = read == LHPhpPoolKeeper::ReadOK ? LHVirtualHost::hostsFromContent(text) : QList<LHVirtualHost>();
    return true;
}

QString LHShortOf(const QString& identifier)
{
    // "php-8.3" gives "8.3", and "8.3" stays "8.3". The prefix test is case-sensitive, so
    // "PHP-8.3" is returned unchanged.
    return identifier.startsWith(QLatin1String("php-")) ? identifier.mid(4) : identifier;
}

void LHCoreFeedFetcher::fetchCoreList(LHCoreListCompletion completion)
{
    LHCoreFeed::fetchWithCompletion(std::move(completion));
}

QMap<QString, QString> LHCoreSystemEnvironment::installedVersions()
{
    return LHCoreInstaller::installedPackageVersions();
}

QString LHCoreSystemEnvironment::architecture()
{
    return LHPhpVersion::machineArchitecture();
}

QString LHCoreSystemEnvironment::macOSVersion()
{
    return LHCoreFeed::currentMacOSVersion();
}

QString LHCoreSystemEnvironment::appVersion()
{
    return LHCoreFeed::currentAppVersion();
}

void LHCoreSystemEnvironment::setUpdateWindowBusyQuery(std::function<bool()> query)
{
    std::lock_guard<std::mutex> guard(sQueryLock);
    sUpdateWindowBusy = std::move(query);
}

bool LHCoreSystemEnvironment::otherOperationInProgress()
{
    // The query is copied out so it runs without sQueryLock held. This lets a query call
    // setUpdateWindowBusyQuery itself without deadlocking.
    std::function<bool()> windowBusy;
    {
        std::lock_guard<std::mutex> guard(sQueryLock);
        windowBusy = sUpdateWindowBusy;
    }
    // Without the window's own answer, the flag the update window keeps on the update check.
    if (windowBusy ? windowBusy() : LHUpdateCheck::shared().operationInProgress())
        return true;
    // The exclusive flag held by something other than a core-package operation.
    if (LHUpdateInstaller::isRunning() && !LHCoreInstaller::isBusy())
        return true;
    return phpChoiceInProgress();
}

bool LHCoreSystemEnvironment::phpChoiceInProgress()
{
    return LHPhpChoice::inProgress();
}

void LHCoreSystemEnvironment::apachePhpShortVersion(std::function<void(const QString&)> callback)
{
    if (!callback)
        return;
    LHDispatch::global([callback] {
        QString found;
        // Takes the first bundled version in cachedAvailable order. If none is found, the callback
        // still runs, with a null string.
        for (const LHPhpVersionPtr& version : LHPhpVersion::cachedAvailable())
            if (version->origin() == LHPhpVersion::Bundled) {
                found = version->shortVersion();
                break;
            }
        LHDispatch::main([callback, found] { callback(found); });
    });
}

bool LHCoreSystemEnvironment::updateCheckAutomatic()
{
    return LHUpdateCheck::shared().automatic();
}

void LHCoreSystemEnvironment::hostsUsingIdentifier(
    const QString& identifier, std::function<void(const QList<LHVirtualHost>&, bool)> completion)
{
    if (!completion)
        return;
    LHDispatch::global([identifier, completion] {
        QList<LHVirtualHost> hosts;
        const bool readable = LHReadHosts(&hosts);
        // The identifier goes through LHShortOf, so both "php-8.3" and "8.3" find the package.
        // With no package or an unreadable file the list is empty, and `readable` tells the caller
        // whether empty means "no hosts" or "could not tell".
        const LHPhpVersionPtr package = LHPhpVersion::installedPackages().value(LHShortOf(identifier));
        const QList<LHVirtualHost> using_ = readable && package
                                                ? LHCoreInstaller::activeHostsUsingSocket(package->socketPath(), hosts)
                                                : QList<LHVirtualHost>();
        LHDispatch::main([completion, using_, readable] { completion(using_, readable); });
    });
}

qint64 LHCoreSystemEnvironment::situationForUsed(bool used, bool apacheOff, int holder)
{
    // The checks run in this order: unused, then sibling, then Apache off, then own pool. For
    // example, used with Apache off and a sibling holder gives Sibling, not ApacheOff.
    if (!used)
        return LHCorePoolUnused;
    if (holder == LHPhpVersion::HolderSibling)
        return LHCorePoolSibling;
    if (apacheOff)
        return LHCorePoolApacheOff;
    if (holder == LHPhpVersion::HolderOwn)
        return LHCorePoolRunning;
    return LHCorePoolNotRunning;
}

void LHCoreSystemEnvironment::poolSituationForShortVersion(const QString& shortVersion,
                                                           std::function<void(qint64)> completion)
{
    if (!completion)
        return;
    // The service state is read on the calling thread before the hop. A missing service, or any
    // state other than 0, counts as not off.
    const LHService* apache = LHServiceMonitor::shared().serviceForKey(QStringLiteral("apache"));
    const bool apacheOff = apache && apache->state() == 0;
    LHDispatch::global([shortVersion, apacheOff, completion] {
        qint64 situation = LHCorePoolUnknown;
        QList<LHVirtualHost> hosts;
        if (const LHPhpVersionPtr package = LHPhpVersion::installedPackages().value(shortVersion);
            package && LHReadHosts(&hosts)) {
            const QString socket = package->socketPath();
            // A null socket path is looked up as empty text. The holder is asked for only when the
            // socket is used; otherwise 0 is passed, and situationForUsed returns Unused before
            // looking at it.
            const bool used = LHPhpPoolKeeper::socketsWantedByHosts(hosts).contains(socket.isNull() ? QStringLiteral("") : socket);
            situation = situationForUsed(used, apacheOff, used ? package->poolHolder() : 0);
        }
        LHDispatch::main([completion, situation] { completion(situation); });
    });
}
