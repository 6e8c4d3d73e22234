/*
 * Turns the outcome of a download or an install into the title, detail and follow-up the update
 * window shows. LHDownloadFailure maps a downloader error code to failure texts and a retry
 * choice. LHInstallResultFor maps an engine outcome, the version it applied and a pending quit
 * request to texts, restart flags and an automatic step. LHVersionAfter reads the update chain,
 * whose steps are QVariantMaps read by key through stepValue, to name the version that follows.
 */
#include "updates/stack/ui/LHUpdateResults.h"

#include "foundation/LHLayoutDirection.h"
#include "platform/LHStrings.h"
#include "updates/stack/LHUpdateDownloader.h"

#include <QVariantMap>

namespace {

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

QString stepValue(const QVariant& step, const char* name)
{
    // A step that is not a map, or that lacks the key, gives an empty string.
    return step.toMap().value(QString::fromLatin1(name)).toString();
}

}  // namespace

std::optional<LHDownloadFailureResult> LHDownloadFailure(const std::optional<LHError>& error)
{
    // Errors of another domain, and no error at all, count as a failed transfer.
    const long code = error && error->domain == LHUpdateDownloaderErrorDomain ? error->code : 1;
    // Code 5 gives no result at all. Retry is offered for hash and signature failures and for the
    // default case, but not for size, chain or space failures. With no error, code 1 falls to the
    // default download-failed texts with a retry.
    switch (code) {
    case 5:
        return std::nullopt;
    case 2:
        return LHDownloadFailureResult {L("update.feature.verify.failed"), L("update.feature.verify.size"), false};
    case 3:
        return LHDownloadFailureResult {L("update.feature.verify.failed"), L("update.feature.verify.hash"), true};
    case 4:
        return LHDownloadFailureResult {L("update.feature.verify.failed"), L("update.feature.verify.signature"), true};
    case 7:
        return LHDownloadFailureResult {L("update.feature.verify.failed"), L("update.feature.verify.chain"), false};
    case 6:
        return LHDownloadFailureResult {L("update.feature.space"), L("update.feature.download.untouched"), false};
    default:
        return LHDownloadFailureResult {L("update.feature.download.failed"), L("update.feature.download.untouched"), true};
    }
}

QString LHVersionAfter(const QVariantList& chain, const QString& version)
{
    // The first match wins. With steps 1.0→1.1 and 1.1→1.2, "1.1" gives "1.2", while "0.9" matches
    // none and falls back to the last step's "1.2".
    for (const QVariant& step : chain)
        if (stepValue(step, "from") == version)
            return stepValue(step, "to");
    if (!chain.isEmpty())
        return stepValue(chain.last(), "to");
    return QStringLiteral("?");
}

LHInstallResult LHInstallResultFor(int outcome, const QString& message, const QString& applied,
                                   const QVariantList& chain, bool quitRequested)
{
    using Step = LHInstallResult::Step;
    LHInstallResult r;
    // Nothing was installed. The detail is left out when the engine's own sentence already says it.
    const auto notUpdated = [&](const char* phrase, const char* detailKey) {
        r.title = L("update.feature.result.notUpdated");
        // For example, a message reading "Stopped before anything was changed" under outcome 3
        // leaves the detail null, since the match ignores case.
        r.detail = message.contains(QLatin1String(phrase), Qt::CaseInsensitive) ? QString() : L(detailKey);
        r.automatic = quitRequested ? Step::Quit : Step::None;
    };
    switch (outcome) {
    case 0: {
        // A null applied version falls back to the last step's target; an empty but non-null one
        // is used as it is.
        const QString version = applied.isNull() && !chain.isEmpty() ? stepValue(chain.last(), "to") : applied;
        r.title = LHLocalizedFormat(QStringLiteral("update.feature.result.updated"), {LHLeftToRightText(version)});
        // Engine notes are for the user to read before the restart.
        const bool notes = !message.isEmpty();
        r.detail = L(notes ? "update.feature.result.restartNeeded" : "update.feature.result.relaunch");
        r.restartRequired = r.offerRestart = notes;
        // With notes, the user must restart by hand unless a quit was requested, which turns it
        // into an automatic relaunch. Without notes, the relaunch is always automatic.
        r.automatic = notes && !quitRequested ? Step::None : Step::Relaunch;
        break;
    }
    case 1:
        // Outcome 1 with no applied version means nothing stayed installed, and it is reported as
        // not updated.
        if (applied.isNull()) {
            notUpdated("put back as it was", "update.feature.result.restored");
            break;
        }
        r.title = LHLocalizedFormat(QStringLiteral("update.feature.result.partial"),
                                    {LHLeftToRightText(applied), LHLeftToRightText(LHVersionAfter(chain, applied))});
        r.detail = LHLocalizedFormat(QStringLiteral("update.feature.result.partial.restart"), {LHLeftToRightText(applied)});
        r.restartRequired = r.offerRestart = true;
        // A partial install asks for a restart but relaunches on its own only when a quit was
        // requested.
        r.automatic = quitRequested ? Step::Relaunch : Step::None;
        break;
    case 3:
        notUpdated("before anything was changed", "update.feature.result.refused");
        break;
    default:
        // Needs attention: a quit asked during the install is dropped, so the user sees this.
        r.title = L("update.feature.result.attention");
        // A restart is offered only when some version was applied, and no automatic step follows.
        r.offerRestart = !applied.isNull();
        r.detail = L(applied.isNull() ? "update.feature.result.attention.detail"
                                      : "update.feature.result.attention.restart");
        break;
    }
    return r;
}
