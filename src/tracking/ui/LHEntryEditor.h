#pragma once

#include "tracking/LHTimeEntry.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class LHTracker;
class LHTrackingLabel;
class QComboBox;
class QDateTimeEdit;
class QDialog;
class QLineEdit;
class QPushButton;
class QWidget;

// The sheet in which the user books a time entry by hand, or changes the start, end and task of an
// existing one. Works only through the tracker: a save is one call it accepts or refuses. An editor
// owns itself while its sheet is open and deletes itself when the sheet closes.
class LHEntryEditor : public QObject {
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 300;

    // Shows the sheet for an existing entry on `window`; nothing when either is missing. `done`
    // runs after a save the tracker accepted, once the sheet has closed. Answers the editor shown
    // (or nothing); the caller need not keep it.
    static LHEntryEditor* editEntry(const LHTimeEntryRef& entry, QWidget* window, std::function<void()> done,
                                    LHTracker* tracker = nullptr);
    // Shows the sheet for a new entry on `day` (today when invalid); nothing without a window.
    static LHEntryEditor* addEntryOnDay(const QDateTime& day, QWidget* window, std::function<void()> done,
                                        LHTracker* tracker = nullptr);

    QDialog* sheet() const { return m_sheet; }
    QComboBox* projectPopup() const { return m_projectPopup; }
    QLineEdit* taskField() const { return m_taskField; }
    QDateTimeEdit* startPicker() const { return m_startPicker; }
    QDateTimeEdit* endPicker() const { return m_endPicker; }
    LHTrackingLabel* errorLabel() const { return m_errorLabel; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    const QList<LHTrackableProjectRef>& projects() const { return m_projects; }

    void datesChanged();
    void cancel();
    void save();

    // The date's minute rounded down to a multiple of five, seconds dropped.
    static QDateTime roundedToFiveMinutes(const QDateTime& date);
    // The day's date with the time's hour and minute; the time unchanged without a day.
    static QDateTime timeOnDay(const QDateTime& time, const QDateTime& day);

private:
    LHEntryEditor(LHTracker& tracker, LHTimeEntryRef entry, const QDateTime& day, std::function<void()> done);
    ~LHEntryEditor() override;

    void presentOn(QWidget* window, const QString& title);
    void close();
    void layoutSheet();
    int indexOfProjectWithKey(const QString& key) const;
    LHTrackingLabel* label(const QString& key);
    QDateTimeEdit* timePicker();

    LHTracker& m_tracker;
    QPointer<QDialog> m_sheet;
    LHTrackingLabel* m_title = nullptr;
    LHTrackingLabel* m_projectLabel = nullptr;
    QComboBox* m_projectPopup = nullptr;
    LHTrackingLabel* m_taskLabel = nullptr;
    QLineEdit* m_taskField = nullptr;
    LHTrackingLabel* m_startLabel = nullptr;
    QDateTimeEdit* m_startPicker = nullptr;
    LHTrackingLabel* m_endLabel = nullptr;
    QDateTimeEdit* m_endPicker = nullptr;
    LHTrackingLabel* m_errorLabel = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    LHTimeEntryRef m_entry;
    QDateTime m_day;
    std::function<void()> m_done;
    QList<LHTrackableProjectRef> m_projects;
    bool m_closed = false;
};
