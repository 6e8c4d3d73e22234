#pragma once

#include "foundation/LHTaskRunner.h"
#include "platform/LHError.h"
#include "stack/apache/LHVirtualHost.h"
#include "updates/core/LHCoreFeed.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class LHUpdateDownloader;

// The stack's own engine must be at least this version to know the core-package commands.
extern const QString LHCoreMinimumEngineVersion;  // "9.26.13"

// One "NORBA_CORE_NOTE" line of the engine.
struct LHCoreNote {
    QString code;
    QString data;
    QString description() const;
    bool operator==(const LHCoreNote&) const = default;
};

// The outcome of one install or removal.
struct LHCoreResult {
    enum Outcome : qint64 { Done = 0, Failed = 1, Refused = 2, Unverified = 3, Cancelled = 4, NotStarted = 5 };
    enum Problem : qint64 {
        NoProblem = 0,
        Busy = 1,
        Interrupted = 2,
        InvalidEntry = 3,
        StackTooOld = 4,
        NoEngine = 5,
        DownloadFailed = 6,
        NotInstalled = 7,
        HostsUse = 8,
        HostsUnreadable = 9,
        PoolNotStopped = 10,
    };

    qint64 outcome = Done;
    qint64 problem = NoProblem;
    QString identifier = QStringLiteral("");
    QString version;  // null for removals
    QList<LHCoreNote> notes;
    QString engineMessage;  // null when none
    std::optional<LHError> downloadError;
    QList<LHVirtualHost> hosts;
    QString poolReason;  // null when none

    static LHCoreResult notStartedWithProblem(qint64 problem, const QVariant& identifier,
                                              const QList<LHVirtualHost>& hosts = {});
    QString description() const;
};

using LHCoreProgress = std::function<void(qint64 received, qint64 total)>;
using LHCorePhase = std::function<void(qint64 phase)>;
using LHCoreCompletion = std::function<void(const LHCoreResult& result)>;

// What the PHP versions window drives.
class LHCoreInstalling {
public:
    virtual ~LHCoreInstalling() = default;
    virtual void installEntry(const LHCoreEntryPtr& entry, LHCoreProgress progress, LHCorePhase phase,
                              LHCoreCompletion completion) = 0;
    virtual void cancel() = 0;
    virtual void removeIdentifier(const QString& identifier, LHCorePhase phase, LHCoreCompletion completion) = 0;
};

// Installs, updates and removes PHP core packages through the stack's update engine, run as root
// one command at a time. Decides whether an operation may start, downloads and checks the archive,
// checks the hosts and stops the pool before a removal, and reads the engine's marker lines.
// Shows nothing: every outcome is an LHCoreResult. Instance state: main thread only.
class LHCoreInstaller : public LHCoreInstalling {
public:
    LHCoreInstaller();
    ~LHCoreInstaller() override;

    // The process-wide busy flag (from acceptance to the hand-over of the completion).
    static bool isBusy();

    static LHCoreResult installResultForStatus(int status, bool cancelled, const QString& output,
                                               const QString& identifier, const QString& version);
    static LHCoreResult removeResultForStatus(int status, bool cancelled, const QString& output,
                                              const QString& identifier);
    static QString installCommandWithEngine(const QString& engine, const QString& archive, const QString& signature,
                                            const QString& identifier, const QString& version, const QString& sha256);
    static QString removeCommandWithEngine(const QString& engine, const QString& identifier);
    static QMap<QString, QString> installedPackageVersions();
    static QList<LHCoreRow> rowsForList(const LHCoreListPtr& list);
    static QList<LHVirtualHost> activeHostsUsingSocket(const QString& socketPath, const QList<LHVirtualHost>& hosts);

    void installEntry(const LHCoreEntryPtr& entry, LHCoreProgress progress, LHCorePhase phase,
                      LHCoreCompletion completion) override;
    void cancel() override;
    void removeIdentifier(const QString& identifier, LHCorePhase phase, LHCoreCompletion completion) override;

    // Tests: where root command lines go (the privileged runner by default) and the download folder.
    using RootRunner = std::function<void(const QString& command, std::function<void(const LHTaskResult&)> done)>;
    static void setRootRunnerForTesting(RootRunner runner);
    static void setCoreFolderForTesting(const QString& folder);

private:
    void finish(const LHCoreResult& result, const LHCoreCompletion& completion);
    void downloadEnded(const LHCoreEntryPtr& entry, const QUrl& folder, const std::optional<QUrl>& file,
                       const std::optional<LHError>& error, LHCorePhase phase, LHCoreCompletion completion);
    void engineEnded(const LHCoreEntryPtr& entry, const QUrl& folder, const LHTaskResult& result,
                     LHCorePhase phase, LHCoreCompletion completion);
    struct Alive;

    std::unique_ptr<LHUpdateDownloader> m_downloader;
    bool m_downloading = false;
    bool m_cancelRequested = false;
    bool m_atEngine = false;
    std::shared_ptr<Alive> m_alive;
};

// The engine output reader, shared by install and removal.
LHCoreResult LHCoreOutputResult(int status, bool cancelled, const QString& output, const QString& identifier,
                                const QString& version, bool install);
// Not started with a problem, identifier and version.
LHCoreResult LHNotStarted(qint64 problem, const QVariant& identifier, const QString& version);
// The problem that keeps an operation from starting now (0 when none); `minimum` may be null.
qint64 LHPreflight(const QString& minimum);
