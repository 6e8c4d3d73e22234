// The entry editor: its defaults, its range check, what it saves through the tracker, and how it
// closes.
#include "tracking/TrackingFixture.h"
#include "tracking/ui/LHEntryEditor.h"
#include "tracking/ui/LHTrackingLabel.h"

#include "platform/LHStrings.h"
#include "testmain/TestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

// The window is shown off screen so that sheets attached to it can become visible and be checked.
class EntryEditorTest : public TrackingTest {
protected:
    void SetUp() override
    {
        TrackingTest::SetUp();
        m_window.setAttribute(Qt::WA_DontShowOnScreen);
        m_window.resize(600, 500);
        m_window.show();
    }

    QDateTime at(int hour, int minute, int second = 0, int dayOffset = 0) const
    {
        return QDateTime(QDate(2026, 5, 13).addDays(dayOffset), QTime(hour, minute, second), Qt::LocalTime);
    }

    // m_sheetVisibleAtDone starts true, so a test expecting false passes only if the callback
    // actually ran with the sheet hidden.
    std::function<void()> countingDone()
    {
        return [this] {
            ++m_doneCalls;
            // The block runs once the sheet is gone.
            m_sheetVisibleAtDone = m_lastSheet && m_lastSheet->isVisible();
        };
    }

    // Keeps a QPointer to the sheet so a test can see it destroyed along with the editor; a null
    // editor leaves it null.
    LHEntryEditor* add(const QDateTime& day)
    {
        LHEntryEditor* editor = LHEntryEditor::addEntryOnDay(day, &m_window, countingDone(), m_tracker.get());
        m_lastSheet = editor ? editor->sheet() : nullptr;
        return editor;
    }

    LHEntryEditor* edit(const LHTimeEntryRef& entry)
    {
        LHEntryEditor* editor = LHEntryEditor::editEntry(entry, &m_window, countingDone(), m_tracker.get());
        m_lastSheet = editor ? editor->sheet() : nullptr;
        return editor;
    }

    // A closed entry of the tracker, booked by hand.
    LHTimeEntryRef booked(const QString& key, const QString& name, const QString& task, const QDateTime& start,
                          const QDateTime& end)
    {
        return m_tracker->addEntryForProject(project(key, name), task, start, end);
    }

    // Delivers pending deferred deletes, so objects removed with deleteLater are really destroyed
    // and their QPointers become null.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QString invalidRange() const { return LHLocalized(QStringLiteral("history.invalidRange")); }

    QWidget m_window;
    int m_doneCalls = 0;
    bool m_sheetVisibleAtDone = true;
    QPointer<QDialog> m_lastSheet;
};

// Traced cases: now 14:07:42 rounds down to 14:05 on the chosen day, and the start is two hours
// earlier at 12:05. 14:05:00 is already on the grid. 01:03 rounds to 01:00, and the start, 23:00,
// falls one day earlier (offset -4).
TEST_F(EntryEditorTest, NewEntryEndsAtNowRoundedDownOnTheChosenDayAndStartsTwoHoursEarlier)
{
    makeTracker();
    const struct {
        QTime now;
        QDateTime start, end;
    } cases[] = {
        {QTime(14, 7, 42), at(12, 5, 0, -3), at(14, 5, 0, -3)},
        {QTime(14, 5, 0), at(12, 5, 0, -3), at(14, 5, 0, -3)},
        // Before two o'clock the start falls on the day before.
        {QTime(1, 3, 0), at(23, 0, 0, -4), at(1, 0, 0, -3)},
    };
    for (const auto& c : cases) {
        m_now = QDateTime(QDate(2026, 5, 13), c.now, Qt::LocalTime);
        // The day is given as midnight three days back; only its date is used.
        QPointer<LHEntryEditor> editor = add(at(0, 0, 0, -3));
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->startPicker()->dateTime(), c.start) << c.now.toString().toStdString();
        EXPECT_EQ(editor->endPicker()->dateTime(), c.end) << c.now.toString().toStdString();
        EXPECT_TRUE(editor->errorLabel()->text().isEmpty());
        EXPECT_TRUE(editor->projectPopup()->isEnabled());
        EXPECT_TRUE(editor->taskField()->text().isEmpty());
        EXPECT_EQ(editor->sheet()->size(), QSize(420, 300));
        EXPECT_EQ(editor->sheet()->windowModality(), Qt::WindowModal);
        editor->cancel();
        flushDeletes();
        // cancel removes the editor only through a deferred delete, so the pointer turns null only
        // after flushDeletes.
        EXPECT_FALSE(editor);
    }
    // Without a day, today.
    m_now = at(9, 31, 10);
    QPointer<LHEntryEditor> editor = add(QDateTime());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->endPicker()->dateTime(), at(9, 30));
    editor->cancel();
}

TEST_F(EntryEditorTest, MissingWindowOrEntryShowsNothing)
{
    makeTracker();
    const LHTimeEntryRef entry = booked(QStringLiteral("custom:a"), QStringLiteral("a"), QString(), at(8, 0), at(9, 0));
    // A missing window or a missing entry returns null before any dialog is built and without
    // calling done.
    EXPECT_EQ(LHEntryEditor::editEntry(entry, nullptr, countingDone(), m_tracker.get()), nullptr);
    EXPECT_EQ(LHEntryEditor::editEntry(nullptr, &m_window, countingDone(), m_tracker.get()), nullptr);
    EXPECT_EQ(LHEntryEditor::addEntryOnDay(at(0, 0), nullptr, countingDone(), m_tracker.get()), nullptr);
    EXPECT_TRUE(m_window.findChildren<QDialog*>().isEmpty());
    EXPECT_EQ(m_doneCalls, 0);
}

TEST_F(EntryEditorTest, RangeThatDoesNotEndAfterItStartsIsRefusedAtOnceAndOnSave)
{
    LHTracker& tracker = makeTracker();
    tracker.addCustomProjectNamed(QStringLiteral("Shop"));
    QPointer<LHEntryEditor> editor = add(at(0, 0));
    ASSERT_TRUE(editor);
    // An end equal to the start is refused as soon as the picker changes: the end must be strictly
    // after the start.
    editor->endPicker()->setDateTime(editor->startPicker()->dateTime());
    EXPECT_EQ(editor->errorLabel()->text(), invalidRange());
    // Putting it right clears the complaint.
    editor->endPicker()->setDateTime(editor->startPicker()->dateTime().addSecs(60));
    EXPECT_TRUE(editor->errorLabel()->text().isEmpty());
    editor->startPicker()->setDateTime(editor->endPicker()->dateTime().addSecs(3600));
    EXPECT_EQ(editor->errorLabel()->text(), invalidRange());

    // Saving a refused range keeps the sheet open and the error shown, adds nothing, and does not
    // call done.
    editor->save();
    flushDeletes();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->sheet()->isVisible());
    EXPECT_EQ(editor->errorLabel()->text(), invalidRange());
    EXPECT_TRUE(tracker.entries().isEmpty());
    EXPECT_EQ(m_doneCalls, 0);
    editor->cancel();
}

TEST_F(EntryEditorTest, AddingSavesTheChosenProjectTaskAndTimesToTheTimeSheet)
{
    m_folders = {QStringLiteral("blog")};
    LHTracker& tracker = makeTracker();
    tracker.addCustomProjectNamed(QStringLiteral("Shop"));
    m_now = at(16, 22, 5);
    QPointer<LHEntryEditor> editor = add(at(0, 0, 0, -1));
    ASSERT_TRUE(editor);
    QStringList keys;
    for (const auto& p : editor->projects())
        keys.append(p->key);
    // Folder projects are listed before custom ones, and the first one is preselected.
    ASSERT_EQ(keys, QStringList({"folder:blog", "custom:Shop"}));
    EXPECT_EQ(editor->projectPopup()->count(), 2);
    EXPECT_EQ(editor->projectPopup()->currentIndex(), 0);
    editor->projectPopup()->setCurrentIndex(1);
    // Markup and format placeholders must be stored verbatim.
    editor->taskField()->setText(QStringLiteral("Invoices <b>%@</b>"));
    editor->save();
    // done runs synchronously inside save, after the sheet is already hidden.
    EXPECT_EQ(m_doneCalls, 1);
    EXPECT_FALSE(m_sheetVisibleAtDone);
    flushDeletes();
    EXPECT_FALSE(editor);
    EXPECT_FALSE(m_lastSheet);

    // What was saved is on disk: a fresh tracker reads it back.
    makeTracker();
    ASSERT_EQ(m_tracker->entries().size(), 1);
    const LHTimeEntry& saved = *m_tracker->entries().constFirst();
    EXPECT_EQ(saved.projectKey(), QStringLiteral("custom:Shop"));
    EXPECT_EQ(saved.projectName(), QStringLiteral("Shop"));
    EXPECT_EQ(saved.task(), QStringLiteral("Invoices <b>%@</b>"));
    // The clock at 16:22:05 gives an end of 16:20 on the chosen day, one day back, and a start two
    // hours earlier at 14:20.
    EXPECT_EQ(saved.startDate(), at(14, 20, 0, -1));
    EXPECT_EQ(saved.endDate(), at(16, 20, 0, -1));
}

TEST_F(EntryEditorTest, AddingWithoutAnyProjectIsRefused)
{
    LHTracker& tracker = makeTracker();
    QPointer<LHEntryEditor> editor = add(at(0, 0));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->projectPopup()->count(), 0);
    editor->save();
    flushDeletes();
    ASSERT_TRUE(editor);
    // The range is sound, so the complaint names what is missing.
    EXPECT_EQ(editor->errorLabel()->text(), LHLocalized(QStringLiteral("history.noProject")));
    EXPECT_NE(editor->errorLabel()->text(), invalidRange());
    EXPECT_TRUE(tracker.entries().isEmpty());
    EXPECT_EQ(m_doneCalls, 0);
    editor->cancel();
}

TEST_F(EntryEditorTest, EditingKeepsTheProjectEvenWhenItIsNoLongerListedAndClearsAnEmptiedTask)
{
    LHTracker& tracker = makeTracker();
    tracker.addCustomProjectNamed(QStringLiteral("Shop"));
    const LHTimeEntryRef entry =
        booked(QStringLiteral("vhost:8099"), QStringLiteral("gone"), QStringLiteral("Old task"), at(8, 0, 30), at(9, 15));
    ASSERT_TRUE(entry);
    QPointer<LHEntryEditor> editor = edit(entry);
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->projectPopup()->isEnabled());
    EXPECT_EQ(editor->projectPopup()->currentText(), QStringLiteral("gone"));
    EXPECT_FALSE(editor->projectPopup()->currentData().isValid());
    EXPECT_EQ(editor->taskField()->text(), QStringLiteral("Old task"));
    EXPECT_EQ(editor->startPicker()->dateTime().time().minute(), 0);
    EXPECT_EQ(editor->endPicker()->dateTime(), at(9, 15));

    // Clearing the field saves an empty, non-null task. An entry booked with QString() still has a
    // null task, as checked further down.
    editor->taskField()->clear();
    editor->endPicker()->setDateTime(at(10, 45));
    editor->save();
    EXPECT_EQ(m_doneCalls, 1);
    flushDeletes();
    EXPECT_FALSE(editor);
    EXPECT_EQ(entry->projectKey(), QStringLiteral("vhost:8099"));
    EXPECT_EQ(entry->projectName(), QStringLiteral("gone"));
    EXPECT_EQ(entry->task(), QStringLiteral(""));
    EXPECT_EQ(entry->endDate(), at(10, 45));
    EXPECT_EQ(entry->startDate().time().hour(), 8);
    ASSERT_EQ(tracker.entries().size(), 1);

    // A listed project is selected, and stays the entry's.
    const LHTimeEntryRef shop =
        booked(QStringLiteral("custom:Shop"), QStringLiteral("Shop"), QString(), at(11, 0), at(12, 0));
    editor = edit(shop);
    ASSERT_TRUE(editor);
    // Only Shop is listed, since the entry's vhost project is not a listed project.
    EXPECT_EQ(editor->projectPopup()->count(), 1);
    EXPECT_EQ(editor->projectPopup()->currentData().toString(), QStringLiteral("custom:Shop"));
    editor->cancel();
}

TEST_F(EntryEditorTest, EscapeAndCancelCloseWithoutSavingAndReturnSaves)
{
    LHTracker& tracker = makeTracker();
    tracker.addCustomProjectNamed(QStringLiteral("Shop"));
    const LHTimeEntryRef entry = booked(QStringLiteral("custom:Shop"), QStringLiteral("Shop"), QString(), at(8, 0), at(9, 0));

    // Each round edits the same entry, changes its task, closes in the given way, and expects the
    // editor destroyed after the flush.
    const auto closeWith = [&](const std::function<void(LHEntryEditor&)>& how) {
        QPointer<LHEntryEditor> editor = edit(entry);
        EXPECT_TRUE(editor);
        editor->taskField()->setText(QStringLiteral("changed"));
        how(*editor);
        flushDeletes();
        EXPECT_FALSE(editor);
    };
    closeWith([](LHEntryEditor& e) { QTest::keyClick(e.taskField(), Qt::Key_Escape); });
    closeWith([](LHEntryEditor& e) { e.cancelButton()->click(); });
    EXPECT_EQ(m_doneCalls, 0);
    // Neither Escape nor Cancel saved: the task is still the null one it was booked with, and done
    // never ran.
    EXPECT_TRUE(entry->task().isNull());

    // Return saves: done runs once and the changed task reaches the entry.
    closeWith([](LHEntryEditor& e) { QTest::keyClick(e.taskField(), Qt::Key_Return); });
    EXPECT_EQ(m_doneCalls, 1);
    EXPECT_EQ(entry->task(), QStringLiteral("changed"));
}

TEST_F(EntryEditorTest, UnusableStoreIsReportedOnSaveAndTheSheetStays)
{
    // A folder where the file should be cannot be read as a file, even by root.
    ASSERT_TRUE(QDir().mkpath(storePath()));
    ASSERT_TRUE(LHTestSupport::writeFile(storePath() + QStringLiteral("/x"), "keep"));
    m_folders = {QStringLiteral("blog")};
    LHTracker& tracker = makeTracker();
    // A directory at the file's path leaves the tracker unable to record; the editor still opens
    // and reports the problem only when saving.
    ASSERT_FALSE(tracker.canRecord());
    QPointer<LHEntryEditor> editor = add(at(0, 0));
    ASSERT_TRUE(editor);
    editor->save();
    flushDeletes();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->errorLabel()->text(), LHLocalized(QStringLiteral("tracker.unusable.short")));
    EXPECT_TRUE(editor->sheet()->isVisible());
    EXPECT_EQ(m_doneCalls, 0);
    editor->cancel();
}

TEST_F(EntryEditorTest, ClosingTheParentWindowTakesTheEditorWithIt)
{
    makeTracker();
    auto window = std::make_unique<QWidget>();
    // The editor is tied to this window's lifetime. Destroying the window destroys the editor
    // without calling done.
    QPointer<LHEntryEditor> editor = LHEntryEditor::addEntryOnDay(at(0, 0), window.get(), countingDone(), m_tracker.get());
    ASSERT_TRUE(editor);
    window.reset();
    flushDeletes();
    EXPECT_FALSE(editor);
    EXPECT_EQ(m_doneCalls, 0);
}

TEST_F(EntryEditorTest, RightToLeftKeepsDatesReadingLeftToRightInAMirroredSheet)
{
    makeTracker();
    // Left to right again however the test ends.
    const std::shared_ptr<void> restore(nullptr, [](void*) { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QPointer<LHEntryEditor> editor = add(at(0, 0));
    ASSERT_TRUE(editor);
    for (QDateTimeEdit* picker : {editor->startPicker(), editor->endPicker()}) {
        EXPECT_EQ(picker->layoutDirection(), Qt::LeftToRight);
        EXPECT_EQ(picker->displayFormat(), QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    // What the field shows, not only its format, keeps the order.
    EXPECT_EQ(editor->endPicker()->text(), editor->endPicker()->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // The fields themselves stand mirrored: the start on the right, the end to its left.
    EXPECT_EQ(editor->startPicker()->geometry().right(), LHEntryEditor::kWidth - 20 - 1);
    EXPECT_LT(editor->endPicker()->geometry().right(), editor->startPicker()->geometry().left());
    editor->cancel();
}

TEST(EntryEditorRounding, FiveMinuteRoundingAndTimeOnDay)
{
    const QDate d(2026, 3, 2);
    // Rounding truncates down to a multiple of five minutes and drops seconds and milliseconds:
    // 14:07:42.500 becomes 14:05. 23:59:59 becomes 23:55 on the same day.
    EXPECT_EQ(LHEntryEditor::roundedToFiveMinutes(QDateTime(d, QTime(14, 7, 42, 500))), QDateTime(d, QTime(14, 5)));
    EXPECT_EQ(LHEntryEditor::roundedToFiveMinutes(QDateTime(d, QTime(14, 5))), QDateTime(d, QTime(14, 5)));
    EXPECT_EQ(LHEntryEditor::roundedToFiveMinutes(QDateTime(d, QTime(23, 59, 59))), QDateTime(d, QTime(23, 55)));
    const QDateTime time(d, QTime(7, 42, 13));
    // An invalid day returns the time unchanged. Otherwise the hour and minute move onto that
    // day's date, and seconds are dropped: 07:42:13 becomes 07:42.
    EXPECT_EQ(LHEntryEditor::timeOnDay(time, QDateTime()), time);
    EXPECT_EQ(LHEntryEditor::timeOnDay(time, QDateTime(d.addDays(10), QTime(18, 0))), QDateTime(d.addDays(10), QTime(7, 42)));
    // Moments made in another zone count by the local clock and calendar: 22:42 UTC on the 2nd is
    // 09:12 on the 3rd in Adelaide.
    LHTestSupport::ScopedTimeZone zone("Australia/Adelaide");
    const QDateTime utc(d, QTime(22, 42, 13), Qt::UTC);
    EXPECT_EQ(LHEntryEditor::roundedToFiveMinutes(utc), QDateTime(d.addDays(1), QTime(9, 10)));
    EXPECT_EQ(LHEntryEditor::timeOnDay(utc, QDateTime(d.addDays(9), QTime(23, 0), Qt::UTC)),
              QDateTime(d.addDays(10), QTime(9, 12)));
}

}  // namespace
