/*
 * Installs and removes PHP core packages through a privileged engine command, one operation at a
 * time. installEntry and removeIdentifier move themselves to the main thread, refuse when another
 * operation is under way, and then take both LHPhpChoice's installer-busy flag and the update
 * installer's exclusive operation; finish and endOperation release both before calling the
 * completion. An install validates its entry again, runs a preflight, downloads, checks the stack
 * again and hands the verified archive to the engine. A removal checks the hosts and stops the
 * pool on a global queue, runs the engine, and starts the pool again if the package survives.
 * Callbacks hold a weak pointer to the Alive token, so they touch the installer only while it
 * still exists.
 */
#include "updates/core/LHCoreInstaller.h"

#include "updates/core/LHCoreEnvironment.h"

#include "platform/LHDispatch.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHPhpChoice.h"
#include "stack/php/LHPhpPoolKeeper.h"
#include "stack/php/LHPhpVersion.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateFeed.h"
#include "updates/stack/LHUpdateFiles.h"
#include "updates/stack/LHUpdateInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

// Guards only the two testing overrides below.
std::mutex sTestingLock;
LHCoreInstaller::RootRunner sRootRunner;
QString sCoreFolder;

QUrl coreFolder()
{
    std::lock_guard<std::mutex> guard(sTestingLock);
    // An empty override means the downloader's default core folder.
    return sCoreFolder.isEmpty() ? LHUpdateDownloader::defaultCoreFolder() : QUrl::fromLocalFile(sCoreFolder);
}

void runAsRoot(const QString& command, std::function<void(const LHTaskResult&)> done)
{
    LHCoreInstaller::RootRunner runner;
    {
        std::lock_guard<std::mutex> guard(sTestingLock);
        // The runner is copied out and called without the lock held.
        runner = sRootRunner;
    }
    if (runner)
        runner(command, std::move(done));
    else
        LHTaskRunner::runPrivilegedShell(command, std::move(done));
}

// After an engine run that may have changed the packages: the rest of the program reads them anew.
void refreshInstallations()
{
    // The cache is dropped before the notification is posted, then the pool keeper rechecks.
    LHPhpVersion::forget();
    LHNotificationCenter::shared().post(LHPhpVersionsDidChangeNotification);
    LHPhpPoolKeeper::shared().recheck();
}

void logOutcome(const QString& line, const LHCoreResult& result)
{
    // For example, "NORBA: remove-core php-8.3: outcome 4, (no engine message)".
    LHDiagnostic(line + LHFormat(QStringLiteral(": outcome %ld, %@"),
                                 {result.outcome, result.engineMessage.isNull() ? QStringLiteral("(no engine message)")
                                                                                : result.engineMessage}));
}

// The finishing step that needs no installer object: the flags go back, then the completion.
void endOperation(const LHCoreResult& result, const LHCoreCompletion& completion)
{
    // Both flags are cleared before the completion runs, so a completion that starts a new
    // operation finds them free.
    LHPhpChoice::setInstallerBusy(false);
    LHUpdateInstaller::endExclusiveOperation();
    completion(result);
}

// What the host check of a removal found.
struct HostCheck {
    // Zero means the check found nothing in the way.
    qint64 problem = 0;
    QList<LHVirtualHost> hosts;
    QString poolReason;
    // True only when this removal itself stopped the pool, which is what makes `ending` try to
    // start it again.
    bool poolStopped = false;
};

}  // namespace

// Has no content; only the lifetime of m_alive matters, as the strong reference the weak pointers
// test.
struct LHCoreInstaller::Alive {};

qint64 LHPreflight(const QString& minimum)
{
    // An interrupted stack update blocks any core operation before the version checks run.
    if (!LHUpdateInstaller::interruptedUpdate().isNull())
        return LHCoreResult::Interrupted;
    const QString stack = LHUpdateFeed::installedStackVersion();
    // The stack must meet both the fixed engine minimum and the entry's min_norba. A removal
    // passes a null minimum, which skips the second test.
    if (stack.isNull() || LHUpdateCheck::compareVersion(stack, LHCoreMinimumEngineVersion) < 0)
        return LHCoreResult::StackTooOld;
    if (!minimum.isNull() && LHUpdateCheck::compareVersion(stack, minimum) < 0)
        return LHCoreResult::StackTooOld;
    // The engine file must be a regular executable.
    if (!LHIsRegularExecutable(LHUpdateInstaller::enginePath()))
        return LHCoreResult::NoEngine;
    return LHCoreResult::NoProblem;
}

LHCoreInstaller::LHCoreInstaller() : m_alive(std::make_shared<Alive>()) {}

LHCoreInstaller::~LHCoreInstaller() = default;

bool LHCoreInstaller::isBusy()
{
    // Reads the flag shared with LHPhpChoice, so it reports an operation started by any installer
    // instance.
    return LHPhpChoice::installerIsBusy();
}

QMap<QString, QString> LHCoreInstaller::installedPackageVersions()
{
    QMap<QString, QString> versions;
    const LHPhpPackageMap packages = LHPhpVersion::installedPackages();
    for (auto it = packages.cbegin(); it != packages.cend(); ++it)
        versions.insert(QStringLiteral("php-") + it.key(), it.value()->version());
    return versions;
}

QList<LHCoreRow> LHCoreInstaller::rowsForList(const LHCoreListPtr& list)
{
    return LHCoreFeed::rowsForList(list, installedPackageVersions(), LHPhpVersion::machineArchitecture(),
                                   LHCoreFeed::currentMacOSVersion(), LHCoreFeed::currentAppVersion());
}

void LHCoreInstaller::setRootRunnerForTesting(RootRunner runner)
{
    std::lock_guard<std::mutex> guard(sTestingLock);
    sRootRunner = std::move(runner);
}

void LHCoreInstaller::setCoreFolderForTesting(const QString& folder)
{
    std::lock_guard<std::mutex> guard(sTestingLock);
    sCoreFolder = folder;
}

void LHCoreInstaller::finish(const LHCoreResult& result, const LHCoreCompletion& completion)
{
    // The downloader is dropped before the flags are released.
    m_downloader.reset();
    m_downloading = false;
    endOperation(result, completion);
}

void LHCoreInstaller::installEntry(const LHCoreEntryPtr& entry, LHCoreProgress progress, LHCorePhase phase,
                                   LHCoreCompletion completion)
{
    // A call from another thread is posted to the main thread and silently dropped if the
    // installer is gone by then.
    if (!LHDispatch::isMainThread()) {
        std::weak_ptr<Alive> alive = m_alive;
        LHDispatch::main([this, alive, entry, progress, phase, completion] {
            if (alive.lock())
                installEntry(entry, progress, phase, completion);
        });
        return;
    }
    // A null completion returns before any flag is taken.
    if (!completion)
        return;
    // Refusals before the flags are taken are posted too, so the completion never runs inside
    // installEntry itself.
    const auto later = [completion](const LHCoreResult& result) { LHDispatch::main([completion, result] { completion(result); }); };
    // The entry is rebuilt from its own dictionary, so a caller's entry must pass full validation
    // again. A null entry reports an empty identifier and a null version.
    const LHCoreEntryPtr fresh = entry ? LHCoreFeed::entryFromDictionary(entry->dictionaryRepresentation()) : nullptr;
    const QString identifier = fresh ? fresh->identifier() : QStringLiteral("");
    const QString version = fresh ? fresh->version() : QString();
    if (!fresh || fresh->arch() != LHPhpVersion::machineArchitecture())
        return later(LHNotStarted(LHCoreResult::InvalidEntry, identifier, version));
    // The exclusive operation is requested last, so it is taken only when the other checks pass;
    // if it is refused, nothing is held.
    if (isBusy() || LHPhpChoice::inProgress() || !LHUpdateInstaller::beginExclusiveOperation())
        return later(LHNotStarted(LHCoreResult::Busy, identifier, version));
    LHPhpChoice::setInstallerBusy(true);
    m_cancelRequested = false;
    m_atEngine = false;
    const LHCoreCompletion finishing = [this, completion](const LHCoreResult& result) { finish(result, completion); };
    // A preflight problem now comes after the flags are taken, so it goes through finish to
    // release them.
    if (const qint64 problem = LHPreflight(fresh->minNORBA()))
        return LHDispatch::main([finishing, problem, identifier, version] {
            finishing(LHNotStarted(problem, identifier, version));
        });

    // The phase numbers reported here are 0 before the download, 2 before the engine and 3 after a
    // package change; removal also reports 1 before its host check.
    if (phase)
        phase(0);
    const QUrl folder = coreFolder();
    m_downloader = std::make_unique<LHUpdateDownloader>();
    m_downloading = true;
    std::weak_ptr<Alive> alive = m_alive;
    // If the installer is destroyed while the download runs, its result is ignored.
    m_downloader->downloadCoreEntry(
        fresh, folder, progress,
        [this, alive, fresh, folder, phase, completion](const std::optional<QUrl>& file,
                                                        const std::optional<LHError>& error) {
            if (alive.lock())
                downloadEnded(fresh, folder, file, error, phase, completion);
        });
}

void LHCoreInstaller::downloadEnded(const LHCoreEntryPtr& entry, const QUrl& folder, const std::optional<QUrl>& file,
                                    const std::optional<LHError>& error, LHCorePhase phase,
                                    LHCoreCompletion completion)
{
    m_downloading = false;
    const QString identifier = entry->identifier(), version = entry->version();
    if (!file) {
        LHCoreResult result = LHNotStarted(LHCoreResult::DownloadFailed, identifier, version);
        result.downloadError = error;
        // A downloader-domain error with code 5 is reported as Cancelled with no problem, instead
        // of DownloadFailed.
        if (error && error->domain == LHUpdateDownloaderErrorDomain && error->code == 5) {
            result.outcome = LHCoreResult::Cancelled;
            result.problem = LHCoreResult::NoProblem;
        }
        return finish(result, completion);
    }
    const auto dropDownloads = [folder] { LHUpdateDownloader::removeAllCoreDownloadsInFolder(folder); };
    // A cancel that arrives after the download but before the engine discards the files and never
    // reaches the engine.
    if (m_cancelRequested) {
        dropDownloads();
        LHCoreResult result;
        result.outcome = LHCoreResult::Cancelled;
        result.identifier = identifier;
        result.version = version;
        return finish(result, completion);
    }
    // The stack may have changed during the download.
    if (const qint64 problem = LHPreflight(entry->minNORBA())) {
        dropDownloads();
        return finish(LHNotStarted(problem, identifier, version), completion);
    }
    // Only the file the downloader verified, in the real download folder, under its own name.
    QString command;
    const QString realFolder = LHRealDirectory(folder.toLocalFile());
    const QString name = LHUpdateDownloader::fileNameForCoreEntry(*entry);
    // The file must be local, carry the expected name and sit in the resolved download folder. The
    // engine then gets paths built from that resolved folder rather than from the downloader's
    // URL, and both the archive and its ".sig" must be regular files that are not symlinks.
    if (file->isLocalFile() && !realFolder.isNull() && QFileInfo(file->toLocalFile()).fileName() == name &&
        LHRealDirectory(QFileInfo(file->toLocalFile()).path()) == realFolder) {
        const QString archive = realFolder + QLatin1Char('/') + name;
        const QString signature = archive + QStringLiteral(".sig");
        if (LHIsRegularFileNoFollow(archive) && LHIsRegularFileNoFollow(signature))
            command = installCommandWithEngine(LHUpdateInstaller::enginePath(), archive, signature, identifier,
                                               version, entry->sha256());
    }
    // Any failed check leaves the command null and ends as DownloadFailed.
    if (command.isNull()) {
        dropDownloads();
        return finish(LHNotStarted(LHCoreResult::DownloadFailed, identifier, version), completion);
    }
    if (phase)
        phase(2);
    // From here on, cancel does nothing.
    m_atEngine = true;
    std::weak_ptr<Alive> alive = m_alive;
    runAsRoot(LHUpdateInstaller::wrappedCommandFor(command),
              [this, alive, entry, folder, phase, completion](const LHTaskResult& result) {
                  if (alive.lock()) {
                      engineEnded(entry, folder, result, phase, completion);
                  } else {
                      // The installer went away while the engine ran: the flags must not stay held.
                      LHUpdateDownloader::removeAllCoreDownloadsInFolder(folder);
                      // The packages are re-read whatever the outcome, because the engine may have
                      // changed them.
                      refreshInstallations();
                      endOperation(installResultForStatus(result.status, result.cancelled, result.output,
                                                          entry->identifier(), entry->version()),
                                   completion);
                  }
              });
}

void LHCoreInstaller::engineEnded(const LHCoreEntryPtr& entry, const QUrl& folder, const LHTaskResult& run,
                                  LHCorePhase phase, LHCoreCompletion completion)
{
    const LHCoreResult result =
        installResultForStatus(run.status, run.cancelled, run.output, entry->identifier(), entry->version());
    LHUpdateDownloader::removeAllCoreDownloadsInFolder(folder);
    // Unverified also refreshes the packages, since the engine ran, but it is still logged as an
    // outcome other than Done.
    if (result.outcome == LHCoreResult::Done || result.outcome == LHCoreResult::Unverified) {
        if (phase)
            phase(3);
        refreshInstallations();
    }
    if (result.outcome != LHCoreResult::Done)
        logOutcome(LHFormat(QStringLiteral("NORBA: install-core %@ %@"), {entry->identifier(), entry->version()}),
                   result);
    finish(result, completion);
}

void LHCoreInstaller::cancel()
{
    if (!LHDispatch::isMainThread()) {
        std::weak_ptr<Alive> alive = m_alive;
        LHDispatch::main([this, alive] {
            if (alive.lock())
                cancel();
        });
        return;
    }
    // Ignored when no operation is running or the engine has already started. Otherwise it only
    // sets a flag, plus cancels an active download; downloadEnded or the removal step reads the
    // flag.
    if (!isBusy() || m_atEngine)
        return;
    m_cancelRequested = true;
    if (m_downloading && m_downloader)
        m_downloader->cancel();
}

void LHCoreInstaller::removeIdentifier(const QString& identifier, LHCorePhase phase, LHCoreCompletion completion)
{
    if (!LHDispatch::isMainThread()) {
        std::weak_ptr<Alive> alive = m_alive;
        LHDispatch::main([this, alive, identifier, phase, completion] {
            if (alive.lock())
                removeIdentifier(identifier, phase, completion);
        });
        return;
    }
    if (!completion)
        return;
    const auto later = [completion](const LHCoreResult& result) { LHDispatch::main([completion, result] { completion(result); }); };
    // Only the "php-X.Y" form is accepted; anything else ends as InvalidEntry without taking the
    // flags.
    if (!LHCoreFeed::isValidIdentifier(identifier))
        return later(LHCoreResult::notStartedWithProblem(LHCoreResult::InvalidEntry, identifier));
    if (isBusy() || LHPhpChoice::inProgress() || !LHUpdateInstaller::beginExclusiveOperation())
        return later(LHCoreResult::notStartedWithProblem(LHCoreResult::Busy, identifier));
    LHPhpChoice::setInstallerBusy(true);
    m_cancelRequested = false;
    m_atEngine = false;
    // An empty minimum: removal checks only the interruption, the fixed stack minimum and the
    // engine.
    if (const qint64 problem = LHPreflight(QString()))
        return LHDispatch::main([this, completion, problem, identifier] {
            finish(LHCoreResult::notStartedWithProblem(problem, identifier), completion);
        });
    // Validation guarantees the "php-" prefix, so mid(4) gives the short version.
    const QString shortVersion = identifier.mid(4);
    const LHPhpVersionPtr package = LHPhpVersion::installedPackages().value(shortVersion);
    if (!package)
        return LHDispatch::main([this, completion, identifier] {
            finish(LHCoreResult::notStartedWithProblem(LHCoreResult::NotInstalled, identifier), completion);
        });

    if (phase)
        phase(1);
    std::weak_ptr<Alive> alive = m_alive;
    // Each end of the removal: a pool stopped for it serves again unless the package is gone.
    const auto ending = [this, alive, shortVersion, completion](const LHCoreResult& result, bool poolStopped) {
        // The pool is started again only when this removal stopped it and the outcome is not Done.
        // A refused engine run, for example, brings the pool back.
        if (!poolStopped || result.outcome == LHCoreResult::Done) {
            if (alive.lock())
                finish(result, completion);
            else
                endOperation(result, completion);
            return;
        }
        LHDispatch::global([this, alive, shortVersion, completion, result] {
            // The package is looked up again; if the engine removed it after all, no start is
            // tried.
            if (const LHPhpVersionPtr again = LHPhpVersion::installedPackages().value(shortVersion))
                if (const std::optional<QString> problem = again->startPool())
                    LHDiagnostic(LHFormat(QStringLiteral("NORBA: the PHP %@ pool stopped for the removal did not start again: %@"),
                                          {shortVersion, *problem}));
            LHDispatch::main([this, alive, completion, result] {
                // The recheck runs whether or not the installer still exists, and before the flags
                // are released.
                LHPhpPoolKeeper::shared().recheck();
                if (alive.lock())
                    finish(result, completion);
                else
                    endOperation(result, completion);
            });
        });
    };
    LHDispatch::global([this, alive, identifier, package, phase, ending] {
        // Blocking: the host file with its retries and a pool stop that may wait for seconds.
        HostCheck check;
        QList<LHVirtualHost> hosts;
        // An unreadable file gives HostsUnreadable, and hosts on the socket give HostsUse with
        // their list. Otherwise the pool is stopped: StopLeftAlone or StopFailed gives
        // PoolNotStopped with its reason, and any other result lets the removal go on.
        if (!LHReadHosts(&hosts)) {
            check.problem = LHCoreResult::HostsUnreadable;
        } else {
            check.hosts = activeHostsUsingSocket(package->socketPath(), hosts);
            if (!check.hosts.isEmpty()) {
                check.problem = LHCoreResult::HostsUse;
            } else {
                QString reason;
                const int stopped = package->stopPoolWithReason(&reason);
                if (stopped == LHPhpVersion::StopLeftAlone || stopped == LHPhpVersion::StopFailed) {
                    check.problem = LHCoreResult::PoolNotStopped;
                    check.poolReason = reason;
                } else {
                    check.poolStopped = stopped == LHPhpVersion::StopStopped;
                }
            }
        }
        LHDispatch::main([this, alive, identifier, phase, ending, check] {
            if (check.problem) {
                LHCoreResult result =
                    LHCoreResult::notStartedWithProblem(check.problem, identifier, check.hosts);
                if (!check.poolReason.isNull())
                    result.poolReason = check.poolReason;
                // False, because a problem found here means this run stopped no pool.
                return ending(result, false);
            }
            const auto done = [identifier, phase, ending, poolStopped = check.poolStopped](const LHCoreResult& result) {
                // Done and Unverified refresh the packages and report phase 3; every other outcome
                // is logged.
                if (result.outcome == LHCoreResult::Done || result.outcome == LHCoreResult::Unverified) {
                    if (phase)
                        phase(3);
                    refreshInstallations();
                }
                if (result.outcome != LHCoreResult::Done)
                    logOutcome(LHFormat(QStringLiteral("NORBA: remove-core %@"), {identifier}), result);
                ending(result, poolStopped);
            };
            // A destroyed installer or a pending cancel gives Cancelled without running the
            // engine, yet still goes through `ending`, so a pool stopped for the removal starts
            // again.
            if (!alive.lock() || m_cancelRequested) {
                LHCoreResult result;
                result.outcome = LHCoreResult::Cancelled;
                result.identifier = identifier;
                return done(result);
            }
            const QString command = removeCommandWithEngine(LHUpdateInstaller::enginePath(), identifier);
            if (phase)
                phase(2);
            m_atEngine = true;
            // This callback does not test `alive`; `ending` decides between finish and
            // endOperation.
            runAsRoot(LHUpdateInstaller::wrappedCommandFor(command), [identifier, done](const LHTaskResult& run) {
                done(removeResultForStatus(run.status, run.cancelled, run.output, identifier));
            });
        });
    });
}
