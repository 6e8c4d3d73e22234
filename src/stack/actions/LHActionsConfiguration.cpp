// The command object's staged configuration writer.

#include "foundation/LHServiceMonitor.h"
#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "foundation/LHPaths.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHStagedConfiguration.h"
#include "stack/actions/LHActions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

using Outcome = LHActions::ChangeOutcome;

bool has(const QString& output, const char* marker)
{
    return output.contains(QLatin1String(marker));
}

// The files the script names on lines beginning with `prefix`, each as "backup -> target".
QString namedFiles(const QString& output, QLatin1String prefix)
{
    QStringList pairs;
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            pairs.append(line.mid(prefix.size()).trimmed());
    // The files and their backups are paths, named in the user's message in their own order.
    return LHLeftToRightText(pairs.join(QStringLiteral("; ")));
}

// Files that were not put back: those that could not be written named beside their backups, to
// copy by hand, in the message `key` (chosen by who failed: this change's rollback, or an earlier
// change's recovery, `earlier`); those whose backup was refused named alone, never offered for
// copying; and a file found where one was put back that NORBA did not make (the target itself, or
// the new file beside it) named as the file that was wrong.
Outcome restoreFailed(const QString& output, bool earlier)
{
    const QString failed = namedFiles(output, QLatin1String("RESTORE FAILED: "));
    const QString refused = namedFiles(output, QLatin1String("RESTORE REFUSED: "));
    const QString wrong = namedFiles(output, QLatin1String("RESTORE WRONG FILE: "));
    QStringList parts;
    if (!failed.isEmpty())
        parts.append(LHLocalizedFormat(QLatin1String(earlier ? "wizard.failed.unrestored" : "wizard.failed.restore"), {failed}));
    // Only the first part of an earlier change's report says that this change was not made.
    if (!refused.isEmpty())
        parts.append(LHLocalizedFormat(QLatin1String(earlier && parts.isEmpty() ? "wizard.failed.unrestored.refused"
                                                                                 : "wizard.failed.restore.refused"),
                                       {refused}));
    if (!wrong.isEmpty())
        parts.append(LHLocalizedFormat(QLatin1String(earlier && parts.isEmpty() ? "wizard.failed.unrestored.wrong"
                                                                                 : "wizard.failed.restore.wrong"),
                                       {wrong}));
    return {parts.join(QLatin1Char(' ')), true, false, false};
}

// A cut-short change whose journal could not be read: the newest backups are all there is to go by.
Outcome journalUnreadable(const QString& output)
{
    const QString backups = namedFiles(output, QLatin1String("NEWEST BACKUP: "));
    return {backups.isEmpty() ? LHLocalized(QStringLiteral("wizard.recovered.unreadable.none"))
                              : LHLocalizedFormat(QStringLiteral("wizard.recovered.unreadable"), {backups}),
            true, false, false};
}

// Files that could not be put back, or a journal that could not be read: that is the whole report.
bool restoreIsTheReport(const QString& output)
{
    return output.contains(QLatin1String("NORBA_RESTORE_FAILED")) || output.contains(QLatin1String("NORBA_JOURNAL_UNREADABLE"));
}

// Every marker that ends a change script; output without one means the script was cut short.
bool ended(const QString& output)
{
    for (const char* marker : {"NORBA_BACKUP_FAILED", "NORBA_STAGED_CHANGED", "NORBA_COPY_FAILED", "NORBA_CONFIGTEST_FAILED",
                               "NORBA_RESTART_FAILED", "NORBA_RESTORE_FAILED", "NORBA_LOCK_FAILED", "NORBA_JOURNAL_UNREADABLE",
                               "NORBA_OK"})
        if (has(output, marker))
            return true;
    return false;
}

// What a recovery of an interrupted change did, for the one message the user gets about it; empty
// when there was none to recover.
std::optional<Outcome> recovered(const QString& output)
{
    if (has(output, "NORBA_RESTORE_FAILED"))
        return restoreFailed(output, false);
    if (has(output, "NORBA_JOURNAL_UNREADABLE"))
        return journalUnreadable(output);
    if (has(output, "NORBA_NOTHING_PUT_BACK"))
        return Outcome{LHLocalized(QStringLiteral("wizard.recovered.untouched")), false, false, false};
    if (has(output, "NORBA_RECOVERED_APACHE_DOWN"))
        return Outcome{LHLocalizedFormat(QStringLiteral("wizard.recovered.down"),
                                         {LHLeftToRightText(QStringLiteral("sudo ") + LHShellQuote(LHPaths::controlScript())
                                                            + QStringLiteral(" startapache"))}),
                       true, false, false};
    if (has(output, "NORBA_RECOVERED"))
        return Outcome{LHLocalized(QStringLiteral("wizard.recovered")), true, false, false};
    return std::nullopt;
}

// A change script cut short (no final marker), after the recovery ran: its output decides, and
// without a journal the targets tell whether the change had been completed (its journal goes only
// after a proven restart) or had not touched anything yet. Unreadable targets are left out.
Outcome interrupted(const LHTaskResult& recovery, const std::function<bool()>& changeInPlace)
{
    // The journal shows the change had not changed any file yet.
    if (!recovery.cancelled && has(recovery.output, "NORBA_NOTHING_PUT_BACK"))
        return {LHLocalized(QStringLiteral("wizard.interrupted.untouched")), true, false, false};
    if (recovery.cancelled || !has(recovery.output, "NORBA_NOTHING_TO_RECOVER")) {
        if (auto done = recovered(recovery.output))
            return *done;
        return {LHLocalized(QStringLiteral("wizard.interrupted.pending")), true, false, false};
    }
    if (changeInPlace && changeInPlace())
        return {LHLocalized(QStringLiteral("wizard.interrupted.applied")), false, true, true};
    return {LHLocalized(QStringLiteral("wizard.interrupted.untouched")), true, false, false};
}

// Whether every readable target holds its new bytes (and at least one is readable).
bool allNew(const QMap<QString, QByteArray>& contents)
{
    int readable = 0;
    bool same = true;
    for (auto it = contents.begin(); it != contents.end(); ++it) {
        QFile file(it.key());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        ++readable;
        same = same && file.readAll() == it.value();
    }
    return readable > 0 && same;
}

Outcome decide(const LHTaskResult& result, const std::function<QString(bool&)>& successProvider)
{
    const QString& out = result.output;
    const auto failed = [](const char* key) {
        return Outcome{LHLocalized(QString::fromLatin1(key)), true, false, false};
    };
    if (result.cancelled)
        return {LHLocalized(QStringLiteral("msg.cancelled")), false, false, false};
    // A file that could not be put back outweighs every other outcome: the user must act. When it
    // was an earlier change's file, the script stopped before this change: it says so.
    if (has(out, "NORBA_RESTORE_FAILED"))
        return restoreFailed(out, has(out, "NORBA_EARLIER_CHANGE"));
    // The script stops before this change touches anything when an earlier one was cut short and
    // its journal cannot be read: that change may have left files half changed.
    if (has(out, "NORBA_JOURNAL_UNREADABLE"))
        return {LHLocalizedFormat(QStringLiteral("wizard.failed.unreadable"), {journalUnreadable(out).message}), true, false, false};
    if (out.contains(QLatin1String("NORBA_LOCK_FAILED")))
        return failed("wizard.failed.lock");
    if (out.contains(QLatin1String("NORBA_BACKUP_FAILED")))
        return failed("wizard.failed.backup");
    if (out.contains(QLatin1String("NORBA_STAGED_CHANGED")))
        return failed("wizard.failed.staged");
    if (out.contains(QLatin1String("NORBA_COPY_FAILED")))
        return failed(out.contains(QLatin1String("NORBA_NOTHING_CHANGED")) ? "wizard.failed.copy.untouched" : "wizard.failed.copy");
    if (out.contains(QLatin1String("NORBA_CONFIGTEST_FAILED")))
        return failed("wizard.failed.configtest");
    if (out.contains(QLatin1String("NORBA_RESTART_FAILED")))
        return failed("wizard.failed.restart");
    switch (LHScriptOutcomeOf(out)) {
    case 2:
        return {LHUnverifiedMessage(out), false, true, true, true};
    case 1: {
        bool warning = false;
        const QString text = successProvider ? successProvider(warning) : QString(QLatin1String(""));
        return {text, false, warning, true};
    }
    default:
        return {LHActions::firstMeaningfulLine(out), true, false, false};
    }
}

}  // namespace

void LHActions::runConfigurationChange(std::function<void(std::function<void()> finished)> change)
{
    m_configurationChanges.push_back(std::move(change));
    if (!m_configurationChangeRunning)
        startNextConfigurationChange();
}

void LHActions::startNextConfigurationChange()
{
    if (m_configurationChanges.empty()) {
        m_configurationChangeRunning = false;
        return;
    }
    m_configurationChangeRunning = true;
    auto change = std::move(m_configurationChanges.front());
    m_configurationChanges.pop_front();
    auto once = std::make_shared<bool>(false);
    change([this, once] {
        if (*once)
            return;
        *once = true;
        // The next change starts from the event loop, never inside the previous one's completion.
        LHDispatch::main([this] { startNextConfigurationChange(); });
    });
}

void LHActions::replaceConfigurationWith(const QMap<QString, QByteArray>& contents, const QString& progress,
                                         const QString& success, std::function<void(bool)> completion)
{
    replaceConfigurationWithProvider(
        contents, progress, [success](bool&) { return success; }, std::move(completion));
}

void LHActions::replaceConfigurationWithProvider(const QMap<QString, QByteArray>& contents, const QString& progress,
                                                 std::function<QString(bool& warning)> successProvider,
                                                 std::function<void(bool)> completion)
{
    if (contents.isEmpty()) {
        if (completion)
            completion(true);
        return;
    }
    replaceConfigurationComputed([contents] { return std::optional(contents); }, progress, std::move(successProvider),
                                 std::move(completion));
}

void LHActions::replaceConfigurationComputed(ConfigurationContents contents, const QString& progress,
                                             std::function<QString(bool& warning)> successProvider,
                                             std::function<void(bool)> completion)
{
    runConfigurationChange([this, contents, progress, successProvider, completion](std::function<void()> finished) {
        // Read now, not when asked: a change that ran meanwhile is in the files and stays there.
        const std::optional<QMap<QString, QByteArray>> computed = contents();
        if (!computed || computed->isEmpty()) {
            if (completion)
                completion(computed.has_value());
            finished();
            return;
        }
        runReplacement(*computed, progress, successProvider, completion, std::move(finished));
    });
}

void LHActions::runReplacement(const QMap<QString, QByteArray>& contents, const QString& progress,
                               const std::function<QString(bool&)>& successProvider,
                               const std::function<void(bool)>& completion, std::function<void()> finished)
{
    const auto complete = [completion, finished](bool ok) {
        if (completion)
            completion(ok);
        finished();
    };
    if (m_hooks.refuseStartIfInterrupted && m_hooks.refuseStartIfInterrupted()) {
        complete(false);
        return;
    }
    const std::optional<LHStagedScript> staged = LHStageConfiguration(contents);
    if (!staged) {
        postMessage(LHLocalized(QStringLiteral("wizard.failed.backup")), true);
        complete(false);
        return;
    }
    if (!progress.isEmpty())
        postMessage(progress, false);
    QPointer<LHServiceMonitor> watched(&monitor());
    const auto report = [this, watched, complete](const Outcome& outcome) {
        postMessage(outcome.message, outcome.isError, outcome.isWarning);
        if (watched)
            watched->refreshNow();
        if (outcome.success)
            LHNotificationCenter::shared().post(LHProjectsMayHaveChangedNotification);
        complete(outcome.success);
    };
    runChangeScript(staged->script, staged->folder, [contents] { return allNew(contents); }, successProvider, report);
}

void LHActions::runChangeScript(const QString& script, const QString& stagingFolder, std::function<bool()> changeInPlace,
                                std::function<QString(bool&)> successProvider, std::function<void(const ChangeOutcome&)> report)
{
    LHTaskRunner::runPrivilegedShell(script, [this, stagingFolder, successProvider, changeInPlace,
                                              report](const LHTaskResult& result) {
        if (!stagingFolder.isEmpty())
            QDir(stagingFolder).removeRecursively();
        // The root shell never began (refused, no agent, no helper): nothing ran, so nothing was cut
        // short and there is nothing to recover; asking for the password again would be wrong too.
        if (!result.cancelled && !result.started) {
            report({LHActions::firstMeaningfulLine(result.output), true, false, false});
            return;
        }
        // An earlier change that was cut short was put back before this one ran.
        if (!result.cancelled && !restoreIsTheReport(result.output))
            if (auto earlier = recovered(result.output))
                postMessage(earlier->message, earlier->isError, earlier->isWarning);
        if (result.cancelled || ended(result.output)) {
            report(decide(result, successProvider));
            return;
        }
        // Cut short: the journal, when there is one, puts the change back now.
        LHTaskRunner::runPrivilegedShell(LHRootChangeRecoveryScript(), [changeInPlace, report](const LHTaskResult& recovery) {
            report(interrupted(recovery, changeInPlace));
        });
    });
}

void LHActions::recoverInterruptedConfigurationChange(std::function<void(bool)> completion)
{
    LHRemoveLeftStagingFolders();
    if (!LHRootChangeNeedsRecovery()) {
        if (completion)
            completion(false);
        return;
    }
    runConfigurationChange([this, completion](std::function<void()> finished) {
        QPointer<LHServiceMonitor> watched(&monitor());
        LHTaskRunner::runPrivilegedShell(LHRootChangeRecoveryScript(), [this, completion, finished,
                                                                        watched](const LHTaskResult& result) {
            if (!result.cancelled) {
                if (auto outcome = recovered(result.output))
                    postMessage(outcome->message, outcome->isError, outcome->isWarning);
                else if (result.started && !has(result.output, "NORBA_NOTHING_TO_RECOVER") && !has(result.output, "NORBA_LOCK_FAILED"))
                    // The recovery itself was cut short (its root shell ended without a word): its
                    // journal stays, and the next start takes it up again.
                    postMessage(LHLocalized(QStringLiteral("wizard.recovery.interrupted")), true);
            }
            if (watched)
                watched->refreshNow();
            if (completion)
                completion(!result.cancelled && has(result.output, "NORBA_RECOVERED"));
            finished();
        });
    });
}
