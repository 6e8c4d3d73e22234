// Running the stack's update engine: the apply chain with its phase watch, the rollback, the
// exclusive-operation flag and the relaunch request (class operations of LHUpdateInstaller).
#include "updates/stack/LHUpdateInstaller.h"

#include "foundation/LHPaths.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHDispatch.h"
#include "platform/LHLog.h"
#include "platform/LHStrings.h"
#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <memory>

#include <sys/stat.h>

namespace {

// Process-wide flag that keeps install, rollback and other exclusive operations from overlapping.
// install and restoreWithCompletion set it before starting the engine and clear it in the engine's
// completion. Other operations take and release it through beginExclusiveOperation and
// endExclusiveOperation.
std::atomic<bool> sInstalling{false};
// Poll period of each PhaseWatch in milliseconds. It is read only when a watch is constructed, so
// a change made through setPhaseIntervalForTesting affects only later installs.
int sPhaseIntervalMs = 500;

// A function-local static, so the handler exists on first use. It stays empty until
// setRelaunchHandler stores one.
std::function<void()>& relaunchHandler()
{
    static std::function<void()> handler;
    return handler;
}

// 1 January 2001 00:00 UTC in seconds since 1970: the stamp's time base.
constexpr double kReferenceEpoch = 978307200.0;

// install answers with outcome 3 and restoreWithCompletion with outcome 8 when the flag is already
// set.
const QString kAnotherOperation = QStringLiteral("Another update operation is in progress.");
const QString kInvalidFiles = QStringLiteral("The downloaded update files are not valid. Download the update again.");

// True only when lstat fails with ENOENT. Any other failure, such as a permission error, counts as
// the journal being present, so install will not call the run untouched. lstat makes a dangling
// link count as present.
bool journalAbsent()
{
    struct stat st;
    return ::lstat(QFile::encodeName(LHPaths::updateJournalPath()).constData(), &st) != 0 && errno == ENOENT;
}

// Reports each phase the engine writes once in a row, and nothing until the file changed after
// the run began (a file left by an earlier run must not be reported).
class PhaseWatch {
public:
    // `startStamp` is the LHStatusStamp taken before the engine started. The timer is a member, so
    // destroying the watch also ends the callbacks that capture `this`.
    PhaseWatch(QString startStamp, LHInstallPhase phase)
        : m_startStamp(std::move(startStamp))
        , m_phase(std::move(phase))
    {
        m_timer.setInterval(sPhaseIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
    }
    // Until the stamp first differs from the start stamp, nothing is read or reported. After that,
    // every valid phase that differs from the last one reported is passed on. Example: an old file
    // reads "done" and keeps the start stamp, so nothing is reported. The engine then writes
    // "verify", the stamp changes, and "verify" is reported. Later ticks that still read "verify"
    // report nothing, and "backup" is reported next.
    void tick()
    {
        const QString path = LHPaths::updateStatusPath();
        if (m_watchingForChange) {
            if (LHStatusStamp(path) == m_startStamp)
                return;
            m_watchingForChange = false;
        }
        const QString phase = LHReadPhase(path);
        // A null phase means the file is missing, unreadable or holds no phase word. It leaves
        // m_lastReported unchanged, so "apply", then a failed read, then "apply" again is reported
        // only once.
        if (phase.isNull() || phase == m_lastReported)
            return;
        m_lastReported = phase;
        if (m_phase)
            m_phase(phase);
    }
    void stop() { m_timer.stop(); }

private:
    QString m_startStamp;
    LHInstallPhase m_phase;
    QTimer m_timer;
    bool m_watchingForChange = true;
    QString m_lastReported;
};

}  // namespace

// Example: "1.10.0" passes, while "", "1..2", ".1", "1." and "v1" fail. A version longer than 32
// characters fails as well.
bool LHIsVersion(const QString& text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(\\.[0-9]+)*")));
    return !text.isEmpty() && text.size() <= 32 && pattern.match(text).hasMatch();
}

// Case-sensitive, so "Apply" is not a phase word.
bool LHIsPhaseWord(const QString& word)
{
    static const QSet<QString> words{QStringLiteral("verify"),  QStringLiteral("backup"), QStringLiteral("apply"),
                                     QStringLiteral("restart"), QStringLiteral("done"),   QStringLiteral("rollback")};
    return words.contains(word);
}

// Only the first non-empty line counts: one trailing CR is dropped, blanks and tabs are trimmed,
// and the result must be a phase word. Otherwise the result is null. Example: "\n  apply\r\nx"
// gives "apply". A first line of only spaces is not empty before trimming, so it yields null
// rather than letting a later line count.
QString LHReadPhase(const QString& path)
{
    const auto bytes = LHReadSmallRegularFile(path, 64);
    if (!bytes)
        return {};
    const auto text = LHDecodeUtf8(*bytes);
    if (!text)
        return {};
    for (const QString& line : text->split(QLatin1Char('\n'))) {
        QString trimmed = line;
        if (trimmed.endsWith(QLatin1Char('\r')))
            trimmed.chop(1);
        if (trimmed.isEmpty())
            continue;
        trimmed = LHTrimBlanksAndTabs(trimmed);
        return LHIsPhaseWord(trimmed) ? trimmed : QString();
    }
    return {};
}

// Joins the phase (or "-"), the mtime in seconds since the reference epoch with nine decimals (-1
// when lstat fails), the inode and the size. A rewrite that changes any of these, including
// replacement by a new inode, produces a different string.
QString LHStatusStamp(const QString& path)
{
    const QString phase = LHReadPhase(path);
    struct stat st;
    const bool has = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    const double modified =
        has ? static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9 - kReferenceEpoch
            : -1.0;
    return QStringLiteral("%1|%2|%3|%4")
        .arg(phase.isNull() ? QStringLiteral("-") : phase, QString::number(modified, 'f', 9),
             has ? QString::number(static_cast<qulonglong>(st.st_ino)) : QStringLiteral("-"),
             has ? QString::number(static_cast<qlonglong>(st.st_size)) : QStringLiteral("-"));
}

QString LHUpdateInstaller::enginePath()
{
    return LHPaths::root(QStringLiteral("bin/norba-update"));
}

// Stderr is merged into stdout and a marker line carrying the command's status `$?` is printed.
// The shell then exits 0, so the real outcome travels in the output for the result parser.
QString LHUpdateInstaller::wrappedCommandFor(const QString& command)
{
    return LHFormat(QStringLiteral("( %@ ) 2>&1; printf '\\nNORBA_UPDATE_EXIT %s\\n' \"$?\"; exit 0"), {command});
}

// Returns a null QString if any archive is rejected. Each archive must be a local file named
// "<version>.update.tar" with a valid, unrepeated version, must sit in the resolved default
// download folder, and must have a regular-file ".sig" beside it. No links are allowed. Example:
// ".../1.2.update.tar" becomes printf START '1.2' && engine apply archive sig && printf DONE
// '1.2'.
QString LHUpdateInstaller::shellCommandForArchives(const QList<QUrl>& archives)
{
    if (archives.isEmpty())
        return {};
    const QString folder = LHRealDirectory(LHUpdateDownloader::defaultFolder().toLocalFile());
    if (folder.isEmpty())
        return {};
    const QString tool = LHShellQuote(enginePath());
    const QString ending = QStringLiteral(".update.tar");
    QSet<QString> seen;
    QStringList pieces;
    for (const QUrl& url : archives) {
        if (!url.isLocalFile())
            return {};
        const QFileInfo info(url.toLocalFile());
        const QString name = info.fileName();
        if (!name.endsWith(ending))
            return {};
        const QString version = name.chopped(ending.size());
        if (!LHIsVersion(version) || seen.contains(version))
            return {};
        seen.insert(version);
        // Both sides are resolved, so differently spelled paths to the same folder match. The
        // command then uses the resolved folder joined with the file name.
        if (LHRealDirectory(info.path()) != folder)
            return {};
        const QString archive = folder + QLatin1Char('/') + name;
        const QString signature = archive + QStringLiteral(".sig");
        if (!LHIsRegularFileNoFollow(archive) || !LHIsRegularFileNoFollow(signature))
            return {};
        const QString quoted = LHShellQuote(version);
        pieces.append(LHFormat(QStringLiteral("printf 'NORBA_UPDATE_ARCHIVE_START %s\\n' %@ && %@ apply %@ %@ && "
                                              "printf '\\nNORBA_UPDATE_ARCHIVE_DONE %s\\n' %@"),
                               {quoted, tool, LHShellQuote(archive), LHShellQuote(signature), quoted}));
    }
    // The pieces are chained with &&, so the first failing archive stops the rest. `exit $?` hands
    // that status to the wrapper.
    return pieces.join(QStringLiteral(" && ")) + QStringLiteral("; exit $?");
}

bool LHUpdateInstaller::isRunning()
{
    return sInstalling.load();
}

// The check and the set both happen on the main thread, as do the checks in install and
// restoreWithCompletion, so these cannot interleave.
bool LHUpdateInstaller::beginExclusiveOperation()
{
    if (!LHDispatch::isMainThread() || sInstalling.load())
        return false;
    sInstalling = true;
    return true;
}

void LHUpdateInstaller::endExclusiveOperation()
{
    // Calls made off the main thread are ignored, and the flag stays set.
    if (LHDispatch::isMainThread())
        sInstalling = false;
}

// Calls made off the main thread are re-posted to it. Immediate failures go through `answer`,
// which posts the completion, so the caller never sees it run inside install. m_appliedVersion is
// cleared first, so a rejected call leaves it empty.
void LHUpdateInstaller::install(const QList<QUrl>& archives, LHInstallPhase phase, LHInstallCompletion completion)
{
    if (!LHDispatch::isMainThread()) {
        LHDispatch::main([this, archives, phase, completion] { install(archives, phase, completion); });
        return;
    }
    const auto answer = [completion](int outcome, const QString& message) {
        LHDispatch::main([completion, outcome, message] {
            if (completion)
                completion(outcome, message);
        });
    };
    if (sInstalling.load())
        return answer(3, kAnotherOperation);
    *m_appliedVersion = QString();
    const QString command = shellCommandForArchives(archives);
    if (command.isNull())
        return answer(3, kInvalidFiles);
    sInstalling = true;
    // Taken before the engine starts, so a status file left by an earlier run is not reported as
    // this run's phase and does not make the run look touched.
    const QString startStamp = LHStatusStamp(LHPaths::updateStatusPath());
    auto watch = std::make_shared<PhaseWatch>(startStamp, std::move(phase));
    const std::shared_ptr<QString> applied = m_appliedVersion;
    // The lambda holds `watch` and a copy of the shared version pointer, so both live until the
    // engine finishes.
    LHTaskRunner::runPrivilegedShell(wrappedCommandFor(command), [=](const LHTaskResult& result) {
        // A final tick catches a phase written after the last timer poll.
        watch->tick();
        watch->stop();
        // Untouched means no journal exists and the status file is unchanged since the start. This
        // is passed to resultForPrivilegedStatus along with the engine output.
        const bool untouched = journalAbsent() && LHStatusStamp(LHPaths::updateStatusPath()) == startStamp;
        QString version;
        QString message;
        const int outcome =
            resultForPrivilegedStatus(result.status, result.output, untouched, &version, nullptr, &message);
        *applied = version;
        // Downloads are cleared only when a version was reported as applied.
        if (!version.isNull())
            LHUpdateDownloader::removeAllDownloadsInDefaultFolder();
        // The flag is cleared before the completion runs, so the completion can start another
        // operation.
        sInstalling = false;
        if (completion)
            completion(outcome, message);
    });
}

void LHUpdateInstaller::restoreWithCompletion(LHRestoreCompletion completion)
{
    if (!LHDispatch::isMainThread()) {
        LHDispatch::main([completion] { restoreWithCompletion(completion); });
        return;
    }
    if (sInstalling.load()) {
        LHDispatch::main([completion] {
            if (completion)
                completion(8, QString(), kAnotherOperation);
        });
        return;
    }
    sInstalling = true;
    // Rollback takes no archives. Its wrapped output is parsed by
    // restoreResultForPrivilegedStatus.
    const QString command = LHFormat(QStringLiteral("%@ rollback; exit $?"), {LHShellQuote(enginePath())});
    LHTaskRunner::runPrivilegedShell(wrappedCommandFor(command), [completion](const LHTaskResult& result) {
        QString version;
        QString message;
        const int outcome = restoreResultForPrivilegedStatus(result.status, result.output, &version, &message);
        sInstalling = false;
        if (completion)
            completion(outcome, version, message);
    });
}

void LHUpdateInstaller::setRelaunchHandler(std::function<void()> handler)
{
    relaunchHandler() = std::move(handler);
}

// Without a handler, this only logs a diagnostic and returns, and the app keeps running.
void LHUpdateInstaller::relaunchAndQuit()
{
    if (relaunchHandler()) {
        relaunchHandler()();
        return;
    }
    LHDiagnostic(QStringLiteral("NORBA: riapertura non lanciata, l'app resta aperta"));
}

void LHUpdateInstaller::setPhaseIntervalForTesting(int milliseconds)
{
    // Non-positive values fall back to 500 ms.
    sPhaseIntervalMs = milliseconds > 0 ? milliseconds : 500;
}
