#include "tracking/ui/LHEntryEditor.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "platform/LHStrings.h"
#include "tracking/LHClock.h"
#include "tracking/LHTracker.h"
#include "tracking/ui/LHTrackingLabel.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace {

// The sheet's window: filled with the theme's solid surface; Escape and the window's own close
// cancel through the editor instead of merely hiding the sheet.
class LHEntryEditorSheet final : public QDialog {
public:
    LHEntryEditorSheet(QWidget* parent, std::function<void()> cancel, std::function<void()> relayout)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
        , m_cancel(std::move(cancel))
        , m_relayout(std::move(relayout))
    {
    }

    void reject() override { m_cancel(); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), LHTheme::surfaceSolid()); }
    void resizeEvent(QResizeEvent* event) override
    {
        QDialog::resizeEvent(event);
        m_relayout();
    }
    bool event(QEvent* event) override
    {
        // A label whose new text needs another height asks for room: place everything again.
        if (event->type() == QEvent::LayoutRequest)
            m_relayout();
        return QDialog::event(event);
    }

private:
    std::function<void()> m_cancel;
    std::function<void()> m_relayout;
};

constexpr int kMargin = 20;
constexpr int kPickerWidth = 182;

}  // namespace

LHEntryEditor::LHEntryEditor(LHTracker& tracker, LHTimeEntryRef entry, const QDateTime& day, std::function<void()> done)
    : m_tracker(tracker)
    , m_entry(std::move(entry))
    , m_day(day)
    , m_done(std::move(done))
{
}

LHEntryEditor::~LHEntryEditor()
{
    m_closed = true;
    delete m_sheet.data();
}

LHEntryEditor* LHEntryEditor::editEntry(const LHTimeEntryRef& entry, QWidget* window, std::function<void()> done,
                                        LHTracker* tracker)
{
    if (!entry || !window)
        return nullptr;
    auto* editor = new LHEntryEditor(tracker ? *tracker : LHTracker::shared(), entry, QDateTime(), std::move(done));
    editor->presentOn(window, LHLocalized(QStringLiteral("history.edit.title")));
    return editor;
}

LHEntryEditor* LHEntryEditor::addEntryOnDay(const QDateTime& day, QWidget* window, std::function<void()> done,
                                            LHTracker* tracker)
{
    if (!window)
        return nullptr;
    auto* editor = new LHEntryEditor(tracker ? *tracker : LHTracker::shared(), nullptr,
                                     day.isValid() ? day : LHClock::now(), std::move(done));
    editor->presentOn(window, LHLocalized(QStringLiteral("history.add.title")));
    return editor;
}

void LHEntryEditor::presentOn(QWidget* window, const QString& title)
{
    auto* sheet = new LHEntryEditorSheet(window, [this] { cancel(); }, [this] { layoutSheet(); });
    m_sheet = sheet;
    sheet->setWindowTitle(title);
    sheet->setFixedSize(kWidth, kHeight);
    // The sheet may go with its parent window: the editor then has nothing left to show.
    connect(sheet, &QObject::destroyed, this, [this] {
        if (!m_closed) {
            m_closed = true;
            deleteLater();
        }
    });

    m_title = new LHTrackingLabel(LHTheme::systemFont(15, QFont::DemiBold), LHTheme::text(), sheet);
    m_title->setText(title);

    m_projects = m_tracker.allProjects();
    m_projectPopup = new QComboBox(sheet);
    for (const LHTrackableProjectRef& project : m_projects)
        m_projectPopup->addItem(project->name.isNull() ? QStringLiteral("") : project->name, project->key);
    // An entry keeps its project: only a new one chooses.
    m_projectPopup->setEnabled(!m_entry);
    if (m_entry) {
        int index = indexOfProjectWithKey(m_entry->projectKey());
        if (index < 0) {
            m_projectPopup->addItem(m_entry->projectName().isNull() ? QStringLiteral("") : m_entry->projectName());
            index = m_projectPopup->count() - 1;
        }
        m_projectPopup->setCurrentIndex(index);
    }

    m_taskField = new QLineEdit(sheet);
    if (m_entry)
        m_taskField->setText(m_entry->task());
    m_taskField->setPlaceholderText(LHLocalized(QStringLiteral("timer.taskPlaceholder")));

    m_startPicker = timePicker();
    m_endPicker = timePicker();
    if (m_entry) {
        const QDateTime now = LHClock::now();
        m_startPicker->setDateTime(m_entry->startDate().isValid() ? m_entry->startDate() : now);
        m_endPicker->setDateTime(m_entry->endDate().isValid() ? m_entry->endDate() : now);
    } else {
        const QDateTime end = timeOnDay(roundedToFiveMinutes(LHClock::now()), m_day);
        m_endPicker->setDateTime(end);
        m_startPicker->setDateTime(end.addSecs(-7200));
    }
    // Connected only now, so that filling the pickers raises no complaint.
    for (QDateTimeEdit* picker : {m_startPicker, m_endPicker})
        connect(picker, &QDateTimeEdit::dateTimeChanged, this, [this] { datesChanged(); });

    m_errorLabel = new LHTrackingLabel(LHTheme::systemFont(11, QFont::Normal), LHTheme::danger(), sheet);
    m_errorLabel->setText(QStringLiteral(""));

    m_cancelButton = new QPushButton(LHLocalized(QStringLiteral("btn.cancel")), sheet);
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    m_saveButton = new QPushButton(LHLocalized(QStringLiteral("history.save")), sheet);
    // Return saves; Escape cancels through the sheet's reject.
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });

    m_projectLabel = label(QStringLiteral("history.field.project"));
    m_taskLabel = label(QStringLiteral("history.field.task"));
    m_startLabel = label(QStringLiteral("history.field.start"));
    m_endLabel = label(QStringLiteral("history.field.end"));

    // Tab order follows the fields from top to bottom.
    QWidget::setTabOrder(m_projectPopup, m_taskField);
    QWidget::setTabOrder(m_taskField, m_startPicker);
    QWidget::setTabOrder(m_startPicker, m_endPicker);
    QWidget::setTabOrder(m_endPicker, m_cancelButton);
    QWidget::setTabOrder(m_cancelButton, m_saveButton);

    layoutSheet();
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    m_taskField->setFocus();
}

void LHEntryEditor::layoutSheet()
{
    if (!m_sheet || !m_saveButton)
        return;
    // Placed left to right from the top, then mirrored when the interface runs right to left.
    const int width = m_sheet->width();
    const int height = m_sheet->height();
    const int fullWidth = width - 2 * kMargin;
    const auto place = [width](QWidget* widget, int x, int y, int w, int h) {
        widget->setGeometry(LHMirror(width, QRectF(x, y, w, h)).toRect());
        return y + h;
    };
    const auto hinted = [](QWidget* widget) { return widget->sizeHint().height(); };

    int y = place(m_title, kMargin, kMargin, fullWidth, hinted(m_title));
    y = place(m_projectLabel, kMargin, y + 18, fullWidth, hinted(m_projectLabel));
    y = place(m_projectPopup, kMargin, y + 4, fullWidth, hinted(m_projectPopup));
    y = place(m_taskLabel, kMargin, y + 14, fullWidth, hinted(m_taskLabel));
    y = place(m_taskField, kMargin, y + 4, fullWidth, hinted(m_taskField));
    const int labelsTop = y + 14;
    y = place(m_startLabel, kMargin, labelsTop, kPickerWidth, hinted(m_startLabel));
    const int endLeft = kMargin + kPickerWidth + 16;
    place(m_endLabel, endLeft, labelsTop, kPickerWidth, hinted(m_endLabel));
    const int pickersTop = y + 4;
    y = place(m_startPicker, kMargin, pickersTop, kPickerWidth, hinted(m_startPicker));
    place(m_endPicker, endLeft, pickersTop, kPickerWidth, hinted(m_endPicker));
    const int errorBottom = place(m_errorLabel, kMargin, y + 10, fullWidth, hinted(m_errorLabel));

    const QSize save = m_saveButton->sizeHint();
    const QSize cancel = m_cancelButton->sizeHint();
    // The buttons sit on the bottom margin, but never over the complaint. Where the fonts of the
    // fields above need so much room that the buttons would leave the sheet, it grows to show them
    // with their margin.
    if (errorBottom + 14 + save.height() > height) {
        m_sheet->setFixedHeight(errorBottom + 14 + save.height() + kMargin);  // placed again at the new height
        return;
    }
    const int buttonsTop = std::max(height - kMargin - save.height(), errorBottom + 14);
    const int saveLeft = width - kMargin - save.width();
    place(m_saveButton, saveLeft, buttonsTop, save.width(), save.height());
    place(m_cancelButton, saveLeft - 8 - cancel.width(), buttonsTop + save.height() - cancel.height(), cancel.width(),
          cancel.height());
}

int LHEntryEditor::indexOfProjectWithKey(const QString& key) const
{
    for (int i = 0; i < m_projects.size(); ++i) {
        if (m_projects[i]->key == key)
            return i;
    }
    return -1;
}

LHTrackingLabel* LHEntryEditor::label(const QString& key)
{
    auto* field = new LHTrackingLabel(LHTheme::systemFont(10, QFont::DemiBold), LHTheme::textMuted(), m_sheet);
    field->setText(LHLocalized(key));
    return field;
}

QDateTimeEdit* LHEntryEditor::timePicker()
{
    auto* picker = new QDateTimeEdit(m_sheet);
    // Dates and times read left to right in every language. A field that is right to left when
    // its format is set reverses the format's sections, so the direction comes first. Its place
    // in the sheet still follows the interface.
    picker->setLayoutDirection(Qt::LeftToRight);
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    picker->setTimeSpec(Qt::LocalTime);
    return picker;
}

void LHEntryEditor::datesChanged()
{
    const bool ordered = m_endPicker->dateTime() > m_startPicker->dateTime();
    m_errorLabel->setText(ordered ? QStringLiteral("") : LHLocalized(QStringLiteral("history.invalidRange")));
}

void LHEntryEditor::cancel()
{
    close();
}

void LHEntryEditor::save()
{
    if (m_closed)
        return;
    const QDateTime start = m_startPicker->dateTime();
    const QDateTime end = m_endPicker->dateTime();
    if (!(end > start)) {
        m_errorLabel->setText(LHLocalized(QStringLiteral("history.invalidRange")));
        return;
    }
    if (!m_tracker.canRecord()) {
        m_errorLabel->setText(LHLocalized(QStringLiteral("tracker.unusable.short")));
        return;
    }
    // An empty field is a task too: it clears the entry's task.
    QString task = m_taskField->text();
    if (task.isNull())
        task = QStringLiteral("");

    bool saved = false;
    if (m_entry) {
        saved = m_tracker.updateEntry(m_entry, start, end, task);
    } else {
        LHTrackableProjectRef project;
        const QVariant key = m_projectPopup->currentData();
        if (key.typeId() == QMetaType::QString) {
            const int index = indexOfProjectWithKey(key.toString());
            if (index >= 0)
                project = m_projects[index];
        }
        if (!project) {
            // The range is sound; what is missing is a project to book the time on.
            m_errorLabel->setText(LHLocalized(QStringLiteral("history.noProject")));
            return;
        }
        saved = m_tracker.addEntryForProject(project, task, start, end) != nullptr;
    }
    if (!saved) {
        m_errorLabel->setText(LHLocalized(QStringLiteral("history.invalidRange")));
        return;
    }
    const std::function<void()> done = m_done;
    close();
    if (done)
        done();
}

void LHEntryEditor::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_sheet) {
        m_sheet->hide();
        m_sheet->deleteLater();
    }
    deleteLater();
}

// Both work on the user's calendar and clock, whatever zone the dates were made in.
QDateTime LHEntryEditor::roundedToFiveMinutes(const QDateTime& date)
{
    const QDateTime local = date.toLocalTime();
    const QTime time = local.time();
    const QDateTime rounded(local.date(), QTime(time.hour(), time.minute() - time.minute() % 5), Qt::LocalTime);
    return rounded.isValid() ? rounded : date;
}

QDateTime LHEntryEditor::timeOnDay(const QDateTime& time, const QDateTime& day)
{
    if (!day.isValid())
        return time;
    const QTime clock = time.toLocalTime().time();
    const QDateTime combined(day.toLocalTime().date(), QTime(clock.hour(), clock.minute()), Qt::LocalTime);
    return combined.isValid() ? combined : time;
}
