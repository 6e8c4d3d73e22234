// The window's side of installing, updating and removing a core package.
#include "updates/core/ui/LHCoreWindowController.h"

#include "foundation/LHLayoutDirection.h"
#include "platform/LHDispatch.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateDownloader.h"

#include <QLocale>

namespace {

// The localized text of a key, or null when the table has none.
QString tableText(const QString& key)
{
    const QString text = LHLocalized(key);
    // A missing entry shows up as an empty text or as the key itself; both become null so callers
    // can fall back.
    return text.isEmpty() || text == key ? QString() : text;
}

QString byteCount(qint64 bytes)
{
    // SI units with one decimal: 1500000 bytes shows as 1.5 MB.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

}  // namespace

QString LHCoreWindowController::detailsTextFor(const QString& text)
{
    // A null text becomes an invalid QVariant for cleanedNotes; a null cleaned result means
    // nothing to show, and callers skip it.
    const QString cleaned = LHCoreTexts::cleanedNotes(text.isNull() ? QVariant() : QVariant(text));
    if (cleaned.isNull())
        return QString();
    const QString label = tableText(QStringLiteral("update.feature.details"));
    // Falls back to an English label when the table has no entry.
    return LHFormat(label.isNull() ? QStringLiteral("Details: %@") : label, {LHLeftToRightText(cleaned)});
}

QString LHCoreWindowController::localizedNote(const LHCoreNote& note)
{
    const QString code = note.code.isNull() ? QStringLiteral("") : note.code;
    const QString data = note.data.isNull() ? QStringLiteral("") : note.data;
    // The raw form is the code alone, or code and data separated by a space; it is what shows when
    // no localized sentence applies.
    const QString raw = data.isEmpty() ? code : LHFormat(QStringLiteral("%@ %@"), {code, data});
    static const QMap<QString, QString> pathNotes{{"old-in-use", "update.core.note.oldInUse"},
                                                  {"old-kept", "update.core.note.oldKept"},
                                                  {"leftover", "update.core.note.leftover"},
                                                  {"could-not-flush", "update.core.note.couldNotFlush"}};
    static const QMap<QString, QString> packageNotes{{"replaced-unreadable", "update.core.note.replacedUnreadable"},
                                                     {"not-installed", "update.core.note.notInstalled"}};
    QString key;
    QVariant value;
    // Path notes are localized only when the data starts with a slash, package notes only for a
    // valid package identifier, stale-lock only for 1 to 15 digits, which always fit toLongLong;
    // anything else shows the raw form.
    if (pathNotes.contains(code) && data.startsWith(QLatin1Char('/'))) {
        key = pathNotes.value(code);
        value = LHLeftToRightText(data);
    } else if (packageNotes.contains(code) && LHCoreFeed::isValidIdentifier(data)) {
        key = packageNotes.value(code);
        // The version shown is the identifier past its first four characters.
        value = phpName(data.mid(4));
    } else if (code == QLatin1String("stale-lock") && !data.isEmpty() && data.size() <= 15 &&
               std::all_of(data.begin(), data.end(), [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; })) {
        key = QStringLiteral("update.core.note.staleLock");
        value = data.toLongLong();
    }
    const QString format = key.isNull() ? QString() : tableText(key);
    // A key without localized text also falls back to the raw form, so unknown notes still show.
    return format.isNull() ? raw : LHFormat(format, {value});
}

QString LHCoreWindowController::hostList(const QList<LHVirtualHost>& hosts)
{
    QStringList pieces;
    for (const LHVirtualHost& host : hosts)
        pieces.append(host.name().isEmpty() ? LHFormat(QStringLiteral("%ld"), {qint64(host.port())})
                                            : LHFormat(QStringLiteral("%ld (%@)"), {qint64(host.port()), host.name()}));
    return pieces.join(QStringLiteral(", "));
}

// ---- install ----------------------------------------------------------------------------------

void LHCoreWindowController::beginInstall(const LHCoreWindowRow& row)
{
    // Only rows with an offered entry can install or update.
    if (!row.offered)
        return;
    // From here on, answers of any earlier operation are dropped.
    const quint64 op = ++m_operation;
    const LHCoreEntryPtr pressed = row.offered;
    const QString identifier = row.identifier;
    m_notice.clear();
    m_poolText.clear();
    m_cancelling = false;
    m_lastPhase = -1;
    m_state = Preparing;
    setTexts(LHLocalizedFormat(QStringLiteral("update.core.op.installing"), {phpName(pressed->version())}), {},
             LHLocalized(QStringLiteral("update.core.phase.preparing")));
    stateChanged();
    QPointer<LHCoreWindowController> weak(this);
    // The list is fetched again before installing, so the install uses what the signed list offers
    // now, not the build the row was drawn from.
    m_fetcher->fetchCoreList([weak, op, pressed, identifier](const LHCoreListPtr& list, qint64 error) {
        LHDispatch::main([weak, op, pressed, identifier, list, error] {
            // Dropped if cancelled, since cancelPreparing raises m_operation, or if superseded.
            if (!weak || weak->m_operation != op || weak->m_state != Preparing)
                return;
            LHCoreWindowController& self = *weak;
            // The fresh list replaces the old one and the rows are rebuilt, whatever happens
            // below.
            self.acceptList(list, error);
            if (!list) {
                self.m_notice = LHLocalized(QStringLiteral("update.core.notice.refetchFailed"));
                return self.backToList();
            }
            const LHCoreWindowRow* fresh = self.rowFor(identifier);
            // Proceeds only if the row still offers the same version with the same SHA-256; the
            // same version with another hash is reported as republished, a different version as
            // changed, and both go back to the list for the user to choose again.
            if (fresh && fresh->offered &&
                (fresh->actions.contains(LHCoreWindowRow::Install) || fresh->actions.contains(LHCoreWindowRow::Update))) {
                if (fresh->offered->version() == pressed->version()) {
                    if (fresh->offered->sha256() == pressed->sha256()) {
                        // Another operation may have started during the fetch; then it returns to
                        // the list without a notice.
                        if (self.m_environment->otherOperationInProgress())
                            return self.backToList();
                        return self.runInstall(fresh->offered, op);
                    }
                    self.m_notice = LHLocalizedFormat(QStringLiteral("update.core.notice.republished"),
                                                      {phpName(pressed->version())});
                } else {
                    self.m_notice = LHLocalizedFormat(QStringLiteral("update.core.notice.changed"),
                                                      {phpName(pressed->version()), phpName(fresh->offered->version())});
                }
                return self.backToList();
            }
            // Nothing to install any more: either the pressed version is now installed, or the
            // package is no longer offered.
            if (fresh && !fresh->installedVersion.isNull() && fresh->installedVersion == pressed->version())
                self.m_notice = LHLocalizedFormat(QStringLiteral("update.core.notice.alreadyInstalled"),
                                                  {phpName(fresh->installedVersion)});
            else
                self.m_notice = LHLocalizedFormat(QStringLiteral("update.core.notice.gone"), {phpName(identifier.mid(4))});
            self.backToList();
        });
    });
}

void LHCoreWindowController::runInstall(const LHCoreEntryPtr& entry, quint64 op)
{
    // Working until the installer reports its first phase; phase 0 switches to Downloading.
    m_state = Working;
    stateChanged();
    QPointer<LHCoreWindowController> weak(this);
    m_installer->installEntry(
        entry,
        [weak, op](qint64 received, qint64 total) {
            // Ticks count only while Downloading. Example: 3000000 of 12000000 bytes gives 25
            // percent; a total of 0 or less shows 0. While cancelling, the detail keeps the
            // cancelling text.
            if (!weak || weak->m_operation != op || weak->m_state != Downloading)
                return;
            weak->m_progressPercent = total > 0 ? static_cast<double>(received) * 100.0 / static_cast<double>(total) : 0;
            if (!weak->m_cancelling)
                weak->m_detailText = LHLocalizedFormat(QStringLiteral("update.feature.progress"),
                                                       {byteCount(received), byteCount(total),
                                                        static_cast<qint64>(weak->m_progressPercent)});
            weak->render();
        },
        [weak, op, entry](qint64 phase) {
            // Phase and finish callbacks check only the operation, not the state, because phases
            // move the state themselves.
            if (weak && weak->m_operation == op)
                weak->phaseChanged(phase, false, entry->version());
        },
        [weak, op, entry](const LHCoreResult& result) {
            if (weak && weak->m_operation == op)
                weak->installFinished(result, entry);
        });
    // Posted here because stateChanged posted nothing: Preparing was already busy, so Working did
    // not flip busy().
    LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification, this);
}

void LHCoreWindowController::phaseChanged(qint64 phase, bool removal, const QString& version)
{
    m_lastPhase = phase;
    // Phase 0 starts the download with progress reset, phases 1 to 3 set Working with their own
    // detail; any other number keeps state and text but still clears cancelling and re-renders.
    switch (phase) {
    case 0:
        m_state = Downloading;
        m_progressPercent = 0;
        m_detailText = LHLocalized(QStringLiteral("update.core.phase.downloading"));
        break;
    case 1:
        m_state = Working;
        m_detailText = LHLocalizedFormat(QStringLiteral("update.core.phase.stoppingPool"), {phpName(version)});
        break;
    case 2:
        m_state = Working;
        bringForward();  // the password dialog is about to appear
        m_detailText = LHLocalized(removal ? QStringLiteral("update.core.phase.engine.remove")
                                           : QStringLiteral("update.core.phase.engine.install"));
        break;
    case 3:
        m_state = Working;
        m_detailText = LHLocalized(QStringLiteral("update.core.phase.refreshing"));
        break;
    default:
        break;
    }
    // Any phase change clears a pending cancel request, which re-enables the secondary button in
    // Downloading.
    m_cancelling = false;
    stateChanged();
}

void LHCoreWindowController::cancelDownload()
{
    // One cancel per download; further presses are ignored until a new phase clears the flag.
    if (m_state != Downloading || m_cancelling)
        return;
    m_cancelling = true;
    m_detailText = LHLocalized(QStringLiteral("update.feature.cancelling"));
    // Rendered before asking the installer, so the cancelling text and the disabled button show at
    // once.
    render();
    m_installer->cancel();
}

void LHCoreWindowController::installFinished(const LHCoreResult& result, const LHCoreEntryPtr& entry)
{
    m_cancelling = false;
    // Rows are rederived from the installed versions the install may have changed, and the update
    // check receives the current list again.
    rebuildRows();
    noteListToUpdateCheck();
    if (result.outcome == LHCoreResult::Cancelled) {
        // A cancel during phase 2 is reported as a password cancel, any other as a download
        // cancel.
        m_notice = LHLocalized(m_lastPhase == 2 ? QStringLiteral("update.core.notice.passwordCancelled")
                                                : QStringLiteral("update.core.notice.downloadCancelled"));
        return backToList();
    }
    // The result is shown first; only a finished install then starts checking the pool of that
    // short version.
    showResult(result, false, entry->version(), entry);
    if (result.outcome == LHCoreResult::Done) {
        m_poolText = LHLocalizedFormat(QStringLiteral("update.core.pool.checking"), {phpName(entry->shortVersion())});
        render();
        // m_operation is read after showResult, which leaves it unchanged; closing the result
        // raises it and ends the polling.
        checkPools(entry->shortVersion(), m_operation, 0);
    }
}

// ---- removal ----------------------------------------------------------------------------------

void LHCoreWindowController::beginRemove(const LHCoreWindowRow& row)
{
    const quint64 op = ++m_operation;
    // When no version is installed, the identifier past its first four characters names it.
    const QString version = row.installedVersion.isNull() ? row.identifier.mid(4) : row.installedVersion;
    const QString identifier = row.identifier;
    m_notice.clear();
    m_poolText.clear();
    m_lastPhase = -1;
    m_state = Preparing;
    setTexts(LHLocalizedFormat(QStringLiteral("update.core.op.removing"), {phpName(version)}), {},
             LHLocalized(QStringLiteral("update.core.phase.checkingHosts")));
    stateChanged();
    QPointer<LHCoreWindowController> weak(this);
    // Removal waits for the hosts check: only a readable answer with no hosts leads to
    // confirmation, while hosts using the package, or hosts that could not be read, go straight to
    // a not-started result.
    m_environment->hostsUsingIdentifier(identifier, [weak, op, identifier, version](const QList<LHVirtualHost>& hosts,
                                                                                     bool readable) {
        if (!weak || weak->m_operation != op || weak->m_state != Preparing)
            return;
        if (readable && hosts.isEmpty()) {
            // Kept for confirmRemove, which runs later from the button.
            weak->m_pendingRemoval = identifier;
            weak->m_pendingRemovalVersion = version;
            weak->m_state = ConfirmRemoval;
            weak->setTexts(LHLocalizedFormat(QStringLiteral("update.core.confirm.title"), {phpName(version)}), {},
                           LHLocalized(QStringLiteral("update.core.confirm.body")));
            weak->stateChanged();
            return;
        }
        const LHCoreResult result = LHCoreResult::notStartedWithProblem(
            readable ? LHCoreResult::HostsUse : LHCoreResult::HostsUnreadable, identifier, hosts);
        weak->showResult(result, true, version, nullptr);
    });
}

void LHCoreWindowController::cancelRemove()
{
    if (m_state != ConfirmRemoval)
        return;
    // Clearing it makes a late confirmRemove a no-op.
    m_pendingRemoval.clear();
    backToList();
}

void LHCoreWindowController::confirmRemove()
{
    if (m_state != ConfirmRemoval || m_pendingRemoval.isEmpty())
        return;
    const QString identifier = m_pendingRemoval, version = m_pendingRemovalVersion;
    // Cleared before anything else so one confirmation can start at most one removal.
    m_pendingRemoval.clear();
    // Checked again because time passed while the confirmation waited; if something else runs it
    // returns to the list without a notice.
    if (m_environment->otherOperationInProgress() || LHCoreInstaller::isBusy())
        return backToList();
    // A new number, so a stale answer from the hosts check or an earlier operation is dropped.
    const quint64 op = ++m_operation;
    m_state = Working;
    setTexts(LHLocalizedFormat(QStringLiteral("update.core.op.removing"), {phpName(version)}), {}, {});
    stateChanged();
    QPointer<LHCoreWindowController> weak(this);
    m_installer->removeIdentifier(
        identifier,
        [weak, op, version](qint64 phase) {
            if (weak && weak->m_operation == op)
                weak->phaseChanged(phase, true, version);
        },
        [weak, op, version](const LHCoreResult& result) {
            if (!weak || weak->m_operation != op)
                return;
            weak->rebuildRows();
            weak->noteListToUpdateCheck();
            if (result.outcome == LHCoreResult::Cancelled) {
                // A cancel during phase 2 names the version in its notice; any other cancel gets
                // the general one.
                weak->m_notice = weak->m_lastPhase == 2
                                     ? LHLocalizedFormat(QStringLiteral("update.core.notice.removeCancelled"), {phpName(version)})
                                     : LHLocalized(QStringLiteral("update.core.notice.cancelled"));
                return weak->backToList();
            }
            weak->showResult(result, true, version, nullptr);
        });
    LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification, this);
}

// ---- result -----------------------------------------------------------------------------------

void LHCoreWindowController::showResult(const LHCoreResult& result, bool removal, const QString& version,
                                        const LHCoreEntryPtr& entry)
{
    const QString versionName = phpName(version);
    // The identifier comes from the result, else from the entry, else is empty; the short name
    // below is built from it.
    const QString identifier = !result.identifier.isEmpty() ? result.identifier
                               : entry                      ? entry->identifier()
                                                            : QStringLiteral("");
    const QString shortName = phpName(LHShortOf(identifier));
    // Starts as the not-installed or not-removed sentence; only Done and Unverified replace it.
    QString title = LHLocalizedFormat(removal ? QStringLiteral("update.core.result.notRemoved")
                                              : QStringLiteral("update.core.result.notInstalled"),
                                      {versionName});
    QString detail;
    switch (result.outcome) {
    case LHCoreResult::Done:
        title = LHLocalizedFormat(removal ? QStringLiteral("update.core.result.removed")
                                          : QStringLiteral("update.core.result.installed"),
                                  {versionName});
        break;
    case LHCoreResult::Failed:
        detail = LHLocalized(QStringLiteral("update.core.result.failed"));
        break;
    case LHCoreResult::Refused:
        detail = LHLocalized(QStringLiteral("update.core.result.refused"));
        break;
    case LHCoreResult::Unverified: {
        title = LHLocalized(QStringLiteral("update.core.result.unverified"));
        // A fresh read of the installed versions decides whether the detail names the version now
        // installed or says the package is absent.
        const QMap<QString, QString> installed = m_environment->installedVersions();
        detail = installed.contains(result.identifier)
                     ? LHLocalizedFormat(QStringLiteral("update.core.result.unverified.installed"),
                                         {phpName(installed.value(result.identifier))})
                     : LHLocalizedFormat(QStringLiteral("update.core.result.unverified.absent"), {shortName});
        break;
    }
    case LHCoreResult::NotStarted:
        switch (result.problem) {
        case LHCoreResult::Busy:
            detail = LHLocalized(QStringLiteral("update.core.result.busy"));
            break;
        case LHCoreResult::Interrupted:
            detail = LHLocalized(QStringLiteral("update.core.result.interrupted"));
            break;
        case LHCoreResult::InvalidEntry:
            detail = LHLocalized(QStringLiteral("update.core.result.invalidEntry"));
            break;
        case LHCoreResult::StackTooOld: {
            // The higher of the built-in minimum and the entry's own minimum, compared with
            // compareVersion.
            QString required = LHCoreMinimumEngineVersion;
            if (entry && !entry->minNORBA().isEmpty() && LHUpdateCheck::compareVersion(entry->minNORBA(), required) > 0)
                required = entry->minNORBA();
            detail = LHLocalizedFormat(QStringLiteral("update.core.result.engineTooOld"), {LHLeftToRightText(required)});
            break;
        }
        case LHCoreResult::NoEngine:
            detail = LHLocalized(QStringLiteral("update.core.result.engineMissing"));
            break;
        case LHCoreResult::DownloadFailed:
            // Errors from the downloader's own domain pick the text by code: 2, 3, 4 and 7 the
            // verification text, 6 the space text, any other, including codes of other domains
            // counted as 0, the general failure.
            if (result.downloadError) {
                const long code =
                    result.downloadError->domain == LHUpdateDownloaderErrorDomain ? result.downloadError->code : 0;
                detail = LHLocalized(code == 2 || code == 3 || code == 4 || code == 7
                                         ? QStringLiteral("update.core.result.download.verify")
                                     : code == 6 ? QStringLiteral("update.core.result.download.space")
                                                 : QStringLiteral("update.core.result.download.failed"));
            } else {
                detail = LHLocalized(QStringLiteral("update.core.result.download.unusable"));
            }
            break;
        case LHCoreResult::NotInstalled:
            detail = LHLocalizedFormat(QStringLiteral("update.core.result.nothingToRemove"), {shortName});
            break;
        case LHCoreResult::HostsUse:
            detail = LHLocalizedFormat(QStringLiteral("update.core.result.usedByHosts"),
                                       {shortName, LHLeftToRightText(hostList(result.hosts))});
            break;
        case LHCoreResult::HostsUnreadable:
            detail = LHLocalized(QStringLiteral("update.core.result.hostsUnreadable"));
            break;
        case LHCoreResult::PoolNotStopped:
            detail = LHLocalizedFormat(QStringLiteral("update.core.result.poolNotStopped"), {shortName});
            break;
        default:
            detail = LHLocalized(QStringLiteral("update.core.result.failed"));
            break;
        }
        break;
    default:
        break;
    }
    QStringList body;
    // A hosts refusal opens the body with a line saying the hosts were checked.
    if (result.outcome == LHCoreResult::NotStarted && result.problem == LHCoreResult::HostsUse)
        body.append(LHLocalized(QStringLiteral("update.core.result.hostsChecked")));
    // Up to three detail lines, each added only when non-null after cleaning.
    for (const QString& text : {detailsTextFor(result.engineMessage),
                                detailsTextFor(result.downloadError ? result.downloadError->description : QString()),
                                detailsTextFor(result.poolReason)})
        if (!text.isNull())
            body.append(text);
    // A note's own words are cleaned of outside controls before they are set in its sentence, which
    // then isolates a path in it.
    for (const LHCoreNote& note : result.notes) {
        const QString text = localizedNote({LHCoreTexts::cleanedNotes(note.code), LHCoreTexts::cleanedNotes(note.data)});
        if (!text.isEmpty())
            body.append(text);
    }
    m_state = Result;
    // Cleared so an earlier pool text does not remain; installFinished sets its own after this
    // call returns.
    m_poolText.clear();
    setTexts(title, body.join(QLatin1Char('\n')), detail);
    stateChanged();
    // Every outcome except Done is logged, with left-to-right marks removed from the texts.
    if (result.outcome != LHCoreResult::Done) {
        const QString operation = removal ? QStringLiteral("remove-core") : QStringLiteral("install-core");
        LHDiagnostic(LHWithoutLeftToRightMarks(LHFormat(QStringLiteral("NORBA: esito di %@ %@: %@ | %@ | %@"),
                                                        {operation, result.identifier, m_titleText, m_detailText, m_bodyText})));
    }
    // Brought to the front so the result is seen even if the window lost focus during the
    // operation.
    bringForward();
}

void LHCoreWindowController::checkPools(const QString& shortVersion, quint64 op, quint64 attempt)
{
    QPointer<LHCoreWindowController> weak(this);
    m_environment->poolSituationForShortVersion(shortVersion, [weak, shortVersion, op, attempt](qint64 situation) {
        // Polling stops once the result is closed or a new operation begins, since either changes
        // m_operation or the state.
        if (!weak || weak->m_operation != op || weak->m_state != Result)
            return;
        // A pool not yet running is checked again after m_poolInterval until m_poolAttempts checks
        // were made: with the default 20, up to 19 retries after the first check. Any other
        // situation, or the last attempt, is shown.
        if (situation == LHCorePoolNotRunning && attempt + 1 < weak->m_poolAttempts) {
            LHDispatch::after(weak->m_poolInterval, weak, [weak, shortVersion, op, attempt] {
                if (weak)
                    weak->checkPools(shortVersion, op, attempt + 1);
            });
            return;
        }
        static const QMap<qint64, QString> keys{{LHCorePoolUnused, "update.core.pool.unused"},
                                                {LHCorePoolApacheOff, "update.core.pool.apacheOff"},
                                                {LHCorePoolSibling, "update.core.pool.homebrew"},
                                                {LHCorePoolRunning, "update.core.pool.running"},
                                                {LHCorePoolNotRunning, "update.core.pool.notRunning"}};
        // Situations without a key show the unknown text.
        weak->m_poolText = LHLocalizedFormat(keys.value(situation, QStringLiteral("update.core.pool.unknown")),
                                             {phpName(shortVersion)});
        weak->render();
    });
}

void LHCoreWindowController::closeResult()
{
    if (m_state != Result)
        return;
    // Raised so pool polling and other late answers for this result are dropped.
    ++m_operation;
    m_poolText.clear();
    backToList();
}

void LHCoreWindowController::cancelPreparing()
{
    if (m_state != Preparing)
        return;
    // Raised so the pending fetch or hosts check is dropped when it answers.
    ++m_operation;
    m_notice = LHLocalized(QStringLiteral("update.core.notice.cancelled"));
    backToList();
}

void LHCoreWindowController::windowWillClose()
{
    switch (m_state) {
    case Preparing:
        cancelPreparing();
        break;
    case Downloading:
    case Working:
        if (m_lastPhase == 2 || m_lastPhase == 3)
            break;  // the engine runs or the list is being refreshed: the operation goes on
        // Other phases are cancelled through the installer, whose outcome arrives later in the
        // finish callback.
        m_cancelling = true;
        m_installer->cancel();
        break;
    case ConfirmRemoval:
        cancelRemove();
        break;
    case Result:
        closeResult();
        break;
    default:
        break;
    }
}
