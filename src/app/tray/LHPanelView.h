#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

class LHButton;
class LHMessageLine;
class LHService;
class LHServiceMonitor;
class LHServiceRowView;
class LHTextLabel;
class QMenu;

// Everything the panel asks for; the status controller answers. The panel decides nothing itself.
class LHPanelViewDelegate {
public:
    virtual ~LHPanelViewDelegate() = default;
    virtual void panelDidToggleService(LHService* service) = 0;
    virtual void panelDidRequestReload(LHService* service) = 0;
    virtual void panelDidRequestStartAll() = 0;
    virtual void panelDidRequestStopAll() = 0;
    virtual void panelDidRequestRestart() = 0;
    virtual void panelDidRequestOpenDashboard() = 0;
    virtual void panelDidRequestOpenPhpMyAdmin() = 0;
    virtual void panelDidRequestOpenHtdocs() = 0;
    virtual void panelDidRequestOpenLogs() = 0;
    virtual void panelDidRequestOpenMainWindow() = 0;
    // A control-script word of the more menu ("enablessl", "disablessl", "security", "backup");
    // the panel never sends a confirmation text.
    virtual void panelDidRequestNorbaAction(const QString& word, const QString& confirmMessage) = 0;
    virtual void panelDidRequestOpenFile(const QString& path) = 0;
    virtual void panelDidRequestQuit() = 0;
};

// The tray panel: the product name with an overall status pill, one row per service, start all,
// stop all and restart, four quick links, a one-line message and a bottom row with the window,
// more and quit buttons. Laid out by hand at a fixed width of 320 and mirrored right to left.
// It is built once; a new one is made when the appearance changes. Main thread only.
class LHPanelView : public QWidget {
public:
    static constexpr int kWidth = 320;
    static constexpr int kPlainMessageMs = 5000;
    static constexpr int kLongMessageMs = 10000;

    // The monitor must outlive the panel; the delegate (not owned) must outlive it or be reset.
    explicit LHPanelView(LHServiceMonitor& monitor, QWidget* parent = nullptr);

    LHPanelViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(LHPanelViewDelegate* delegate) { m_delegate = delegate; }
    int requiredHeight() const { return m_requiredHeight; }
    const QList<LHService*>& services() const { return m_services; }
    const QList<LHServiceRowView*>& rows() const { return m_rows; }
    LHButton* startAllButton() const { return m_startAllButton; }
    LHButton* stopAllButton() const { return m_stopAllButton; }
    LHButton* restartButton() const { return m_restartButton; }
    const QList<LHButton*>& linkButtons() const { return m_linkButtons; }
    LHButton* windowButton() const { return m_windowButton; }
    LHButton* moreButton() const { return m_moreButton; }
    LHButton* quitButton() const { return m_quitButton; }
    LHTextLabel* messageLabel() const { return m_messageLabel; }
    // The pending clearing of the message line; null when none is pending.
    QTimer* messageTimer() const;

    // Brings the rows and the control buttons up to date and redraws the pill.
    void refresh();
    // Shows one message (null or empty: an empty line at once); it clears itself after 5 s, or
    // 10 s for an error or a warning.
    void showMessage(const QString& text, bool isError, bool isWarning);
    // Runs what the pending clearing would run when it fires (tests; no interval is waited for).
    void fireMessageTimerForTesting();

    // A new more menu (the caller owns it): SSL on and off, the two terminal tools, the
    // configuration files that exist and the stack folder.
    QMenu* makeMoreMenu();
    void showMoreMenuFromButton(LHButton* button);

    // The status pill's text and colour for the services' current states.
    struct Pill {
        QString text;
        QColor colour;
    };
    Pill pill() const;
    // Where the title and the pill are drawn, mirrored right to left.
    QRectF titleRect() const;
    QRectF pillRect() const;

    QSize sizeHint() const override { return {kWidth, m_requiredHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildInterface();
    LHPanelViewDelegate* send() const { return m_delegate; }

    LHServiceMonitor& m_monitor;
    LHPanelViewDelegate* m_delegate = nullptr;
    QList<LHService*> m_services;
    QList<LHServiceRowView*> m_rows;
    LHButton* m_startAllButton = nullptr;
    LHButton* m_stopAllButton = nullptr;
    LHButton* m_restartButton = nullptr;
    QList<LHButton*> m_linkButtons;
    LHButton* m_windowButton = nullptr;
    LHButton* m_moreButton = nullptr;
    LHButton* m_quitButton = nullptr;
    LHTextLabel* m_messageLabel = nullptr;
    LHMessageLine* m_message = nullptr;
    int m_requiredHeight = 420;
};
