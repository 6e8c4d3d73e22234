#pragma once

#include "tracking/LHTimeEntry.h"
#include "tracking/ui/LHEntryRowView.h"

#include <QComboBox>
#include <QDateTime>
#include <QList>
#include <QListWidget>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class LHButton;
class LHTracker;
class LHTrackingLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The history window: the days with booked time on the left, the selected day's entries with their
// edit and delete buttons, totals per project and the day's commits on the right, and the report bar
// along the bottom. It reads everything from the tracker each time it is shown and never writes the
// time sheet itself (the entry editor and the tracker's delete do). Main thread only.
class LHHistoryWindowController : public QObject {
public:
    static constexpr int kWidth = 780;
    static constexpr int kHeight = 520;
    static constexpr int kMinimumWidth = 620;
    static constexpr int kMinimumHeight = 420;
    static constexpr int kReportBarHeight = 52;
    static constexpr int kCopiedFeedbackMilliseconds = 1600;
    static constexpr int kDeferredReloadMilliseconds = 200;

    // The controller of the process's tracker, made on first use; closing its window only hides it.
    static LHHistoryWindowController& shared();
    // Tests and the gallery put their own controller in its place; null restores the real one.
    static void setSharedForTesting(LHHistoryWindowController* controller);

    explicit LHHistoryWindowController(LHTracker* tracker = nullptr, QObject* parent = nullptr);
    ~LHHistoryWindowController() override;

    QWidget* window() const { return m_window; }

    // Reloads, then shows the window in front.
    void present();
    // Rebuilds the report pickers, the days list and the day pane.
    void reload();
    void trackerDidChange();
    void themeDidChange();
    // Fills the day pane for `day` (nothing shown for none).
    void showDay(const std::optional<QDateTime>& day);

    // The entry of the selected day that is closed and has this identifier, or none.
    LHTimeEntryRef entryWithIdentifier(const QString& identifier) const;
    void editEntryClicked(const QString& identifier);
    void deleteEntryClicked(const QString& identifier);
    void addEntryClicked();

    // The report bar.
    void rebuildReportPickers();
    long selectedPeriod() const;
    QString selectedProjectKey() const;
    QString selectedProjectName() const;
    void reportSelectionChanged(QComboBox* sender);
    void updateReportTotal();
    void copyReport();
    void saveCSV();
    // "<project or all-projects, slashes as hyphens>-<yyyy-MM-dd>.csv".
    static QString suggestedReportName(const QString& projectName, const QDateTime& today);

    // Asks where to save: `done` gets the chosen path, and is not called when the user cancels.
    using SavePanel = std::function<void(QWidget* host, const QString& suggestedName, std::function<void(QString)> done)>;
    // Tests answer the save panel themselves; an empty function restores the real one.
    static void setSavePanelForTesting(SavePanel panel);

    // What the window shows, for tests and the gallery.
    const QList<QDateTime>& days() const { return m_days; }
    std::optional<QDateTime> selectedDay() const { return m_selectedDay; }
    QListWidget* daysTable() const { return m_daysTable; }
    QVBoxLayout* entriesStack() const { return m_entriesStack; }
    QVBoxLayout* projectTotalsStack() const { return m_projectTotalsStack; }
    LHTrackingLabel* dayTitle() const { return m_dayTitle; }
    LHTrackingLabel* dayTotal() const { return m_dayTotal; }
    LHTrackingLabel* emptyLabel() const { return m_emptyLabel; }
    LHButton* addButton() const { return m_addButton; }
    QComboBox* periodPicker() const { return m_periodPicker; }
    QComboBox* projectPicker() const { return m_projectPicker; }
    LHTrackingLabel* reportTotalLabel() const { return m_reportTotalLabel; }
    LHButton* clipboardButton() const { return m_clipboardButton; }
    LHButton* csvButton() const { return m_csvButton; }
    bool reportChoiceLost() const { return m_reportChoiceLost; }
    const LHDateFormatter& timeFormatter() const { return m_timeFormatter; }
    // The day's name: today and yesterday by name, other days in the long date form.
    static QString dayName(const QDateTime& day);

private:
    void buildInterface();
    QWidget* buildReportBar();
    // One line of the days list: the day's name over its total.
    static QWidget* dayRowView(const QString& dayText, const QString& totalText);
    void addActionsTo(QWidget* row, const LHTimeEntry& entry);
    QToolButton* entryButton(const QString& symbol, const char* textKey, const QString& identifier,
                             void (LHHistoryWindowController::*action)(const QString&));
    void selectionDidChange();
    void clearStack(QVBoxLayout* stack);

    LHTracker& m_tracker;
    QPointer<QWidget> m_window;
    bool m_reportChoiceLost = false;
    QListWidget* m_daysTable = nullptr;
    QList<QDateTime> m_days;
    QStringList m_daysSignature;  // each listed day's name and total, as its row shows them
    std::optional<QDateTime> m_selectedDay;
    QVBoxLayout* m_entriesStack = nullptr;
    QVBoxLayout* m_projectTotalsStack = nullptr;
    LHTrackingLabel* m_dayTitle = nullptr;
    LHTrackingLabel* m_dayTotal = nullptr;
    LHTrackingLabel* m_emptyLabel = nullptr;
    LHDateFormatter m_timeFormatter;
    QComboBox* m_periodPicker = nullptr;
    QComboBox* m_projectPicker = nullptr;
    LHTrackingLabel* m_reportTotalLabel = nullptr;
    LHButton* m_clipboardButton = nullptr;
    LHButton* m_csvButton = nullptr;
    LHButton* m_addButton = nullptr;
    bool m_reloading = false;
    bool m_reloadPending = false;
};
