#pragma once

#include "platform/LHError.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class LHUrlSession;
class LHCoreEntry;

// The domain of every error the downloader hands back. Codes: 1 network or server, 2 size,
// 3 checksum, 4 key or signature, 5 cancelled, 6 local folder or disk, 7 invalid request.
extern const QString LHUpdateDownloaderErrorDomain;

using LHDownloadProgress = std::function<void(qint64 done, qint64 total)>;
// Archives in chain order (each with its signature beside it under its name plus ".sig"), or an
// empty list and the error.
using LHDownloadCompletion = std::function<void(const QList<QUrl>& archives, const std::optional<LHError>& error)>;
// The verified core archive (its signature beside it), or nullopt and the error.
using LHCoreDownloadCompletion = std::function<void(const std::optional<QUrl>& archive, const std::optional<LHError>& error)>;

// What the update window drives: one download of an update chain at a time.
class LHUpdateDownloading {
public:
    virtual ~LHUpdateDownloading() = default;
    virtual void download(const QVariant& chain, const QUrl& folder, LHDownloadProgress progress,
                          LHDownloadCompletion completion) = 0;
    virtual void cancel() = 0;
};

// Downloads the archives of a stack update chain with their detached signatures into a download
// folder and hands over only archives whose size, SHA-256 and signature were verified. Data
// streams to an unfinished file that gets its final name only after every check; a failed run
// removes every file it created. All work runs on the downloader's own thread; progress and
// completion arrive on the main thread.
class LHUpdateDownloader : public LHUpdateDownloading {
public:
    LHUpdateDownloader();
    ~LHUpdateDownloader() override;

    // `folder`: a local folder URL, or empty for the stack download folder.
    void download(const QVariant& chain, const QUrl& folder, LHDownloadProgress progress,
                  LHDownloadCompletion completion) override;
    void cancel() override;
    // One core package: the entry is validated again; `folder` empty for the core download folder.
    void downloadCoreEntry(const std::shared_ptr<const LHCoreEntry>& entry, const QUrl& folder,
                           LHDownloadProgress progress, LHCoreDownloadCompletion completion);

    // Tests: other time-outs than the 30 s between packets and the 4 hours each transfer may take.
    void setTimeoutsForTesting(int idleMs, qint64 totalMs);
    // Tests: the monotonic clock in milliseconds that times each transfer (called on the downloader's
    // thread); null restores the steady clock.
    void setClockForTesting(std::function<qint64()> clock);

    // Download folders: "$XDG_CACHE_HOME/NORBA/updates" and ".../NORBA/core" (nothing is created).
    static QUrl defaultFolder();
    static QUrl defaultCoreFolder();
    static QString fileNameForCore(const QString& identifier, const QString& version, const QString& arch);
    static QString fileNameForCoreEntry(const LHCoreEntry& entry);
    // Remove the archives of one kind, their signatures and every unfinished download; only the
    // user's own regular files, never links or folders.
    static void removeAllDownloadsInFolder(const QUrl& folder);
    static void removeAllDownloadsInDefaultFolder();
    static void removeAllCoreDownloadsInFolder(const QUrl& folder);

private:
    struct Run;
    void start(const QVariant& chain, const QUrl& folder, LHDownloadProgress progress, LHDownloadCompletion completion);
    void startCore(const std::shared_ptr<const LHCoreEntry>& entry, const QUrl& folder, LHDownloadProgress progress,
                   LHDownloadCompletion completion);
    void startItems(const QUrl& folder, const QSet<QString>& keep);
    bool openFolder(const QUrl& folder, std::optional<LHError>& error);
    int createTemp(QString& name);
    void startTransfer();
    // Sets the transfer's timer for the time it has left.
    void armDeadline();
    // Fails the run when the transfer under way has used up its time.
    bool failedOverdue();
    void onResponse();
    void onData();
    void startWriteback();
    void onFinished();
    void finishItem();
    void reportProgress(qint64 value);
    void fail(const LHError& error);
    void finishWith(const QList<QUrl>& archives, const std::optional<LHError>& error);
    void dropTransfer();

    std::unique_ptr<LHUrlSession> m_session;
    std::unique_ptr<Run> m_run;  // touched only on the session's thread
    bool m_running = false;
    qint64 m_totalTimeoutMs = 14400LL * 1000;  // for each transfer, from its request to its end
    std::function<qint64()> m_clock;
};

// Removes stale downloads of one kind from an open folder: unfinished downloads always, archives
// and signatures whose base name is not in `keep` (all of them without a keep set).
void LHRemoveDownloads(int folderFd, const std::optional<QSet<QString>>& keep, const QString& archiveEnding);
