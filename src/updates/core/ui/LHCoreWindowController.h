/*
 * Declares the PHP versions window controller: its state machine, the static helpers for the menu
 * item and result texts, the accessors tests and the gallery read, and the fields render draws
 * from. Services arrive as shared pointers to a list fetcher, an installer and an environment, so
 * tests can build a controller with their own while shared() wires the live ones. Everything the
 * window shows is kept in plain fields, so the accessors report it without touching widgets.
 */
#pragma once

#include "updates/core/LHCoreEnvironment.h"
#include "updates/core/LHCoreInstaller.h"
#include "updates/core/ui/LHCoreWindowRows.h"

#include <QObject>
#include <QPointer>

#include <memory>

class LHCoreUpdateCheck;
class QAction;
class QProgressBar;
class QPushButton;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// The PHP versions window: lists the PHP core packages the signed list offers and those installed,
// one row per PHP short version, and installs, updates and removes them through the installer.
// Every asynchronous answer carries the operation counter it was started with and is dropped once
// the counter moved on or the controller is gone. Main thread only.
class LHCoreWindowController : public QObject {
public:
    // Order matters: render shows the operation panel for values from Preparing on. An install
    // goes Preparing, Working, Downloading, Working, Result; a removal goes Preparing,
    // ConfirmRemoval, Working, Result; each ends back in List.
    enum State : qint64 {
        Initial = 0,
        Loading = 1,
        List = 2,
        Preparing = 3,
        Downloading = 4,
        Working = 5,
        ConfirmRemoval = 6,
        Result = 7,
    };

    static LHCoreWindowController& shared();
    LHCoreWindowController(std::shared_ptr<LHCoreListFetching> fetcher, std::shared_ptr<LHCoreInstalling> installer,
                           std::shared_ptr<LHCoreEnvironment> environment);
    ~LHCoreWindowController() override;

    // Null once the window was deleted by its owner, because m_window is a QPointer.
    QWidget* window() const { return m_window; }
    void setUpdateCheck(LHCoreUpdateCheck* check);

    // The PHP versions menu item: titled by the updatable count and the busy state, it opens the
    // shared window. The menus refresh its title each time they open.
    static QAction* phpVersionsMenuItem(QObject* parent);
    static void refreshPhpVersionsMenuItem(QAction* item);
    static bool isPhpVersionsMenuItem(const QAction* item);
    static void presentFromMenu();

    // Texts of the result panel.
    static QString detailsTextFor(const QString& text);
    static QString localizedNote(const LHCoreNote& note);
    static QString hostList(const QList<LHVirtualHost>& hosts);
    static QString sizeText(qint64 bytes);

    void present();
    void checkAgain();
    void loadList();
    void acceptList(const LHCoreListPtr& list, qint64 error);
    void rebuildRows();
    void render();
    void performAction(qint64 action, const QString& identifier);
    void primaryPressed();
    void secondaryPressed();
    void cancelDownload();
    void cancelRemove();
    void confirmRemove();
    void closeResult();
    void cancelPreparing();
    void windowWillClose();
    bool busy() const;

    // Read by tests and the gallery.
    qint64 state() const { return m_state; }
    const QList<LHCoreWindowRow>& rows() const { return *m_rows; }
    QString statusText() const { return m_statusText; }
    bool rowActionsEnabled() const { return m_rowActionsEnabled; }
    QString titleText() const { return m_titleText; }
    QString bodyText() const { return m_bodyText; }
    QString detailText() const { return m_detailText; }
    QString poolText() const { return m_poolText; }
    double progressPercent() const { return m_progressPercent; }
    QString primaryTitle() const { return m_primaryTitle; }
    QString secondaryTitle() const { return m_secondaryTitle; }
    QString introText() const;
    quint64 operation() const { return m_operation; }
    bool cancelling() const { return m_cancelling; }
    int rowViewBuilds() const { return m_rowViewBuilds; }
    QList<QWidget*> rowViews() const;
    bool checkButtonEnabled() const;
    // Shortens pool polling for tests: the interval is what LHDispatch::after receives, and
    // attempts is the total number of pool checks, so 1 means a single check with no retry.
    void setPoolTimingForTesting(double interval, quint64 attempts)
    {
        m_poolInterval = interval;
        m_poolAttempts = attempts;
    }

private:
    static QString phpName(const QString& version);  // "PHP 8.3"
    void buildInterface();
    void applyTheme();
    void rebuildRowViews(const QString& reason);
    QString busyReason() const;  // why the rows are disabled while another operation runs
    QString listErrorText() const;
    void stateChanged();
    void setTexts(const QString& title, const QString& body, const QString& detail);
    void bringForward();
    bool canStart();
    QString reasonFor(const LHCoreRow& row) const;
    const LHCoreWindowRow* rowFor(const QString& identifier) const;
    void backToList();
    void beginInstall(const LHCoreWindowRow& row);
    void runInstall(const LHCoreEntryPtr& entry, quint64 op);
    void phaseChanged(qint64 phase, bool removal, const QString& version);
    void installFinished(const LHCoreResult& result, const LHCoreEntryPtr& entry);
    void beginRemove(const LHCoreWindowRow& row);
    void showResult(const LHCoreResult& result, bool removal, const QString& version, const LHCoreEntryPtr& entry);
    void checkPools(const QString& shortVersion, quint64 op, quint64 attempt);
    void noteListToUpdateCheck();
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::shared_ptr<LHCoreListFetching> m_fetcher;
    std::shared_ptr<LHCoreInstalling> m_installer;
    std::shared_ptr<LHCoreEnvironment> m_environment;
    // Not owned; becomes null if the check is destroyed.
    QPointer<LHCoreUpdateCheck> m_updateCheck;
    qint64 m_state = Initial;
    // Never null; rebuildRows replaces it whole instead of editing it in place.
    LHCoreWindowRows m_rows = std::make_shared<const QList<LHCoreWindowRow>>();
    QString m_statusText;
    bool m_rowActionsEnabled = false;
    // Kept empty rather than null, as setTexts does.
    QString m_titleText = QStringLiteral(""), m_bodyText = QStringLiteral(""), m_detailText = QStringLiteral("");
    QString m_poolText;
    double m_progressPercent = 0;
    QString m_primaryTitle, m_secondaryTitle;
    LHCoreListPtr m_list;
    // Zero means no error; set only by acceptList.
    qint64 m_listError = 0;
    // One-off message in the status lines, cleared when a load or operation starts.
    QString m_notice;
    // Raised by each load, operation start, cancel and dismissal; every callback compares the
    // value it captured with it.
    quint64 m_operation = 0;
    // Whether this window currently counts as a busy window with LHPhpChoice.
    bool m_countedBusy = false;
    bool m_cancelling = false;
    // Last installer phase seen, -1 before any; tells a cancel at phase 2 from a download cancel,
    // and keeps windowWillClose from cancelling in phases 2 and 3.
    qint64 m_lastPhase = -1;
    // Identifier and version held between the hosts check and the confirmation press.
    QString m_pendingRemoval, m_pendingRemovalVersion;
    double m_poolInterval = 2.0;
    quint64 m_poolAttempts = 20;
    // What rebuildRowViews last drew; compared with the current values to skip rebuilding.
    LHCoreWindowRows m_drawnRows;
    bool m_drawnEnabled = false;
    QString m_drawnReason;
    int m_rowViewBuilds = 0;

    QPointer<QWidget> m_window;
    class LHCoreWrapLabel* m_introLabel = nullptr;
    class LHCoreWrapLabel* m_statusLabel = nullptr;
    QScrollArea* m_listScroll = nullptr;
    QWidget* m_rowsHolder = nullptr;
    QVBoxLayout* m_rowsStack = nullptr;
    QWidget* m_operationPanel = nullptr;
    class LHCoreWrapLabel* m_opTitleLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    class LHCoreWrapLabel* m_opDetailLabel = nullptr;
    QPlainTextEdit* m_bodyView = nullptr;
    class LHCoreWrapLabel* m_poolLabel = nullptr;
    QPushButton* m_checkButton = nullptr;
    QPushButton* m_primaryButton = nullptr;
    QPushButton* m_secondaryButton = nullptr;
};
