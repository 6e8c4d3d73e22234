#pragma once

#include "foundation/LHTaskRunner.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// One entry of the log list: a log file by title and path, or a separator line.
struct LHLogEntry {
    QString title;
    QString path;
    bool separator = false;
    bool operator==(const LHLogEntry&) const = default;
};

// What one read of a log gives: the (filtered) text, or none when the file could not be read,
// and the status line that goes with it. Made off the main thread from values only.
struct LHLogRead {
    std::optional<QString> text;
    QString status;
};

// The seams through which tests drive the viewer without real threads, timers or dialogs.
struct LHLogViewerHooks {
    // Runs one read off the main thread (the blocking-work pool by default).
    std::function<void(std::function<void()>)> runRead;
    // Whether a refresh tick must be skipped: a menu or a modal window is open.
    std::function<bool()> refreshIsPaused;
    // Shows the file selected in the file manager.
    std::function<bool(const QString&)> reveal;
};

// The log viewer: one window that shows the end of one of the stack's logs, filtered by a text,
// re-read every 2 s while visible and auto-refresh is on, and read once as root when the user
// cannot read it. It changes no file. Main thread only, apart from the reads it starts.
class LHLogWindowController : public QObject {
public:
    static constexpr qint64 kTailBytes = 262144;
    static constexpr qint64 kVeryLargeBytes = 524288001;
    static constexpr int kRefreshMilliseconds = 2000;
    // How close to the end (in pixels) the text must be for a refresh to keep following it.
    static constexpr int kBottomSlack = 40;

    // The process-wide viewer, created (with its hidden window) on first use.
    static LHLogWindowController& shared();

    explicit LHLogWindowController(LHLogViewerHooks hooks = {}, QObject* parent = nullptr);
    ~LHLogWindowController() override;

    // What every caller uses to open the viewer: re-reads the list, shows the window in front,
    // loads the selected log and (re)starts auto-refresh.
    void showWindowAndReload();

    // The root command line that reads the tail of `path`; it refuses a symbolic link, so a link
    // planted in the logs folder cannot show a root-only file.
    static QString privilegedTailCommandForPath(const QString& path);
    // The last kTailBytes of a file, its first (cut) line dropped when the read began past the
    // start; UTF-8, else Latin-1. Sets `size` to the file's size when it could be opened.
    static std::optional<QString> readTailOfFile(const QString& path, qint64& size);
    // The text of a tail's bytes: the first line dropped when the tail was `cut` from a longer
    // file (unless its only line break ends it), then UTF-8, else Latin-1; control characters other
    // than tabs and line ends become U+FFFD.
    static QString decodeTail(QByteArray bytes, bool cut);
    // One whole read: the tail, the filter (ignoring case) and the status line.
    static LHLogRead readLog(const QString& path, const QString& filter);
    // The logs offered: the server logs, then a separator and the project logs when there are any.
    static QList<LHLogEntry> currentLogEntries();

    // Parts of the window (tests and the gallery).
    QWidget* window() const { return m_window; }
    QComboBox* logSelector() const { return m_logSelector; }
    QLineEdit* filterField() const { return m_filterField; }
    QCheckBox* autoRefreshCheckbox() const { return m_autoRefreshCheckbox; }
    QPlainTextEdit* textView() const { return m_textView; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* elevateButton() const { return m_elevateButton; }
    QPushButton* revealButton() const { return m_revealButton; }
    QWidget* topBar() const { return m_topBar; }
    QTimer* refreshTimer() const { return m_refreshTimer; }
    const QList<LHLogEntry>& logs() const { return m_logs; }
    const QSet<QString>& elevatedPaths() const { return m_elevatedPaths; }

    // Operations behind the controls, public so that tests can call them.
    void reloadLogList();
    QString currentLogPath() const;
    void loadCurrentLog();
    bool scrollViewIsAtBottom() const;
    void scrollToBottom();
    void updateTimer();
    void readWithPrivileges();
    void revealInFinder();
    void themeDidChange();

    // Runs what one tick of the refresh timer runs (tests; no real interval is waited for).
    void fireRefreshTimerForTesting();
    // Reads started and not yet handed back to the main thread.
    int pendingReads() const { return m_pendingReads; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void refreshTimerFired();
    void windowWillClose();
    void applyRead(quint64 sequence, const QString& path, const LHLogRead& read, bool wasAtBottom);
    void showText(const QString& text, bool keepPosition);
    void showElevatedText(const QString& path);

    LHLogViewerHooks m_hooks;
    QPointer<QWidget> m_window;
    QWidget* m_topBar = nullptr;
    QComboBox* m_logSelector = nullptr;
    QLineEdit* m_filterField = nullptr;
    QCheckBox* m_autoRefreshCheckbox = nullptr;
    QPushButton* m_revealButton = nullptr;
    QPlainTextEdit* m_textView = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_elevateButton = nullptr;
    QPointer<QTimer> m_refreshTimer;
    QList<LHLogEntry> m_logs;
    QSet<QString> m_elevatedPaths;
    // Root's text per log, so that coming back to a log read as root shows its own text.
    QHash<QString, QString> m_elevatedTexts;
    // Reads are numbered; a result older than one already shown is dropped.
    quint64 m_nextSequence = 1;
    quint64 m_shownSequence = 0;
    int m_pendingReads = 0;
};
