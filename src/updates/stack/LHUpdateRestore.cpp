/*
 * Tracks whether the update engine left an unfinished update, refuses service starts while it
 * does, and walks the user through restoring it. The shared instance reads the interrupted state
 * through LHUpdateInstaller at construction and again in recheck, which posts
 * LHServicesDidChangeNotification only when that state changes. presentOffer shows the offer
 * through the sheet runner. Its first button calls restore, whose completion reaches
 * restoreFinished, which shows the result sheet and may relaunch. m_alertOnScreen and m_restoring
 * keep a second offer from appearing while a sheet is up or a restore runs.
 */
#include "updates/stack/LHUpdateRestore.h"

#include "foundation/LHLayoutDirection.h"
#include "platform/LHDispatch.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "updates/stack/LHUpdateInstaller.h"

#include <QRegularExpression>
#include <QSet>

namespace {

const QSet<QString>& wordsThatStartServices()
{
    // Matching is exact and case-sensitive. The set is a function-local static, built once, and
    // the language makes that first initialization thread-safe.
    static const QSet<QString> words{
        QStringLiteral("start"),        QStringLiteral("startapache"),  QStringLiteral("startmysql"),
        QStringLiteral("restart"),      QStringLiteral("restartapache"), QStringLiteral("reload"),
        QStringLiteral("reloadapache"), QStringLiteral("reloadmysql"),  QStringLiteral("enablessl"),
        QStringLiteral("disablessl"),
    };
    return words;
}

}  // namespace

LHUpdateRestore& LHUpdateRestore::shared()
{
    // Allocated once and never deleted, so the observer registered with `this` in the constructor
    // stays valid for the rest of the process.
    static LHUpdateRestore* guard = new LHUpdateRestore;
    return *guard;
}

LHUpdateRestore::LHUpdateRestore()
    : m_interrupted(LHUpdateInstaller::interruptedUpdate())
    , m_relaunch([] { LHUpdateInstaller::relaunchAndQuit(); })
{
    // Any post of the offer notification, from whatever sender, is answered by presentOffer on the
    // main thread, where the flags and the sheet runner are used.
    LHNotificationCenter::shared().addObserver(LHUpdateInterruptedOfferNotification, nullptr, this,
                                               [this](const LHNotification&) {
                                                   LHDispatch::main([this] { presentOffer(); });
                                               });
}

bool LHUpdateRestore::actionStartsServices(const QVariant& word)
{
    // Only a QString variant counts; a byte array or number holding the same word returns false.
    if (word.typeId() != QMetaType::QString)
        return false;
    return wordsThatStartServices().contains(word.toString());
}

QString LHUpdateRestore::disabledTooltip()
{
    return LHLocalized(QStringLiteral("update.interrupted.tooltip"));
}

bool LHUpdateRestore::versionsKnown(const QString& description)
{
    const QStringList parts = description.split(QLatin1Char(' '));
    // Needs exactly two space-separated parts. "1.2 1.3" passes, while "unknown 1.3" and "1.2"
    // fail. "1.2  1.3" with two spaces splits into three parts and fails too.
    return parts.size() == 2 && parts[0] != QLatin1String("unknown") && parts[1] != QLatin1String("unknown");
}

QString LHUpdateRestore::explanationFor(const QString& description)
{
    // A null description means no interrupted update was read, so it falls to the generic text
    // without being split.
    if (!description.isNull() && versionsKnown(description)) {
        const QStringList parts = description.split(QLatin1Char(' '));
        return LHLocalizedFormat(QStringLiteral("update.interrupted.body"),
                                 {LHLeftToRightText(parts[0]), LHLeftToRightText(parts[1])});
    }
    return LHLocalized(QStringLiteral("update.interrupted.body.generic"));
}

void LHUpdateRestore::recheck()
{
    const QString now = LHUpdateInstaller::interruptedUpdate();
    // Qt's == treats a null and an empty QString as equal, so nullness is compared on its own to
    // catch a change between the two.
    const bool changed = now.isNull() != m_interrupted.isNull() || now != m_interrupted;
    m_interrupted = now;
    if (changed)
        postChange();
}

void LHUpdateRestore::postChange()
{
    LHNotificationCenter::shared().post(LHServicesDidChangeNotification, this);
}

bool LHUpdateRestore::refuseStartIfInterrupted()
{
    // Reads the state afresh so a journal that appeared or vanished since the last check decides
    // the answer. The return stays true even when presentOffer declines to show anything.
    recheck();
    if (m_interrupted.isNull())
        return false;
    presentOffer();
    return true;
}

void LHUpdateRestore::presentOffer()
{
    // Checked before recheck so that no sheet is stacked on another and no offer appears during a
    // restore.
    if (m_alertOnScreen || m_restoring)
        return;
    recheck();
    // Without a sheet runner nothing is shown and the flags stay untouched.
    if (m_interrupted.isNull() || !m_sheet)
        return;
    const LHAlertContent offer = offerContent(m_interrupted);
    // Set before the runner is called, so a presentOffer reached while the sheet is up is turned
    // away.
    m_alertOnScreen = true;
    m_sheet(offer, [this](int button) {
        m_alertOnScreen = false;
        // Button 0 is the first of offerContent's buttons, the restore one. Any other index leaves
        // the update interrupted.
        if (button == 0)
            restore();
    });
}

void LHUpdateRestore::restore()
{
    if (m_restoring)
        return;
    // Set and announced before the engine starts, so observers see the restore as running. The
    // completion clears it before restoreFinished, so that method's recheck and post report the
    // restore as over.
    m_restoring = true;
    postChange();
    LHUpdateInstaller::restoreWithCompletion([this](int outcome, const QString& version, const QString& message) {
        m_restoring = false;
        restoreFinished(outcome, version, message);
    });
}

QString LHUpdateRestore::serviceThatDidNotStart(const QString& message)
{
    if (message.isEmpty())
        return {};
    // The lazy group starts at the first "but ". "stopped but apache did not start again" gives
    // "apache", and "done but slow, but mysql did not start again" gives "slow, but mysql".
    static const QRegularExpression pattern(QStringLiteral("but (.+?) did not start again"));
    const QRegularExpressionMatch match = pattern.match(message);
    return match.hasMatch() ? match.captured(1) : QString();
}

LHAlertContent LHUpdateRestore::offerContent(const QString& interrupted)
{
    LHAlertContent offer;
    offer.style = LHAlertContent::Style::Warning;
    offer.title = LHLocalized(QStringLiteral("update.interrupted.title"));
    offer.informativeText = explanationFor(interrupted);
    offer.buttons = {LHLocalized(QStringLiteral("update.interrupted.restore")),
                     LHLocalized(QStringLiteral("update.interrupted.later"))};
    return offer;
}

LHAlertContent LHUpdateRestore::resultContent(qint64 outcome, const QString& version, const QString& message,
                                              bool stillInterrupted, bool* relaunchOut)
{
    bool relaunch = LHUpdateInstaller::restoreResultNeedsRelaunch(static_cast<int>(outcome));
    // The engine could not finish, yet the journal is gone: the files are back, a server is not.
    const bool serviceCase = outcome == 4 && !stillInterrupted;
    const auto L = [](const char* key) { return LHLocalized(QString::fromLatin1(key)); };
    // The engine's sentence reads left to right, a path in it too, in every interface.
    const auto withDetail = [&](const char* detailKey) {
        return LHLeftToRightText(message) + QStringLiteral("\n\n") + L(detailKey);
    };
    const QString shownVersion = LHLeftToRightText(version);
    QString title;
    QString text;
    if (serviceCase) {
        QString service = serviceThatDidNotStart(message);
        // A message naming mysql puts "mysql" into the serviceDown text; without a match a generic
        // word takes its place. This case always asks for a relaunch.
        if (service.isNull())
            service = L("update.interrupted.result.aService");
        relaunch = true;
        title = L("update.interrupted.result.putBack");
        text = LHLocalizedFormat(QStringLiteral("update.interrupted.result.serviceDown"), {service}) +
               QStringLiteral("\n\n") + L("update.interrupted.result.restart");
    } else {
        switch (outcome) {
        case 0: title = LHLocalizedFormat(QStringLiteral("update.interrupted.result.rolledBack"), {shownVersion}); break;
        case 1: title = LHLocalizedFormat(QStringLiteral("update.interrupted.result.completed"), {shownVersion}); break;
        case 2: title = L("update.interrupted.result.nothing"); break;
        case 3: title = LHLocalizedFormat(QStringLiteral("update.interrupted.result.stale"), {shownVersion}); break;
        case 4:
            title = L("update.interrupted.result.failed");
            text = withDetail("update.interrupted.result.failed.detail");
            break;
        case 5:
            title = L("update.interrupted.result.notStarted");
            text = withDetail("update.interrupted.result.notStarted.detail");
            break;
        case 8: title = L("update.interrupted.result.busy"); break;
        default:
            title = L("update.interrupted.result.unknown");
            text = withDetail("update.interrupted.result.failed.detail");
            break;
        }
        // When the installer says the outcome needs a relaunch, the restart text replaces any
        // detail chosen above.
        if (relaunch)
            text = L("update.interrupted.result.restart");
    }
    LHAlertContent result;
    // The style is informational for a relaunch or outcome 2, and a warning otherwise. The result
    // always has one button, which is the restart button when relaunching.
    result.style = relaunch || outcome == 2 ? LHAlertContent::Style::Informational : LHAlertContent::Style::Warning;
    result.title = title;
    result.informativeText = text;
    result.buttons = {relaunch ? L("update.feature.restartNow") : L("btn.ok")};
    if (relaunchOut)
        *relaunchOut = relaunch;
    return result;
}

void LHUpdateRestore::restoreFinished(qint64 outcome, const QString& version, const QString& message)
{
    LHDiagnostic(LHFormat(QStringLiteral("NORBA: ripristino dell'aggiornamento interrotto, esito %ld: %@"),
                          {outcome, message.isEmpty() ? QStringLiteral("-") : message}));
    // Reread and always announced, since m_restoring has just been cleared even if the journal
    // state is unchanged.
    recheck();
    postChange();
    // Outcome 6 ends with the log line and the notification, and shows no sheet.
    if (outcome == 6)
        return;
    bool relaunch = false;
    // stillInterrupted comes from the recheck just above, so it reflects the journal after the
    // restore.
    const LHAlertContent result = resultContent(outcome, version, message, !m_interrupted.isNull(), &relaunch);
    // With no sheet runner, the result is neither shown nor followed by a relaunch.
    if (!m_sheet)
        return;
    m_alertOnScreen = true;
    m_sheet(result, [this, relaunch](int) {
        m_alertOnScreen = false;
        // The relaunch runs first; the recheck after it updates the state if the relaunch hook
        // returns.
        if (relaunch && m_relaunch)
            m_relaunch();
        recheck();
    });
}

void LHUpdateRestore::resetForTesting()
{
    // Unlike recheck, this posts nothing even when the state differs.
    m_interrupted = LHUpdateInstaller::interruptedUpdate();
    m_restoring = false;
    m_alertOnScreen = false;
}
