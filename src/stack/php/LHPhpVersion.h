#pragma once

#include "foundation/LHTaskRunner.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

class LHPhpVersion;
using LHPhpVersionPtr = std::shared_ptr<LHPhpVersion>;
using LHPhpVersionList = QList<LHPhpVersionPtr>;
using LHPhpPackageMap = QMap<QString, LHPhpVersionPtr>;  // short version → core package

// One PHP installation: the PHP built into the stack, a core package installed into the stack, or
// a Homebrew-style installation. Records are shared between threads; only the sibling list and the
// socket flag change after discovery, each under its own guard.
class LHPhpVersion {
public:
    enum Origin : qint64 { Bundled = 0, CorePackage = 1, Homebrew = 2 };
    // Who holds a version's pool socket.
    enum Holder { HolderNone = 0, HolderOwn = 1, HolderSibling = 2, HolderUnknown = 3, HolderForeign = 4 };
    enum StopResult { StopNoPool = 0, StopStopped = 1, StopLeftAlone = 2, StopFailed = 3 };

    // The user Apache runs as in the stack: the only one that may open a pool socket.
    static const QString kApacheUser;

    LHPhpVersion() = default;
    LHPhpVersion(const LHPhpVersion&) = delete;
    LHPhpVersion& operator=(const LHPhpVersion&) = delete;

    // --- the record (installations.cpp) ---
    bool isBundled() const { return m_origin == Bundled; }
    QString shortVersion() const;
    QString fpmPath() const;  // null for the built-in PHP
    QString poolFileWithExtension(const QString& extension) const;  // null for the built-in PHP
    QString socketPath() const { return poolFileWithExtension(QStringLiteral("sock")); }
    QString pidPath() const { return poolFileWithExtension(QStringLiteral("pid")); }
    QString configurationPath() const { return poolFileWithExtension(QStringLiteral("conf")); }
    QString logPath() const { return poolFileWithExtension(QStringLiteral("log")); }
    bool socketIsRestricted() const { return m_restrictedSocket.load(); }
    QString virtualHostDirective() const;
    QString description() const;

    QString version() const { return m_version; }
    void setVersion(const QString& version) { m_version = version; }
    QString prefix() const { return m_prefix; }
    void setPrefix(const QString& prefix) { m_prefix = prefix; }
    qint64 origin() const { return m_origin; }
    void setOrigin(qint64 origin) { m_origin = origin; }
    QStringList siblingFpmPaths() const;
    void setSiblingFpmPaths(const QStringList& paths);
    bool restrictedSocket() const { return m_restrictedSocket.load(); }
    void setRestrictedSocket(bool restricted) { m_restrictedSocket.store(restricted); }

    // --- configuration and launch of the pool (LHPhpPoolLaunch.cpp) ---
    bool poolIsRunning() const;
    QString userDataDirectory() const;
    QString userLogPath() const;
    std::optional<QString> prepareUserDirectories() const;
    QList<QPair<QString, QString>> packageWritePairs() const;
    std::optional<QString> problemWithWritePaths() const;
    QString packageWritePaths() const;
    // A pool file that exists as a symbolic link or belongs to another user: a shared /tmp must not
    // let someone else choose where php-fpm writes.
    std::optional<QString> problemWithPoolFiles() const;
    // The first of the three problems above (user folders made on the way), before any launch.
    std::optional<QString> problemBeforeLaunch() const;
    QString poolConfiguration() const;
    QStringList launchArgumentsForConfiguration(const QString& configurationPath) const;
    // The pool runs as the user who runs NORBA. For root the pool names that user and php-fpm is told
    // it may run as root (it refuses otherwise): root's name, nullopt for any other user.
    static std::optional<QString> rootPoolUser();
    // Tests: the effective user id to decide for (nullopt: the real one).
    static void setEffectiveUserForTesting(std::optional<uid_t> uid);
    std::optional<LHEnvironment> launchEnvironment() const;
    std::optional<QString> testConfiguration(bool* writeFailed) const;
    std::optional<QString> launchPool();

    // --- who holds the pool, stop and start (LHPhpPool.cpp) ---
    qint64 pidFromFile() const;
    QString expectedMasterTitle() const;
    bool pidIsOurPool(qint64 pid) const;
    QStringList siblingPathsNow() const;
    int kindOfOurPool(qint64 pid) const;
    int poolHolder() const;
    bool waitForPidToGoAway(qint64 pid, double seconds) const;
    int stopPoolWithReason(QString* reason) const;
    int stopPoolLockedWithReason(QString* reason, qint64 expectedPid) const;
    LHPhpVersionPtr versionRunningExecutable(const QString& executable) const;
    std::optional<QString> startPool();

    // --- discovery and the cached list (installations.cpp) ---
    static LHPhpVersionPtr versionAtPrefix(const QString& prefix, qint64 origin);
    static QString machineArchitecture();
    static std::optional<QMap<QString, QString>> coreRecordAt(const QString& path);
    static LHPhpVersionPtr packageVersionNamed(const QString& name, const QString& directory);
    static LHPhpPackageMap packageVersionsInRoot(const QString& root);
    static LHPhpPackageMap installedPackages();
    static LHPhpVersionPtr currentPackageForShortVersion(const QString& shortVersion);
    static LHPhpVersionList available();
    static QString originsSignature();
    static LHPhpVersionList cachedAvailable();
    static void forget();
    static LHPhpVersionPtr versionForSocket(const QString& socketPath);

    // The folders searched for Homebrew's PHP, in order.
    static QStringList homebrewFolders();
    // Tests: other Homebrew folders (an empty list restores the real ones), and a pool-file folder
    // of their own instead of /tmp (empty restores /tmp).
    static void setHomebrewFoldersForTesting(const QStringList& folders);
    static void setPoolFolderForTesting(const QString& folder);

private:
    QString m_version;
    QString m_prefix;
    qint64 m_origin = Bundled;
    mutable std::mutex m_siblingMutex;
    QStringList m_siblingFpmPaths;
    std::atomic<bool> m_restrictedSocket{false};
};

// Regular file (not a link) that this user may execute.
bool LHIsRegularExecutable(const QString& path);
// Three or four decimal fields without leading zeros, each at most nine digits.
bool LHIsFullVersion(const QString& text);
// "8.3" of "8.3.14"; nullopt with fewer than two fields.
std::optional<QString> LHFirstTwoFields(const QString& text);
// Fully resolved absolute path; nullopt when empty or unresolvable.
std::optional<QString> LHRealPath(const QString& path);
// Appends the lstat stamp of a path: type bits, device and inode, a link's target; never times.
void LHAppendEntryStamp(QString& text, const QString& path);
// The entry names of a folder beginning with `prefix`, sorted; nullopt when it cannot be opened.
std::optional<QStringList> LHDirectoryNames(const QString& folder, const QString& prefix = {});
// Negative, zero or positive, comparing runs of digits as numbers ("8.9.3" before "8.10.0").
int LHCompareVersions(const QString& a, const QString& b);
// Makes sure a folder exists (mode 0700 when made); strict: owned by the user, mode exactly 0700.
// nullopt on success, else the path that failed.
std::optional<QString> LHEnsureDirectory(const QString& path, bool strict);
// The trimmed output of a failed run, as shown (LHLeftToRightText), or "php.err.exit" with the full
// version when it printed nothing.
QString LHFailureText(const LHTaskResult& result, const QString& fullVersion);
// The lock held for the whole start or stop of one short version's pool.
std::mutex& LHPoolLock(const QString& shortVersion);
// The resolved executable of a process ("PATH (deleted)" counts as PATH); nullopt when unreadable.
std::optional<QString> LHExecutableOfPid(qint64 pid);
