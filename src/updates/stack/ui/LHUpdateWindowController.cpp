/*
 * Drives the update window through the states Idle, Offer, Downloading, Confirm, Installing and
 * Result, turning a chain of update steps into a download through LHUpdateDownloading and an
 * install through LHUpdateInstalling. Button presses from LHUpdateWindowView arrive as
 * primaryPressed and secondaryPressed, which dispatch on the state. Each change of m_state ends in
 * stateChanged, which keeps the process-wide busy and installing counters, notifies the rest of
 * the program and renders. Every download or install bumps m_operation, and callbacks carry the
 * value they started with, so stale ones are ignored.
 */
#include "updates/stack/ui/LHUpdateWindowController.h"

#include "foundation/LHLayoutDirection.h"
#include "platform/LHDispatch.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateDownloader.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/ui/LHUpdateResults.h"
#include "updates/stack/ui/LHUpdateWindowView.h"

#include <QApplication>
#include <QLocale>
#include <QVariantMap>

namespace {

// Process-wide, main thread only.
int sBusyWindows = 0;
// Each controller adds itself at most once to these counters, recorded in m_countedBusy and
// m_countedInstalling, so stateChanged and the destructor can undo the totals exactly.
int sInstallingWindows = 0;
// Set only while an install runs, by quitWhenInstallFinishes, and cleared by installFinished
// whatever the outcome.
bool sQuitRequested = false;
// The window of the controller that most recently entered Installing; the QPointer turns null if
// that window is destroyed.
QPointer<QWidget> sInstallingWindow;
// These hooks are set from outside. While they are unset, the PHP check reports not blocked, the
// interrupted state comes from LHUpdateInstaller, and quitting calls QCoreApplication::quit.
std::function<bool()> sPhpChoiceBlocked;
std::function<QString()> sInterruptedUpdateForTesting;
std::function<void()> sApplicationQuit;

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

bool phpChoiceBlocked()
{
    return sPhpChoiceBlocked && sPhpChoiceBlocked();
}

QString interruptedUpdate()
{
    return sInterruptedUpdateForTesting ? sInterruptedUpdateForTesting() : LHUpdateInstaller::interruptedUpdate();
}

QString stepValue(const QVariant& step, const char* name)
{
    return step.toMap().value(QString::fromLatin1(name)).toString();
}

// The localization key of an engine phase word; null for a word without one.
QString phaseKey(const QString& phase)
{
    // A phase word w accepted by LHIsPhaseWord yields "update.feature.phase." followed by w. Any
    // other word gives a null string, which phaseReported ignores.
    return LHIsPhaseWord(phase) ? QStringLiteral("update.feature.phase.") + phase : QString();
}

}  // namespace

// Built once with the real downloader, installer and relaunch. The 2.0 becomes m_relaunchDelay,
// which is passed to LHDispatch::after before an automatic relaunch or quit.
LHUpdateWindowController& LHUpdateWindowController::shared()
{
    // Lives for the whole run, as the windows of the program do.
    static auto* controller = new LHUpdateWindowController(
        std::make_unique<LHUpdateDownloader>(), std::make_unique<LHUpdateInstaller>(),
        [] { LHUpdateInstaller::relaunchAndQuit(); }, 2.0);
    return *controller;
}

LHUpdateWindowController::LHUpdateWindowController(std::unique_ptr<LHUpdateDownloading> downloader,
                                                   std::unique_ptr<LHUpdateInstalling> installer,
                                                   std::function<void()> relaunch, double relaunchDelay)
    : m_downloader(std::move(downloader)),
      m_installer(std::move(installer)),
      m_relaunch(std::move(relaunch)),
      m_relaunchDelay(relaunchDelay),
      m_removeDownloads([] { LHUpdateDownloader::removeAllDownloadsInDefaultFolder(); }),
      m_quit([] {
          // The hook is read at quit time, so one set with setApplicationQuit after construction
          // still applies.
          if (sApplicationQuit)
              sApplicationQuit();
          else
              QCoreApplication::quit();
      })
{
    m_view = new LHUpdateWindowView;
    m_view->onPrimary = [this] { primaryPressed(); };
    m_view->onSecondary = [this] { secondaryPressed(); };
    m_view->onClose = [this] { windowWillClose(); };
    // A window deleted by someone else (the gallery) is not deleted again; QWidget announces its
    // end before a QPointer to it turns null.
    connect(m_view, &QObject::destroyed, this, [this] { m_view = nullptr; });
    LHNotificationCenter& center = LHNotificationCenter::shared();
    center.addObserver(LHThemeDidChangeNotification, nullptr, this, [this](const LHNotification&) {
        if (m_view)
            m_view->applyTheme();
    });
    center.addObserver(LHCoreOperationDidChangeNotification, nullptr, this,
                       [this](const LHNotification&) { coreOperationDidChange(); });
    // The first render fills the new view from the controller's initial fields.
    render();
}

LHUpdateWindowController::~LHUpdateWindowController()
{
    // Out of both counters, without a notification: nobody is left to tell about this window.
    if (m_countedBusy)
        --sBusyWindows;
    if (m_countedInstalling)
        --sInstallingWindows;
    // If the view was already destroyed, the QPointer is null and the delete does nothing.
    delete m_view.data();
}

bool LHUpdateWindowController::operationInProgress()
{
    return sBusyWindows > 0;
}

bool LHUpdateWindowController::installInProgress()
{
    return sInstallingWindows > 0;
}

void LHUpdateWindowController::quitWhenInstallFinishes()
{
    // A request made while no install runs is ignored, so it cannot carry over into a later
    // install's result.
    if (sInstallingWindows > 0)
        sQuitRequested = true;
}

bool LHUpdateWindowController::quitRequested()
{
    return sQuitRequested;
}

QWidget* LHUpdateWindowController::installingWindow()
{
    // Returns null unless an install is running, even when the pointer still holds a window.
    return sInstallingWindows > 0 ? sInstallingWindow.data() : nullptr;
}

void LHUpdateWindowController::setPhpChoiceBlockedQuery(std::function<bool()> query)
{
    sPhpChoiceBlocked = std::move(query);
}

void LHUpdateWindowController::setApplicationQuit(std::function<void()> quit)
{
    sApplicationQuit = std::move(quit);
}

void LHUpdateWindowController::setInterruptedUpdateQueryForTesting(std::function<QString()> query)
{
    sInterruptedUpdateForTesting = std::move(query);
}

QWidget* LHUpdateWindowController::window() const
{
    return m_view;
}

LHUpdateWindowView* LHUpdateWindowController::view() const
{
    return m_view;
}

bool LHUpdateWindowController::busy() const
{
    // A result that waits for a relaunch or needs a restart counts as busy, so presentChain and
    // install keep refusing new work until it is dealt with.
    return m_state == Downloading || m_state == Confirm || m_state == Installing || m_relaunchPending ||
           m_restartRequired;
}

QString LHUpdateWindowController::primaryTitle() const
{
    switch (m_state) {
    case Offer:
        return key("update.feature.install");
    case Confirm:
        return key("update.feature.continue");
    case Result:
        // The order in Result is: no button while a relaunch is pending, then restart, then try
        // again, then close. primaryPressed follows the same order.
        if (m_relaunchPending)
            return {};
        if (m_offerRestart)
            return key("update.feature.restartNow");
        if (m_offerRetry)
            return key("update.feature.tryAgain");
        return key("btn.close");
    default:
        return {};
    }
}

QString LHUpdateWindowController::secondaryTitle() const
{
    switch (m_state) {
    case Offer:
        return key("update.feature.notNow");
    case Downloading:
    case Confirm:
        return key("btn.cancel");
    case Result:
        // A required restart hides the close button so the result cannot be dismissed, matching
        // closeResult's refusal.
        if (m_relaunchPending || (m_offerRestart && m_restartRequired))
            return {};
        if (m_offerRestart || m_offerRetry)
            return key("btn.close");
        return {};
    default:
        return {};
    }
}

void LHUpdateWindowController::stateChanged()
{
    const bool nowBusy = busy();
    // Only a change in busyness moves the counter and posts the notification, so repeated calls in
    // the same state change nothing.
    if (nowBusy != m_countedBusy) {
        sBusyWindows += nowBusy ? 1 : -1;
        m_countedBusy = nowBusy;
        LHNotificationCenter::shared().post(LHUpdateOperationDidChangeNotification, this);
    }
    const bool nowInstalling = m_state == Installing;
    if (nowInstalling != m_countedInstalling) {
        sInstallingWindows += nowInstalling ? 1 : -1;
        m_countedInstalling = nowInstalling;
        // Recorded only on entering Installing. Leaving that state does not clear the pointer,
        // which installingWindow then hides.
        if (nowInstalling)
            sInstallingWindow = m_view.data();
    }
    // Automatic update checks are skipped while any window is busy.
    LHUpdateCheck::shared().setOperationInProgress(operationInProgress());
    render();
}

void LHUpdateWindowController::render()
{
    if (!m_view)
        return;
    LHUpdateWindowContent content;
    content.title = m_title;
    content.body = m_body;
    content.detail = m_detail;
    content.primaryTitle = primaryTitle();
    content.secondaryTitle = secondaryTitle();
    // Once a cancel is asked, the cancel button is disabled until the download ends.
    content.secondaryEnabled = !(m_state == Downloading && m_cancelling);
    content.progressVisible = m_state == Downloading || m_state == Installing;
    // Installing shows an indeterminate bar and downloading a percentage; other states hide the
    // bar.
    content.progressIndeterminate = m_state == Installing;
    content.progressPercent = m_state == Downloading ? m_progressPercent : 0;
    m_view->render(content);
}

void LHUpdateWindowController::bringForward()
{
    if (!m_view)
        return;
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

void LHUpdateWindowController::primaryPressed()
{
    switch (m_state) {
    case Offer:
        install();
        break;
    case Confirm:
        continueInstall();
        break;
    case Result:
        // Mirrors primaryTitle: restart comes before retry, and retry before close.
        if (m_offerRestart)
            restartNow();
        else if (m_offerRetry)
            install();
        else
            closeResult();
        break;
    default:
        break;
    }
}

void LHUpdateWindowController::secondaryPressed()
{
    switch (m_state) {
    case Offer:
        notNow();
        break;
    case Downloading:
        cancelDownload();
        break;
    case Confirm:
        cancelConfirm();
        break;
    case Result:
        closeResult();
        break;
    default:
        break;
    }
}

bool LHUpdateWindowController::presentChain(const QVariant& chain)
{
    // Refusals come in this order: any busy window, then an unread install result, then a chain
    // that is not a non-empty list, then an interrupted update. Only the first two bring this
    // window forward, so an empty list returns false without touching the window.
    if (operationInProgress()) {
        bringForward();
        return false;
    }
    if (m_state == Result && m_resultUnacknowledged) {
        bringForward();
        return false;
    }
    if (chain.typeId() != QMetaType::QVariantList || chain.toList().isEmpty())
        return false;
    // Checked after the chain is validated, so an empty chain never triggers the restore offer.
    if (!interruptedUpdate().isNull()) {
        // The interrupted update must be restored first; the restore offer takes over.
        LHNotificationCenter::shared().post(LHUpdateInterruptedOfferNotification, this);
        return false;
    }
    m_chain = chain.toList();
    showOffer();
    bringForward();
    return true;
}

qint64 LHUpdateWindowController::totalBytes() const
{
    qint64 total = 0;
    for (const QVariant& step : m_chain)
        total += step.toMap().value(QStringLiteral("bytes")).toLongLong();
    return total;
}

QString LHUpdateWindowController::sizeText(qint64 bytes)
{
    // Uses SI units with one decimal, so 1,500,000 bytes reads as 1.5 MB in an English locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

void LHUpdateWindowController::showOffer()
{
    m_state = Offer;
    // Returning to the offer drops any retry, restart offer and unread-result flags, along with
    // any downloaded archive list.
    m_cancelling = m_offerRetry = m_offerRestart = m_resultUnacknowledged = false;
    m_archives.clear();
    const QString total = sizeText(totalBytes());
    // One step shows its target version and its notes. Several steps show the step count and a
    // body listing each step's version and notes, separated by blank lines.
    if (m_chain.size() == 1) {
        m_title = LHLocalizedFormat(QStringLiteral("update.feature.offer.one"),
                                    {LHLeftToRightText(stepValue(m_chain.first(), "to")), total});
        m_body = stepValue(m_chain.first(), "notes");
    } else {
        m_title = LHLocalizedFormat(QStringLiteral("update.feature.offer.many"),
                                    {static_cast<qulonglong>(m_chain.size()), total});
        QStringList parts;
        for (const QVariant& step : m_chain)
            parts << LHFormat(QStringLiteral("NORBA %@\n%@"), {stepValue(step, "to"), stepValue(step, "notes")});
        m_body = parts.join(QStringLiteral("\n\n"));
    }
    m_detail = QString();
    stateChanged();
}

void LHUpdateWindowController::goIdle()
{
    m_state = Idle;
    m_offerRetry = m_offerRestart = m_resultUnacknowledged = false;
    stateChanged();
}

void LHUpdateWindowController::notNow()
{
    if (m_state != Offer)
        return;
    goIdle();
    if (m_view)
        m_view->hide();
}

QString LHUpdateWindowController::progressText(qint64 done, qint64 total) const
{
    // Integer division truncates, so 1,499 of 3,000 bytes gives 49. A total below 1 gives 0
    // instead of dividing by zero.
    const qint64 percent = total < 1 ? 0 : done * 100 / total;
    return LHLocalizedFormat(QStringLiteral("update.feature.progress"),
                             {sizeText(done), sizeText(total), static_cast<qlonglong>(percent)});
}

void LHUpdateWindowController::install()
{
    // Allowed from the offer, or from a result that offers a retry.
    if (!(m_state == Offer || (m_state == Result && m_offerRetry)))
        return;
    if (operationInProgress())
        return;
    // The window keeps its state and shows a note in the detail; coreOperationDidChange clears
    // that note once the block lifts.
    if (phpChoiceBlocked()) {
        m_detail = L("update.feature.coreBusy");
        render();
        return;
    }
    // Tags this download. The callbacks below compare it with m_operation and drop themselves once
    // another operation has started.
    const quint64 operation = ++m_operation;
    m_state = Downloading;
    m_cancelling = m_offerRetry = false;
    m_progressPercent = 0;
    m_title = L("update.feature.downloading");
    const qint64 total = totalBytes();
    m_detail = progressText(0, total);
    stateChanged();

    // The downloader's callbacks may arrive after the controller is gone; the QPointer is null
    // then, and they return.
    QPointer<LHUpdateWindowController> self(this);
    m_downloader->download(
        m_chain, QUrl(),
        [self, operation](qint64 done, qint64 bytes) {
            if (!self || self->m_operation != operation || self->m_state != Downloading)
                return;
            // Kept fractional here: 1,500 of 3,000 bytes gives 50.0, and an unknown total gives 0.
            self->m_progressPercent = bytes < 1 ? 0 : static_cast<double>(done) * 100.0 / static_cast<double>(bytes);
            // While a cancel is pending, the detail keeps the cancelling text instead of the byte
            // count.
            if (!self->m_cancelling)
                self->m_detail = self->progressText(done, bytes);
            self->render();
        },
        [self, operation](const QList<QUrl>& archives, const std::optional<LHError>& error) {
            if (!self || self->m_operation != operation || self->m_state != Downloading)
                return;
            self->downloadFinished(archives, error);
        });
}

void LHUpdateWindowController::cancelDownload()
{
    if (m_state != Downloading || m_cancelling)
        return;
    m_cancelling = true;
    m_detail = L("update.feature.cancelling");
    render();
    // The downloader then reports through the completion, where LHDownloadFailure turns a
    // cancellation into a return to the offer.
    m_downloader->cancel();
}

void LHUpdateWindowController::downloadFinished(const QList<QUrl>& archives, const std::optional<LHError>& error)
{
    // Archives alone are not enough: any error, even with files delivered, takes the failure path.
    if (!archives.isEmpty() && !error) {
        m_archives = archives;
        m_state = Confirm;
        m_cancelling = false;
        m_title = L("update.feature.confirm.title");
        m_body = L("update.feature.confirm.body");
        m_detail = QString();
        stateChanged();
        bringForward();
        return;
    }
    const std::optional<LHDownloadFailureResult> failure = LHDownloadFailure(error);
    if (!failure) {
        showOffer();  // cancelled
        return;
    }
    m_state = Result;
    m_cancelling = m_offerRestart = false;
    m_offerRetry = failure->offerRetry;
    m_title = failure->title;
    m_detail = failure->detail;
    // The error's own description, when it has one, becomes the body under the localized details
    // heading.
    const QString description = error ? error->description : QString();
    m_body = description.isEmpty() ? QString()
                                   : LHLocalizedFormat(QStringLiteral("update.feature.details"),
                                                       {LHLeftToRightText(description)});
    stateChanged();
    bringForward();
}

void LHUpdateWindowController::cancelConfirm()
{
    if (m_state != Confirm)
        return;
    // Files already downloaded are removed before the offer returns, so a later install downloads
    // them again.
    if (m_removeDownloads)
        m_removeDownloads();
    showOffer();
}

void LHUpdateWindowController::continueInstall()
{
    if (m_state != Confirm || m_archives.isEmpty())
        return;
    const quint64 operation = ++m_operation;
    m_state = Installing;
    m_title = L("update.feature.installing");
    m_body = L("update.feature.confirm.body");
    // The password phase text is shown first, until the engine reports phases of its own.
    m_detail = L("update.feature.phase.password");
    stateChanged();

    QPointer<LHUpdateWindowController> self(this);
    m_installer->install(
        m_archives,
        [self, operation](const QString& phase) {
            if (self && self->m_operation == operation && self->m_state == Installing)
                self->phaseReported(phase);
        },
        [self, operation](int outcome, const QString& message) {
            if (self && self->m_operation == operation && self->m_state == Installing)
                self->installFinished(outcome, message);
        });
}

void LHUpdateWindowController::phaseReported(const QString& phase)
{
    const QString phaseTextKey = phaseKey(phase);
    // Unknown phase words leave the previous detail on screen.
    if (phaseTextKey.isNull())
        return;
    m_detail = LHLocalized(phaseTextKey);
    render();
}

QString LHUpdateWindowController::versionAfter(const QString& version) const
{
    return LHVersionAfter(m_chain, version);
}

void LHUpdateWindowController::installFinished(int outcome, const QString& message)
{
    // Read before the archives are cleared and the outcome is mapped, so the result can name the
    // version that was applied.
    const QString applied = m_installer->appliedVersion();
    m_archives.clear();
    if (outcome == 4) {
        // The password dialog was dismissed: nothing ran; a quit asked meanwhile is dropped.
        sQuitRequested = false;
        showOffer();
        return;
    }
    m_state = Result;
    m_resultUnacknowledged = true;
    m_offerRetry = false;
    m_body = message;
    // The pending quit request is handed to LHInstallResultFor and then cleared, even when the
    // result ignores it.
    const LHInstallResult result = LHInstallResultFor(outcome, message, applied, m_chain, sQuitRequested);
    sQuitRequested = false;  // consumed, whatever it led to
    m_title = result.title;
    m_detail = result.detail;
    m_restartRequired = result.restartRequired;
    m_offerRestart = result.offerRestart;
    // Keeps busy true until the automatic relaunch has run.
    m_relaunchPending = result.automatic == LHInstallResult::Step::Relaunch;
    stateChanged();
    bringForward();
    if (result.automatic != LHInstallResult::Step::None)
        scheduleAutomaticStep(result.automatic == LHInstallResult::Step::Relaunch);
}

void LHUpdateWindowController::scheduleAutomaticStep(bool relaunch)
{
    const quint64 operation = m_operation;
    // The current operation is captured, so a new download or install started during the delay
    // cancels this step.
    LHDispatch::after(m_relaunchDelay, this, [this, operation, relaunch] {
        if (m_operation != operation)
            return;  // a new download or install started meanwhile
        logOutcome();
        // The quit path leaves m_relaunchPending as it was.
        if (!relaunch) {
            if (m_quit)
                m_quit();
            return;
        }
        if (m_relaunch)
            m_relaunch();
        // If the relaunch hook returns, the window drops the pending flag and shows its buttons
        // again.
        m_relaunchPending = false;
        stateChanged();
    });
}

void LHUpdateWindowController::logOutcome() const
{
    // The log keeps the texts bare, without the marks that order them on screen.
    LHDiagnostic(LHWithoutLeftToRightMarks(
        LHFormat(QStringLiteral("NORBA: esito dell'aggiornamento: %@ | %@ | %@"), {m_title, m_body, m_detail})));
}

void LHUpdateWindowController::restartNow()
{
    if (m_state != Result || !m_offerRestart)
        return;
    // The outcome is logged before relaunching, as on the automatic path.
    logOutcome();
    if (m_relaunch)
        m_relaunch();
}

void LHUpdateWindowController::closeResult()
{
    // A pending relaunch or a required restart keeps the result on screen and the window busy.
    if (m_state != Result || m_relaunchPending || m_restartRequired)
        return;
    goIdle();
    if (m_view)
        m_view->hide();
}

void LHUpdateWindowController::windowWillClose()
{
    switch (m_state) {
    case Offer:
        goIdle();
        break;
    case Confirm:
        // Closing from Confirm discards the downloaded archives, as the cancel button does.
        if (m_removeDownloads)
            m_removeDownloads();
        m_archives.clear();
        goIdle();
        break;
    case Result:
        // With a restart still needed, closing leaves the state as Result, so the window stays
        // busy.
        if (!m_relaunchPending && !m_restartRequired)
            goIdle();
        break;
    default:
        // A download or an install goes on; its result brings the window back.
        break;
    }
}

void LHUpdateWindowController::coreOperationDidChange()
{
    // Only the core-busy note is cleared, and only once the block has lifted; any other detail
    // stays.
    if (phpChoiceBlocked() || m_detail != L("update.feature.coreBusy"))
        return;
    m_detail = QString();
    render();
}
