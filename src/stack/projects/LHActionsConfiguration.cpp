// The command object's staged configuration writer.

#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHStagedConfiguration.h"
#include "stack/projects/LHActions.h"

#include <QDir>

namespace {

// Result of reading one script run: the message to post, the two flags passed on to postMessage,
// and whether the change succeeded, which decides the completion value and the projects
// notification.
struct Outcome {
    QString message;
    bool isError = false;
    bool isWarning = false;
    bool success = false;
};

// Checks run in a fixed order and the first match wins: cancellation, then the five marker
// strings, then the script's outcome code. So output containing both the backup and the copy
// markers reports the backup failure.
Outcome decide(const LHTaskResult& result, const std::function<QString(bool&)>& successProvider)
{
    const QString& out = result.output;
    const auto failed = [](const char* key) {
        return Outcome{LHLocalized(QString::fromLatin1(key)), true, false, false};
    };
    // Cancellation outranks any marker in the output and counts as neither an error nor a success.
    if (result.cancelled)
        return {LHLocalized(QStringLiteral("msg.cancelled")), false, false, false};
    if (out.contains(QLatin1String("NORBA_BACKUP_FAILED")))
        return failed("wizard.failed.backup");
    if (out.contains(QLatin1String("NORBA_STAGED_CHANGED")))
        return failed("wizard.failed.staged");
    if (out.contains(QLatin1String("NORBA_COPY_FAILED")))
        return failed("wizard.failed.copy");
    if (out.contains(QLatin1String("NORBA_CONFIGTEST_FAILED")))
        return failed("wizard.failed.configtest");
    if (out.contains(QLatin1String("NORBA_RESTART_FAILED")))
        return failed("wizard.failed.restart");
    // An outcome of 2 is a success posted as a warning with LHUnverifiedMessage's text. An outcome
    // of 1 is a success whose text comes from the provider, which may also set the warning flag.
    // Any other value is an error showing the output's first meaningful line.
    switch (LHScriptOutcomeOf(out)) {
    case 2:
        return {LHUnverifiedMessage(out), false, true, true};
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

// Queues the change and runs changes one at a time, in the order they were added. Each change must
// call `finished` before the next one can start.
void LHActions::runConfigurationChange(std::function<void(std::function<void()> finished)> change)
{
    m_configurationChanges.push_back(std::move(change));
    // While a change is running, its `finished` call starts the next one, so nothing is started
    // here.
    if (!m_configurationChangeRunning)
        startNextConfigurationChange();
}

// An empty queue clears the running flag, so the next runConfigurationChange starts at once.
void LHActions::startNextConfigurationChange()
{
    if (m_configurationChanges.empty()) {
        m_configurationChangeRunning = false;
        return;
    }
    m_configurationChangeRunning = true;
    auto change = std::move(m_configurationChanges.front());
    m_configurationChanges.pop_front();
    // Shared by every copy of the callback, so only the first `finished` call advances the queue
    // and any later call is ignored.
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
    // A fixed text never sets the warning flag.
    replaceConfigurationWithProvider(
        contents, progress, [success](bool&) { return success; }, std::move(completion));
}

void LHActions::replaceConfigurationWithProvider(const QMap<QString, QByteArray>& contents, const QString& progress,
                                                 std::function<QString(bool& warning)> successProvider,
                                                 std::function<void(bool)> completion)
{
    // An empty map succeeds at once, without queuing, posting a message or running a script.
    if (contents.isEmpty()) {
        if (completion)
            completion(true);
        return;
    }
    // Everything is captured by value because the change may run well after this call returns.
    runConfigurationChange([this, contents, progress, successProvider, completion](std::function<void()> finished) {
        runReplacement(contents, progress, successProvider, completion, std::move(finished));
    });
}

void LHActions::runReplacement(const QMap<QString, QByteArray>& contents, const QString& progress,
                               const std::function<QString(bool&)>& successProvider,
                               const std::function<void(bool)>& completion, std::function<void()> finished)
{
    // Every exit below goes through this, so the queue always advances. The caller's completion
    // runs before the next change is scheduled.
    const auto complete = [completion, finished](bool ok) {
        if (completion)
            completion(ok);
        finished();
    };
    if (m_hooks.refuseStartIfInterrupted && m_hooks.refuseStartIfInterrupted()) {
        complete(false);
        return;
    }
    // A failure to stage is reported with the backup-failed text.
    const std::optional<LHStagedScript> staged = LHStageConfiguration(contents);
    if (!staged) {
        postMessage(LHLocalized(QStringLiteral("wizard.failed.backup")), true);
        complete(false);
        return;
    }
    if (!progress.isEmpty())
        postMessage(progress, false);
    const QString folder = staged->folder;
    // The monitor may be destroyed while the privileged script runs; the guarded pointer then
    // reads null and the refresh is skipped.
    QPointer<LHServiceMonitor> watched(&monitor());
    LHTaskRunner::runPrivilegedShell(staged->script, [this, folder, successProvider, complete,
                                                      watched](const LHTaskResult& result) {
        // The staged folder is removed whatever the outcome.
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
        const Outcome outcome = decide(result, successProvider);
        postMessage(outcome.message, outcome.isError, outcome.isWarning);
        if (watched)
            watched->refreshNow();
        if (outcome.success)
            LHNotificationCenter::shared().post(LHProjectsMayHaveChangedNotification);
        complete(outcome.success);
    });
}
