#pragma once

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <utility>

class LHButton;
class LHProjectsSection;
class LHMessageLine;
class LHServiceMonitor;
class LHServiceRowView;
class LHPhpSubtitle;
class LHSegmentedControl;
class LHTextLabel;
class LHTimerSectionView;
class QVBoxLayout;
class QWidget;

// The application's one main window and its controller: a single scrolling column with the
// services, their controls, links, tools and a message bar. The column follows the services and
// the command object's messages through notifications and is rebuilt whole when the theme
// changes. The window is only ever hidden and shown again, never destroyed while the controller
// lives. Main thread only.
class LHMainWindowController : public QObject {
public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 760;
    static constexpr int kMinimumWidth = 560;
    static constexpr int kMinimumHeight = 460;
    static constexpr int kMessageSeconds = 6;
    static constexpr int kLongMessageSeconds = 12;

    // The controller of the shared service monitor, created on first use. Creating it builds the
    // window without showing it.
    static LHMainWindowController& shared();

    // A controller showing the given monitor's services (tests and the gallery build their own).
    // The monitor must outlive the controller.
    explicit LHMainWindowController(LHServiceMonitor& monitor, QObject* parent = nullptr);
    ~LHMainWindowController() override;

    QWidget* window() const;

    // Shows the window in front, makes it the window that presents the command object's dialogs,
    // switches the monitor to fast polling, asks it for a refresh and brings the column up to date.
    void present();
    // Updates the service rows, the control buttons and the status badge from the services.
    void refresh();
    // While the window is on screen: watch the projects folder and check the projects list again.
    void recheckProjects();

    // Handlers of the notifications the controller observes (public so that tests and the gallery
    // can drive them without the notification centre).
    void servicesDidChange();
    void actionDidReport(const QVariantMap& userInfo);
    void themeDidChange();

    // Whether a change of the services key calls for a re-check of the projects: only a key that
    // differs from a recorded one while the window is on screen.
    static bool servicesKeyCallsForRecheck(const QString& lastKey, const QString& newKey, bool windowOnScreen);
    // "apache=<state>", or "apache=-1" when the monitor has no Apache.
    QString currentServicesKey() const;
    // Null until the first services notification.
    QString lastServicesKey() const { return m_lastServicesKey; }
    // Visible and not minimized.
    bool windowIsOnScreen() const;

    // The live parts of the column (replaced at every rebuild).
    const QList<LHServiceRowView*>& rows() const { return m_rows; }
    LHButton* startAllButton() const { return m_startAllButton; }
    LHButton* stopAllButton() const { return m_stopAllButton; }
    LHButton* restartButton() const { return m_restartButton; }
    LHTextLabel* statusBadge() const { return m_statusBadge; }
    LHTextLabel* messageLabel() const { return m_messageLabel; }
    LHTextLabel* subtitleLabel() const { return m_subtitleLabel; }
    QScrollArea* scrollView() const { return m_scrollView; }
    // The projects list: made once with the controller and kept across rebuilds.
    LHProjectsSection& projects() const { return *m_projects; }
    LHTextLabel* hostsSummary() const { return m_hostsSummary; }
    LHButton* newProjectButton() const { return m_newProjectButton; }
    QWidget* column() const { return m_column; }
    LHTimerSectionView* timerSection() const { return m_timerSection; }
    // The pending timer that clears the message bar; null when none is pending.
    QTimer* messageTimer() const;
    // Runs what the pending message timer would run when it fires, and drops the timer (tests).
    void fireMessageTimerForTesting();

    // The configuration-files section: one button per existing file, or the "none" label.
    const QList<LHButton*>& configButtons() const { return m_configButtons; }
    LHButton* norbaFolderButton() const { return m_norbaFolderButton; }
    LHTextLabel* configNoneLabel() const { return m_configNoneLabel; }
    LHSegmentedControl* themePicker() const { return m_themePicker; }
    // How a configuration file is opened (the desktop's editor for its type); tests replace it.
    static void setFileOpener(std::function<void(const QString& path)> opener);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using GridItem = std::pair<QString, QString>;  // title, symbol name

    void windowWillClose();

    void buildInterface();
    void addHeader();
    void addSection(const QString& title, QWidget* accessory = nullptr);
    void addServiceRows();
    void addControlButtons();
    // The projects section (heading with the hosts summary, the list's rows, the new-project row).
    void addProjectsSection();
    // The time-tracking section, after its heading.
    void addTimerSection();
    void addShortcuts();
    void addTools();
    void addConfigButtons();
    void addThemePicker();
    void themeChanged(int segment);
    void addMessageBar();
    QWidget* equalRowWithViews(const QList<QWidget*>& views, int height);
    void addGrid(const QList<GridItem>& items, int columns, int height, std::function<void(int)> handler);
    LHTextLabel* labelWithFont(const QFont& font, const QColor& colour);

    LHServiceMonitor& m_monitor;
    QPointer<QMainWindow> m_window;
    QPointer<QScrollArea> m_scrollView;
    QPointer<QWidget> m_column;
    QVBoxLayout* m_rootStack = nullptr;
    QList<LHServiceRowView*> m_rows;
    LHButton* m_startAllButton = nullptr;
    LHButton* m_stopAllButton = nullptr;
    LHButton* m_restartButton = nullptr;
    LHTextLabel* m_statusBadge = nullptr;
    LHTextLabel* m_subtitleLabel = nullptr;
    std::unique_ptr<LHPhpSubtitle> m_phpSubtitle;  // writes the header's subtitle; replaced at every rebuild
    LHTextLabel* m_messageLabel = nullptr;
    LHTimerSectionView* m_timerSection = nullptr;
    LHMessageLine* m_message = nullptr;
    QList<LHButton*> m_configButtons;
    LHButton* m_norbaFolderButton = nullptr;
    LHTextLabel* m_configNoneLabel = nullptr;
    LHSegmentedControl* m_themePicker = nullptr;
    QString m_lastServicesKey;
    std::unique_ptr<LHProjectsSection> m_projects;
    LHTextLabel* m_hostsSummary = nullptr;
    LHButton* m_newProjectButton = nullptr;
};
