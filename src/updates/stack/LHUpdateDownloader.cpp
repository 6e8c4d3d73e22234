/*
 * Downloads a chain of update archives, or one core package, into a private folder, all on the
 * download session's thread. Each item takes two transfers. Phase 0 streams the archive into a
 * temporary file, hashing it with SHA-256 and holding it to the signed size. Phase 1 reads the
 * signature into memory. Then finishItem compares the digest with the entry's sha256, checks the
 * signature against the public key, and renames signature and archive into place. Run holds every
 * piece of state for one run, and m_running allows only one run at a time. Every failure goes
 * through fail(), which removes what the run created. finishWith then hands the completion to the
 * main thread once.
 */
#include "updates/stack/LHUpdateDownloader.h"

#include "foundation/LHPaths.h"
#include "platform/LHDispatch.h"
#include "platform/LHStrings.h"
#include "updates/core/LHCoreFeed.h"
#include "updates/stack/LHUpdateFeed.h"
#include "updates/stack/LHUrlSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString LHUpdateDownloaderErrorDomain = QStringLiteral("LHUpdateDownloader");

namespace {

// Cap on a signature body, checked against both the announced length and the bytes streamed.
constexpr qint64 kMaxSignature = 1024;
// One mebibyte: the size of the read buffer, the reply's read-buffer cap and the progress step.
constexpr qint64 kPiece = 1048576;
// A slow transfer still moves its bar this often, piece or not.
constexpr qint64 kProgressIntervalMs = 100;
// Unflushed bytes allowed before the kernel is asked to start writing them out: 8 MiB.
constexpr qint64 kWriteback = 8 * kPiece;
constexpr int kIdleTimeoutMs = 30000;

LHError error(long code, const QString& sentence)
{
    return LHError{LHUpdateDownloaderErrorDomain, code, sentence};
}

LHError error(long code, const char* sentence)
{
    return error(code, QString::fromUtf8(sentence));
}

// A monotonic clock, so a change of the wall clock cannot stretch or cut a transfer's time limit.
qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool allowedURL(const QUrl& url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        // A partial write loops on the rest; EINTR retries; a write returning 0 counts as failure
        // so the loop cannot spin forever.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Ends a running SHA-256 and gives its 32 bytes; nullopt when there is none or it failed.
std::optional<QByteArray> finishSHA256(EVP_MD_CTX*& context)
{
    std::optional<QByteArray> result;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The context is freed on every path and the caller's pointer is nulled, so Run::hashing is
    // never freed twice; a digest that is not 32 bytes long gives nullopt.
    if (context && EVP_DigestFinal_ex(context, digest, &length) == 1 && length == 32)
        result = QByteArray(reinterpret_cast<const char*>(digest), 32);
    EVP_MD_CTX_free(context);
    context = nullptr;
    return result;
}

}  // namespace

// One run's state, owned by m_run; it stays in place after finishing, marked finished, until the
// next run or the destructor replaces it.
struct LHUpdateDownloader::Run {
    struct Item {
        QString to;
        // File name the archive gets once verified, e.g. "2.4.update.tar"; its signature gets the
        // same name plus ".sig".
        QString final;
        QUrl url;
        QUrl sigURL;
        qint64 bytes = 0;
        QString sha256;
    };

    bool finished = false;
    QList<Item> items;
    qsizetype index = 0;
    // 0 while the archive is transferred, 1 while its signature is.
    int phase = 0;
    QString folderPath;
    // Every file operation of the run is relative to this descriptor, so renaming or replacing the
    // folder path cannot redirect them.
    int dirfd = -1;
    int fd = -1;
    QByteArray digest;
    EVP_MD_CTX* hashing = nullptr;  // SHA-256 of the archive bytes written so far
    QByteArray buffer;              // one read buffer for the whole run
    qint64 written = 0;             // bytes handed to the kernel for writeback
    QString archiveTemp;
    QByteArray signature;
    qint64 received = 0;
    // Bytes of the items already finished; added to received to give the progress across the whole
    // chain.
    qint64 doneBefore = 0;
    qint64 total = 0;
    qint64 reported = 0;
    QElapsedTimer sinceReport;  // invalid until the first report
    // Names removed on failure: temporary files, and the final names of items already placed in
    // this run.
    QStringList created;
    QList<QUrl> archives;
    QString pem;
    QString suffix;
    LHDownloadProgress progress;
    LHDownloadCompletion completion;
    QNetworkReply* reply = nullptr;
    // Makes onResponse act once per transfer, whichever of its three callers comes first.
    bool responseChecked = false;
    qint64 transferStarted = 0;  // on the downloader's clock
    QTimer* deadline = nullptr;  // the time limit of the transfer under way

    const Item& item() const { return items[index]; }
};

LHUpdateDownloader::LHUpdateDownloader()
    : m_session(std::make_unique<LHUrlSession>(QStringLiteral("com.tramelda.norba.update-download"),
                                               QByteArrayLiteral("NORBA update download"), kIdleTimeoutMs))
    , m_clock(steadyMilliseconds)
{
}

LHUpdateDownloader::~LHUpdateDownloader()
{
    // A run still under way ends here without a completion: its files go, its owner is gone.
    m_session->sync([this] {
        // Completion and progress are dropped before fail, so no callback reaches an owner that is
        // going away; sync waits on the session's thread for the cleanup.
        if (m_run && !m_run->finished) {
            m_run->completion = nullptr;
            m_run->progress = nullptr;
            fail(error(5, "The download was cancelled."));
        }
        m_run.reset();
    });
    m_session.reset();
}

void LHUpdateDownloader::setTimeoutsForTesting(int idleMs, qint64 totalMs)
{
    // Set on the session's thread so they never change in the middle of a handler.
    m_session->sync([this, idleMs, totalMs] {
        m_session->setIdleTimeoutMs(idleMs);
        m_totalTimeoutMs = totalMs;
    });
}

void LHUpdateDownloader::setClockForTesting(std::function<qint64()> clock)
{
    // A null clock restores the steady clock.
    m_session->sync([this, &clock] { m_clock = clock ? std::move(clock) : steadyMilliseconds; });
}

void LHUpdateDownloader::download(const QVariant& chain, const QUrl& folder, LHDownloadProgress progress,
                                  LHDownloadCompletion completion)
{
    if (!completion)
        return;
    m_session->async([this, chain, folder, progress = std::move(progress), completion = std::move(completion)] {
        // m_running is read only on the session's thread, so a second call while a run is under
        // way gets error 1 on the main thread.
        if (m_running) {
            LHDispatch::main([completion] { completion({}, error(1, "A download is already running.")); });
            return;
        }
        start(chain, folder, progress, completion);
    });
}

void LHUpdateDownloader::cancel()
{
    m_session->async([this] {
        // A cancel with nothing running does nothing; a finished run is not failed twice.
        if (m_running && m_run && !m_run->finished)
            fail(error(5, "The download was cancelled."));
    });
}

void LHUpdateDownloader::start(const QVariant& chain, const QUrl& folder, LHDownloadProgress progress,
                               LHDownloadCompletion completion)
{
    // The run exists before any check, so every early return through fail still reaches finishWith
    // and the completion.
    m_running = true;
    m_run = std::make_unique<Run>();
    Run& run = *m_run;
    run.progress = std::move(progress);
    run.completion = std::move(completion);

    run.pem = LHUpdateFeed::publicKeyPEMAtPath(LHPaths::updateKeyPath());
    if (run.pem.isNull())
        return fail(error(4, "The update public key is missing or unreadable."));
    run.suffix = QStringLiteral(".update.tar");

    if (chain.typeId() != QMetaType::QVariantList)
        return fail(error(7, "The update chain is not a list."));
    QSet<QString> seen;
    for (const QVariant& element : chain.toList()) {
        const QVariantMap step = element.toMap();
        const QVariant to = step.value(QStringLiteral("to"));
        const QVariant url = step.value(QStringLiteral("url"));
        qint64 bytes = 0;
        // A step passes only as a map whose "to" is a valid version, whose "url" is exactly the
        // expected address for that version, whose "bytes" is an integer from 1 to
        // LHUpdateFeedMaxBytes and whose "sha256" passes isLowerHex64.
        if (element.typeId() != QMetaType::QVariantMap || !LHUpdateFeed::isValidVersion(to) ||
            url.typeId() != QMetaType::QString || url.toString() != LHUpdateFeed::expectedURLForVersion(to.toString()) ||
            !LHUpdateFeed::isJSONInteger(step.value(QStringLiteral("bytes")), &bytes) || bytes < 1 ||
            bytes > LHUpdateFeedMaxBytes || !LHUpdateFeed::isLowerHex64(step.value(QStringLiteral("sha256"))))
            return fail(error(7, "An update entry is not valid."));
        Run::Item item;
        item.to = to.toString();
        item.final = item.to + run.suffix;
        item.url = QUrl(url.toString(), QUrl::StrictMode);
        item.sigURL = QUrl(url.toString() + QStringLiteral(".sig"), QUrl::StrictMode);
        item.bytes = bytes;
        item.sha256 = step.value(QStringLiteral("sha256")).toString();
        // A repeated "to" is refused, so no two items share a final file name.
        if (!allowedURL(item.url) || !allowedURL(item.sigURL) || seen.contains(item.to))
            return fail(error(7, "An update entry is not valid."));
        seen.insert(item.to);
        run.items.append(item);
    }
    // The chain's versions become the keep set, so their old archives survive the cleanup while
    // other update archives go; an empty chain ends there, successfully with no archives.
    startItems(folder, seen);
}

void LHUpdateDownloader::downloadCoreEntry(const std::shared_ptr<const LHCoreEntry>& entry, const QUrl& folder,
                                           LHDownloadProgress progress, LHCoreDownloadCompletion completion)
{
    if (!completion)
        return;
    // Exactly one verified archive, or a failure.
    LHDownloadCompletion single = [completion](const QList<QUrl>& archives, const std::optional<LHError>& failure) {
        if (failure)
            completion(std::nullopt, failure);
        else if (archives.size() != 1)
            completion(std::nullopt, error(7, "The core package was not delivered."));
        else
            completion(archives.first(), std::nullopt);
    };
    // Acted on only after it passed the list's rules once more.
    LHCoreEntryPtr fresh = entry ? LHCoreFeed::entryFromDictionary(entry->dictionaryRepresentation()) : nullptr;
    m_session->async([this, fresh, folder, progress = std::move(progress), single = std::move(single)] {
        if (m_running) {
            LHDispatch::main([single] { single({}, error(1, "A download is already running.")); });
            return;
        }
        startCore(fresh, folder, progress, single);
    });
}

void LHUpdateDownloader::startCore(const std::shared_ptr<const LHCoreEntry>& entry, const QUrl& folder,
                                   LHDownloadProgress progress, LHDownloadCompletion completion)
{
    m_running = true;
    m_run = std::make_unique<Run>();
    Run& run = *m_run;
    run.progress = std::move(progress);
    run.completion = std::move(completion);
    run.suffix = QStringLiteral(".core.tar");
    if (!entry)
        return fail(error(7, "The core package entry is not valid."));
    run.pem = LHUpdateFeed::publicKeyPEMAtPath(LHPaths::updateKeyPath());
    if (run.pem.isNull())
        return fail(error(4, "The update public key is missing or unreadable."));
    Run::Item item;
    item.final = fileNameForCoreEntry(*entry);
    // to is the file name without ".core.tar"; identifier "base", version "3" and arch "x86_64"
    // give "base-3-x86_64". It is also the only name kept by the cleanup.
    item.to = item.final.chopped(run.suffix.size());
    item.url = QUrl(entry->url(), QUrl::StrictMode);
    item.sigURL = QUrl(entry->url() + QStringLiteral(".sig"), QUrl::StrictMode);
    item.bytes = entry->bytes();
    item.sha256 = entry->sha256();
    if (!allowedURL(item.url) || !allowedURL(item.sigURL))
        return fail(error(7, "The core package address is not allowed."));
    run.items.append(item);
    startItems(folder, {item.to});
}

void LHUpdateDownloader::startItems(const QUrl& folder, const QSet<QString>& keep)
{
    Run& run = *m_run;
    // The sum of all signed sizes is the total that progress reports count up to.
    for (const Run::Item& item : run.items)
        run.total += item.bytes;

    std::optional<LHError> folderError;
    if (!openFolder(folder, folderError))
        return fail(*folderError);
    // Stale archives, signatures and unfinished files are cleared before anything new is written.
    LHRemoveDownloads(run.dirfd, keep, run.suffix);
    if (run.items.isEmpty())
        return finishWith({}, std::nullopt);

    m_session->renew();
    // Created only when there is something to transfer; startTransfer re-arms it for each
    // transfer.
    run.deadline = new QTimer(m_session->context());
    run.deadline->setSingleShot(true);
    QObject::connect(run.deadline, &QTimer::timeout, run.deadline, [this] {
        // A timer that fired a little early waits for the rest.
        if (m_run && !m_run->finished && !failedOverdue())
            armDeadline();
    });
    run.phase = 0;
    startTransfer();
}

bool LHUpdateDownloader::openFolder(const QUrl& folder, std::optional<LHError>& failure)
{
    Run& run = *m_run;
    QUrl chosen = folder;
    // An empty URL picks the default folder for the kind of run, by its suffix.
    if (chosen.isEmpty())
        chosen = run.suffix == QLatin1String(".core.tar") ? defaultCoreFolder() : defaultFolder();
    if (!chosen.isLocalFile() || chosen.toLocalFile().isEmpty()) {
        failure = error(6, "The download folder is not a local folder.");
        return false;
    }
    const QString path = QDir::cleanPath(QDir(chosen.toLocalFile()).absolutePath());
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st;
    if (::lstat(encoded.constData(), &st) != 0) {
        if (errno != ENOENT) {
            failure = error(6, "The download folder cannot be read.");
            return false;
        }
        // Only the parents are created with mkpath; the folder itself is made with mode 0700.
        QDir().mkpath(QFileInfo(path).path());
        if (::mkdir(encoded.constData(), 0700) != 0) {
            failure = error(6, "The download folder cannot be created.");
            return false;
        }
    }
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const char* notOurs = "The download folder is a link, not a folder, or not owned by this user.";
    if (fd < 0) {
        failure = error(6, notOurs);
        return false;
    }
    // The folder must be a directory owned by the effective user; O_NOFOLLOW makes a symbolic link
    // fail at open.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        failure = error(6, notOurs);
        return false;
    }
    // Any other mode, say 0755, is forced to 0700; a failed fchmod ends the run.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        failure = error(6, "The download folder permissions cannot be set.");
        return false;
    }
    run.dirfd = fd;
    run.folderPath = path;
    return true;
}

int LHUpdateDownloader::createTemp(QString& name)
{
    Run& run = *m_run;
    for (int attempt = 0; attempt < 16; ++attempt) {
        QRandomGenerator* random = QRandomGenerator::system();
        // The name matches the ".download-….part" pattern that LHRemoveDownloads clears, e.g.
        // ".download-2.4-" followed by 16 random hex digits.
        const QString candidate =
            QStringLiteral(".download-%1-%2%3.part")
                .arg(run.item().to, QStringLiteral("%1").arg(random->generate(), 8, 16, QLatin1Char('0')),
                     QStringLiteral("%1").arg(random->generate(), 8, 16, QLatin1Char('0')));
        // O_EXCL never reuses an existing file; up to 16 names are tried on EEXIST, and any other
        // error stops at once.
        const int fd = ::openat(run.dirfd, QFile::encodeName(candidate).constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Listed at once so that a failure from here on removes the file.
            run.created.append(candidate);
            name = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void LHUpdateDownloader::startTransfer()
{
    Run& run = *m_run;
    run.responseChecked = false;
    // Phase 0 restarts the byte count; phase 1 starts a fresh signature buffer.
    if (run.phase == 0)
        run.received = 0;
    else
        run.signature.clear();
    const QUrl url = run.phase == 0 ? run.item().url : run.item().sigURL;
    // Every transfer has its own time limit: a long chain on a slow line may take longer in all.
    run.transferStarted = m_clock();
    armDeadline();
    run.reply = m_session->get(url);
    // Caps how much the reply buffers ahead, so memory stays near one piece however fast the
    // server sends.
    run.reply->setReadBufferSize(kPiece);
    QNetworkReply* reply = run.reply;
    // Each handler first checks that its reply is still the current transfer and within its time.
    const auto current = [this, reply] {
        // dropTransfer nulls run.reply, so signals from an older reply are ignored; an overdue
        // transfer fails here instead of being served.
        return m_run && m_run->reply == reply && !m_run->finished && !failedOverdue();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, current] {
        if (current())
            onResponse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, current] {
        if (current())
            onData();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, current] {
        if (current())
            onFinished();
    });
}

void LHUpdateDownloader::armDeadline()
{
    Run& run = *m_run;
    // Example: with a 60000 ms limit, a start at 1000 and a clock of 5000, the timer gets 56000
    // ms; an overdue transfer gets 0.
    const qint64 left = run.transferStarted + m_totalTimeoutMs - m_clock();
    run.deadline->start(static_cast<int>(std::clamp<qint64>(left, 0, std::numeric_limits<int>::max())));
}

bool LHUpdateDownloader::failedOverdue()
{
    // Returns true after failing the run, so the caller must stop at once.
    if (m_clock() - m_run->transferStarted < m_totalTimeoutMs)
        return false;
    fail(error(1, "The download failed: the transfer took too long."));
    return true;
}

void LHUpdateDownloader::onResponse()
{
    Run& run = *m_run;
    if (run.responseChecked)
        return;
    run.responseChecked = true;
    QNetworkReply* reply = run.reply;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    // A 3xx answer with a target is refused; the download must come from the exact address.
    if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid() && code >= 300 && code < 400)
        return fail(error(1, "The server redirected the download."));
    if (!status.isValid())
        return fail(error(1, LHFormat(QStringLiteral("The server answered %ld."), {0})));
    const QUrl expected = run.phase == 0 ? run.item().url : run.item().sigURL;
    // Only 200 counts, and the reply's address must still be the one requested.
    if (code != 200 || reply->url() != expected)
        return fail(error(1, LHFormat(QStringLiteral("The server answered %ld."), {code})));
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
    if (!encoding.isEmpty() && encoding.toLower() != "identity")
        return fail(error(1, "The server compressed the download."));
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (run.phase == 1) {
        // When announced, a signature's length must be 1 to 1024 bytes; an unannounced length is
        // checked while streaming.
        if (length.isValid() && (length.toLongLong() < 1 || length.toLongLong() > kMaxSignature))
            return fail(error(4, "The signature file has an impossible size."));
        return;
    }
    // An announced length must equal the signed size; without one, onData and onFinished enforce
    // it.
    if (length.isValid() && length.toLongLong() != run.item().bytes)
        return fail(error(2, "The server announces a size different from the signed one."));
    // The temporary file is created only after the response has been accepted.
    run.fd = createTemp(run.archiveTemp);
    if (run.fd < 0)
        return fail(error(6, "Cannot create a file in the download folder."));
    run.written = 0;
    // The digest is taken from the very bytes written, while they stream: a second pass over the
    // file would cost as much again as the transfer's own work. Without a digest the item fails.
    EVP_MD_CTX_free(run.hashing);
    run.hashing = EVP_MD_CTX_new();
    // A failed init leaves hashing null; finishSHA256 then gives nullopt and the item fails at the
    // end.
    if (run.hashing && EVP_DigestInit_ex(run.hashing, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(run.hashing);
        run.hashing = nullptr;
    }
}

void LHUpdateDownloader::onData()
{
    // Data may arrive before metaDataChanged has been handled, so the response is checked first.
    if (!m_run->responseChecked)
        onResponse();
    // The loop drains everything available and rechecks m_run on each turn, since any fail inside
    // ends the run.
    while (m_run && !m_run->finished && m_run->reply && m_run->reply->bytesAvailable() > 0) {
        Run& run = *m_run;
        // Allocated once per run on first use and reused for every item.
        if (run.buffer.isEmpty())
            run.buffer.resize(kPiece);
        const qint64 n = run.reply->read(run.buffer.data(), run.buffer.size());
        if (n <= 0)
            break;
        const char* chunk = run.buffer.constData();
        if (run.phase == 1) {
            // Example: 1000 bytes held plus 100 more exceed 1024, and the run fails.
            if (run.signature.size() + n > kMaxSignature)
                return fail(error(4, "The signature file is too large."));
            run.signature.append(chunk, n);
            continue;
        }
        // Checked before writing, so the file never grows past the signed size.
        if (run.received + n > run.item().bytes)
            return fail(error(2, "The server sent more than the signed size."));
        if (!writeAll(run.fd, chunk, n))
            return fail(error(6, "Cannot write the download (is the disk full?)."));
        // A failed update drops the context; the item then fails when the digest is finished.
        if (run.hashing && EVP_DigestUpdate(run.hashing, chunk, static_cast<size_t>(n)) != 1) {
            EVP_MD_CTX_free(run.hashing);
            run.hashing = nullptr;
        }
        run.received += n;
        startWriteback();
        reportProgress(run.doneBefore + run.received);
    }
}

void LHUpdateDownloader::startWriteback()
{
    // The disk starts on what was written while the rest still arrives, so that the flush at the
    // end waits only for the last piece. A failure here shows in that flush.
    Run& run = *m_run;
    // Example: at 9 MiB received with 0 flushed, 0 to 9 MiB is started and written becomes 9 MiB;
    // the next range starts at 17 MiB.
    if (run.received - run.written < kWriteback)
        return;
    ::sync_file_range(run.fd, run.written, run.received - run.written, SYNC_FILE_RANGE_WRITE);
    run.written = run.received;
}

void LHUpdateDownloader::onFinished()
{
    Run& run = *m_run;
    QNetworkReply* reply = run.reply;
    const auto transportFailure = [reply] {
        // The session's idle time-out aborts the reply, which the network layer reports as a cancel;
        // the user's own cancel never reaches here (its reply is let go first).
        if (reply->error() == QNetworkReply::OperationCanceledError)
            return error(1, "The download failed: the server stopped answering.");
        const QString reason = reply->errorString();
        return error(1, QStringLiteral("The download failed: ") + (reason.isEmpty() ? QStringLiteral("?") : reason));
    };
    // No answer at all (refused connection, TLS failure, time-out before the headers).
    if (reply->error() != QNetworkReply::NoError &&
        !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return fail(transportFailure());
    // Checks the response and drains the last bytes; either can end the run, hence the checks
    // after each.
    if (!run.responseChecked)
        onResponse();
    if (!m_run || m_run->finished)
        return;
    onData();
    if (!m_run || m_run->finished)
        return;
    // The answer was a good one: what went wrong is the transfer itself.
    if (reply->error() != QNetworkReply::NoError)
        return fail(transportFailure());
    // The reply is let go before the next transfer starts, so its late signals are ignored.
    dropTransfer();
    if (run.phase == 1)
        return finishItem();
    // Flushes the file before its size and digest are trusted.
    if (::fdatasync(run.fd) != 0)
        return fail(error(6, "Cannot write the download (is the disk full?)."));
    if (run.received != run.item().bytes)
        return fail(error(2, "The download is shorter than the signed size."));
    const int fd = run.fd;
    // Cleared before close, so a later fail does not close the descriptor a second time.
    run.fd = -1;
    struct stat st;
    const bool whole = ::fstat(fd, &st) == 0 && st.st_size == run.item().bytes;
    const auto digest = finishSHA256(run.hashing);
    const bool closed = ::close(fd) == 0;
    if (!whole || !digest || !closed)
        return fail(error(2, "The downloaded file is not the expected size."));
    run.digest = *digest;
    run.phase = 1;
    startTransfer();
}

void LHUpdateDownloader::finishItem()
{
    Run& run = *m_run;
    // digest.toHex gives lowercase hex, so a match needs the entry's sha256 in lowercase.
    if (QString::fromLatin1(run.digest.toHex()) != run.item().sha256)
        return fail(error(3, "The download does not match its checksum."));
    // The signature is checked over the 32-byte digest, not over the file.
    const bool trusted = LHUpdateFeed::verifySignatureOfDigest(run.signature, run.digest, run.pem);
    run.digest.clear();
    if (!trusted)
        return fail(error(4, "The download signature is not valid."));
    QString signatureTemp;
    const int fd = createTemp(signatureTemp);
    if (fd < 0)
        return fail(error(6, "Cannot write the signature file."));
    const bool written = writeAll(fd, run.signature.constData(), run.signature.size()) && ::fdatasync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        return fail(error(6, "Cannot write the signature file."));
    // The signature goes into place before its archive: an archive under its final name always
    // has its signature beside it.
    const QString finalSignature = run.item().final + QStringLiteral(".sig");
    // Each final name joins created before its rename, and each temporary name leaves after it, so
    // a failure at any step removes every file of this item.
    run.created.append(finalSignature);
    if (::renameat(run.dirfd, QFile::encodeName(signatureTemp).constData(), run.dirfd,
                   QFile::encodeName(finalSignature).constData()) != 0)
        return fail(error(6, "Cannot name the signature file."));
    run.created.removeAll(signatureTemp);
    run.created.append(run.item().final);
    if (::renameat(run.dirfd, QFile::encodeName(run.archiveTemp).constData(), run.dirfd,
                   QFile::encodeName(run.item().final).constData()) != 0)
        return fail(error(6, "Cannot name the downloaded file."));
    run.created.removeAll(run.archiveTemp);
    run.archiveTemp.clear();
    run.signature.clear();
    run.archives.append(QUrl::fromLocalFile(run.folderPath + QLatin1Char('/') + run.item().final));
    run.doneBefore += run.item().bytes;
    run.received = 0;
    reportProgress(run.doneBefore);
    // Items finished earlier stay in created, so a failure in a later item removes their archives
    // too.
    ++run.index;
    if (run.index < run.items.size()) {
        run.phase = 0;
        return startTransfer();
    }
    finishWith(run.archives, std::nullopt);
}

void LHUpdateDownloader::reportProgress(qint64 value)
{
    Run& run = *m_run;
    // Clamped to the signed total, so progress never passes it.
    value = std::min(value, run.total);
    // Reported at once, then at most once per piece or interval and at the end: a report per network
    // chunk would wake the main thread thousands of times a second and slow the transfer itself.
    if (value <= run.reported)
        return;
    // The first report always goes; later ones need 1 MiB more, the end, or 100 ms since the last.
    // Example: 3.5 MiB at 40 ms after 3 MiB is skipped, while 4 MiB is sent.
    const bool due = !run.sinceReport.isValid() || value - run.reported >= kPiece || value >= run.total
        || run.sinceReport.elapsed() >= kProgressIntervalMs;
    if (!due)
        return;
    run.reported = value;
    run.sinceReport.start();
    if (run.progress)
        LHDispatch::main([progress = run.progress, value, total = run.total] { progress(value, total); });
}

void LHUpdateDownloader::dropTransfer()
{
    Run& run = *m_run;
    if (!run.reply)
        return;
    QNetworkReply* reply = run.reply;
    // Nulled first, so the guards in startTransfer's handlers reject any signal still queued for
    // this reply.
    run.reply = nullptr;
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    if (!reply->isFinished())
        reply->abort();
    // deleteLater is used because this may run inside one of the reply's own signals.
    reply->deleteLater();
}

void LHUpdateDownloader::fail(const LHError& failure)
{
    // Only the first failure counts; later ones, including those of stale handlers, do nothing.
    if (!m_run || m_run->finished)
        return;
    Run& run = *m_run;
    if (run.fd >= 0) {
        ::close(run.fd);
        run.fd = -1;
    }
    dropTransfer();
    // Removes every temporary file and every final name placed in this run, so a failed run leaves
    // only what was there before.
    if (run.dirfd >= 0)
        for (const QString& name : std::as_const(run.created))
            ::unlinkat(run.dirfd, QFile::encodeName(name).constData(), 0);
    run.created.clear();
    run.archives.clear();
    finishWith({}, failure);
}

void LHUpdateDownloader::finishWith(const QList<QUrl>& archives, const std::optional<LHError>& failure)
{
    Run& run = *m_run;
    // Cleared before the completion is posted, so a new download started from it is not refused.
    m_running = false;
    run.finished = true;
    if (run.fd >= 0)
        ::close(run.fd);
    if (run.dirfd >= 0)
        ::close(run.dirfd);
    run.fd = run.dirfd = -1;
    dropTransfer();
    if (run.deadline) {
        run.deadline->stop();
        run.deadline->deleteLater();
        run.deadline = nullptr;
    }
    run.signature.clear();
    run.digest.clear();
    EVP_MD_CTX_free(run.hashing);
    run.hashing = nullptr;
    run.buffer = QByteArray();
    run.pem.clear();
    run.progress = nullptr;
    // Moved out and nulled, so the completion can run at most once.
    LHDownloadCompletion completion = std::move(run.completion);
    run.completion = nullptr;
    if (completion)
        LHDispatch::main([completion, archives, failure] { completion(archives, failure); });
}
