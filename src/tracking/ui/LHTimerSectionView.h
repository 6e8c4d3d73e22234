#pragma once

#include "tracking/LHTimeEntry.h"
#include "tracking/ui/LHEntryRowView.h"

#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class LHButton;
class LHTracker;
class LHTrackingLabel;
class QLineEdit;
class QVBoxLayout;

// The tracking views' own buttons: the title, style and symbol, at least `minimumWidth` wide and
// `height` high; titles given later keep them no narrower.
LHButton* LHMakeTrackingButton(const QString& title, qint64 style, const char* symbol, int minimumWidth, int height,
                               std::function<void(LHButton*)> onClick);

// A rounded card in the surface colour with a thin border (the start card and the running rows).
class LHTimerCard : public QWidget {
public:
    explicit LHTimerCard(QWidget* parent = nullptr);
    QColor borderColour() const { return m_border; }
    void setBorderColour(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_border;
};

// One open entry: its live clock, project, task, and the pause (or resume) and stop buttons. It
// remembers the entry and whether that entry was paused when it was built; its pause button acts
// on that remembered state.
class LHRunningRowView : public LHTimerCard {
public:
    static constexpr int kHeight = 66;

    LHRunningRowView(const LHTimeEntryRef& entry, LHTracker& tracker, QWidget* parent = nullptr);

    const LHTimeEntryRef& entry() const { return m_entry; }
    bool builtPaused() const { return m_builtPaused; }
    LHTrackingLabel* clockLabel() const { return m_clock; }
    LHTrackingLabel* nameLabel() const { return m_name; }
    LHTrackingLabel* subtitleLabel() const { return m_subtitle; }
    LHButton* pauseButton() const { return m_pause; }
    LHButton* stopButton() const { return m_stop; }

    // The task, or the no-task text; followed by the paused marker while paused.
    static QString subtitleForEntry(const LHTimeEntry& entry);

private:
    LHTimeEntryRef m_entry;
    bool m_builtPaused;
    LHTrackingLabel* m_clock;
    LHTrackingLabel* m_name;
    LHTrackingLabel* m_subtitle;
    LHButton* m_pause;
    LHButton* m_stop;
};

// The project picker: tells its owner before its list opens, so the list is fresh when shown.
class LHProjectPicker : public QComboBox {
public:
    static constexpr int kProjectItem = 0;
    static constexpr int kNewProjectItem = 1;
    // Item data roles: the project key (a string) and the item's tag.
    static constexpr int kKeyRole = Qt::UserRole;
    static constexpr int kTagRole = Qt::UserRole + 1;

    explicit LHProjectPicker(QWidget* parent = nullptr);
    void setAboutToOpen(std::function<void()> callback) { m_aboutToOpen = std::move(callback); }
    void showPopup() override;

private:
    std::function<void()> m_aboutToOpen;
};

// The time-tracking section of the main window: one card per open entry with a live clock, the
// start card (project, task, start), and today's completed entries with the day's total and the
// button that opens the history window. It keeps no time data: every refresh reads the tracker,
// every action is a call on the tracker. Main thread only.
class LHTimerSectionView : public QWidget {
public:
    static constexpr int kStartCardHeight = 56;

    // A section over the process's tracker, or over `tracker` (tests and the gallery).
    explicit LHTimerSectionView(LHTracker* tracker = nullptr, QWidget* parent = nullptr);
    ~LHTimerSectionView() override;

    // Brings the running rows, the picker, the titles, today's total and today's list up to date.
    void refresh();
    // The start button's click.
    void startFromPicker();
    // The picker's menu is about to open.
    void menuNeedsUpdate() { rebuildProjectPicker(); }
    void rebuildProjectPicker();

    bool sceltaPersa() const { return m_sceltaPersa; }
    QVBoxLayout* runningStack() const { return m_runningStack; }
    QList<LHRunningRowView*> runningRows() const;
    LHTimerCard* startCard() const { return m_startCard; }
    LHProjectPicker* projectPicker() const { return m_projectPicker; }
    QLineEdit* taskField() const { return m_taskField; }
    LHButton* startButton() const { return m_startButton; }
    QVBoxLayout* entriesStack() const { return m_entriesStack; }
    LHTrackingLabel* todayTotalLabel() const { return m_todayTotalLabel; }
    LHTrackingLabel* entriesTitle() const { return m_entriesTitle; }
    LHButton* historyButton() const { return m_historyButton; }

    // A new row, in no parent, 34 high and as wide as its owner makes it. The room between the
    // row's trailing edge and the inset is left free for the owner's own controls.
    static LHEntryRowView* rowForEntry(const LHTimeEntry& entry, const LHDateFormatter& formatter,
                                       double trailingInset = 10);

    // The section's formatter: the time of day in the short style, no date.
    static LHDateFormatter timeFormatter();

    // The system beep; tests count it instead.
    static void setBeepForTesting(std::function<void()> beep);

private:
    void buildInterface();
    QWidget* buildStartCard();
    QWidget* buildEntriesSection();
    void rebuildRunningRows(const QList<LHTimeEntryRef>& entries);
    void rebuildEntriesForDay(const QDateTime& day);
    void promptForCustomProject();
    void explainStorageUnusable();
    void selectItemWithKey(const QString& key);

    LHTracker& m_tracker;
    bool m_sceltaPersa = false;
    QStringList m_pickerSignature;  // titles and keys of the project items shown
    QStringList m_entriesSignature;  // the texts of today's list as shown
    QVBoxLayout* m_runningStack = nullptr;
    LHTimerCard* m_startCard = nullptr;
    LHProjectPicker* m_projectPicker = nullptr;
    QLineEdit* m_taskField = nullptr;
    LHButton* m_startButton = nullptr;
    QVBoxLayout* m_entriesStack = nullptr;
    LHTrackingLabel* m_todayTotalLabel = nullptr;
    LHTrackingLabel* m_entriesTitle = nullptr;
    LHButton* m_historyButton = nullptr;
};
