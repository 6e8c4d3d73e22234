#pragma once

#include "platform/LHError.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class LHUpdateDownloading;
class LHUpdateInstalling;
class LHUpdateWindowView;
class QWidget;

// The one place where the user takes a stack update: it offers the chain the update check found,
// downloads it with progress, asks for confirmation, installs it through the update engine while
// showing the engine's phases, shows the outcome and, when the outcome calls for it, relaunches or
// quits the application. Its class operations tell the rest of the program whether an update
// operation or an install is under way. Main thread only.
class LHUpdateWindowController : public QObject {
public:
    enum State { Idle = 0, Offer = 1, Downloading = 2, Confirm = 3, Installing = 4, Result = 5 };

    // The window of the application: the real downloader and installer, a relaunch through the
    // update driver and a delay of 2.0 s before an automatic relaunch or quit.
    static LHUpdateWindowController& shared();

    LHUpdateWindowController(std::unique_ptr<LHUpdateDownloading> downloader,
                             std::unique_ptr<LHUpdateInstalling> installer, std::function<void()> relaunch,
                             double relaunchDelay);
    ~LHUpdateWindowController() override;

    // Some window is busy: downloading, waiting for confirmation, installing, or a relaunch is
    // pending or a restart required.
    static bool operationInProgress();
    // Some window is installing.
    static bool installInProgress();
    // The quit guard refused a quit during an install: remember it for the end of the install.
    static void quitWhenInstallFinishes();
    static bool quitRequested();
    // The window of the latest install still running; null when none runs.
    static QWidget* installingWindow();

    // Whether PHP choices are blocked by a core-package operation (filled in at start-up; none
    // there answers no).
    static void setPhpChoiceBlockedQuery(std::function<bool()> query);
    // How a window's scheduled quit asks the application to end: the application's guarded quit,
    // filled in at start-up (until then the event loop simply ends).
    static void setApplicationQuit(std::function<void()> quit);
    // Tests: in place of the engine's journal of an interrupted update (empty restores it).
    static void setInterruptedUpdateQueryForTesting(std::function<QString()> query);

    // Shows the offer of `chain` (a list of step maps) and answers true; answers false and only
    // brings a busy window or an unacknowledged result forward, and hands over to the restore
    // offer while an interrupted update is pending.
    bool presentChain(const QVariant& chain);

    QWidget* window() const;
    LHUpdateWindowView* view() const;

    int state() const { return m_state; }
    bool busy() const;
    const QString& titleText() const { return m_title; }
    const QString& bodyText() const { return m_body; }
    const QString& detailText() const { return m_detail; }
    double progressPercent() const { return m_progressPercent; }
    bool cancelling() const { return m_cancelling; }
    bool relaunchPending() const { return m_relaunchPending; }
    bool restartRequired() const { return m_restartRequired; }
    bool offerRestart() const { return m_offerRestart; }
    bool offerRetry() const { return m_offerRetry; }
    bool resultUnacknowledged() const { return m_resultUnacknowledged; }
    const QVariantList& chain() const { return m_chain; }
    const QList<QUrl>& archives() const { return m_archives; }
    quint64 operation() const { return m_operation; }
    // The localization key of each button while it is visible; null when hidden.
    QString primaryTitle() const;
    QString secondaryTitle() const;

    void setRemoveDownloads(std::function<void()> remove) { m_removeDownloads = std::move(remove); }
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }

    void primaryPressed();
    void secondaryPressed();
    // The window is being closed.
    void windowWillClose();

    // The size of a download as the file manager writes it.
    static QString sizeText(qint64 bytes);
    QString progressText(qint64 done, qint64 total) const;
    // The "to" of the step that starts at `version`, else of the last step, else "?".
    QString versionAfter(const QString& version) const;

private:
    void stateChanged();
    void render();
    void bringForward();
    void goIdle();
    void showOffer();
    void notNow();
    void install();
    void cancelDownload();
    void downloadFinished(const QList<QUrl>& archives, const std::optional<LHError>& error);
    void cancelConfirm();
    void continueInstall();
    void phaseReported(const QString& phase);
    void installFinished(int outcome, const QString& message);
    void scheduleAutomaticStep(bool relaunch);
    void restartNow();
    void closeResult();
    void logOutcome() const;
    void coreOperationDidChange();
    qint64 totalBytes() const;

    std::unique_ptr<LHUpdateDownloading> m_downloader;
    std::unique_ptr<LHUpdateInstalling> m_installer;
    std::function<void()> m_relaunch;
    double m_relaunchDelay = 2.0;
    std::function<void()> m_removeDownloads;
    std::function<void()> m_quit;
    QPointer<LHUpdateWindowView> m_view;

    int m_state = Idle;
    QString m_title;
    QString m_body;
    QString m_detail;
    double m_progressPercent = 0;
    QVariantList m_chain;
    QList<QUrl> m_archives;
    quint64 m_operation = 0;
    bool m_cancelling = false;
    bool m_relaunchPending = false;
    bool m_restartRequired = false;
    bool m_offerRestart = false;
    bool m_resultUnacknowledged = false;
    bool m_offerRetry = false;
    bool m_countedBusy = false;
    bool m_countedInstalling = false;
};
