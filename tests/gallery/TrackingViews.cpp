// Views of time tracking: entry rows (closed, open, long, with room for controls), also right to
// left.
#include "LHGallery.h"

#include "foundation/LHTheme.h"
#include "tracking/LHClock.h"
#include "tracking/ui/LHTimerSectionView.h"

#include <QGuiApplication>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// A panel in the window background colour.
class GalleryPanel : public QWidget {
public:
    GalleryPanel()
    {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, LHTheme::bg());
        setPalette(palette);
    }
};

QDateTime galleryTime(int hour, int minute, int dayOffset = 0)
{
    return QDateTime(QDate(2026, 5, 13).addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
}

LHTimeEntry galleryEntry(const QString& task, const QString& name, const QDateTime& start, const QDateTime& end)
{
    LHTimeEntry entry;
    entry.setProjectKey(QStringLiteral("custom:") + name);
    entry.setProjectName(name);
    entry.setTask(task);
    entry.setStartDate(start);
    entry.setEndDate(end);
    return entry;
}

QWidget* makeEntryRows()
{
    auto* panel = new GalleryPanel;
    panel->resize(360, 200);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    const auto formatter = LHTimerSectionView::timeFormatter();
    column->addWidget(LHTimerSectionView::rowForEntry(
        galleryEntry(QStringLiteral("Checkout page"), QStringLiteral("shop"), galleryTime(9, 5), galleryTime(11, 40)),
        formatter));
    column->addWidget(LHTimerSectionView::rowForEntry(
        galleryEntry(QString(), QStringLiteral("blog"), galleryTime(23, 30, -1), galleryTime(0, 45)), formatter));
    // An open entry: "…" for its end.
    LHClock::setForTesting([] { return galleryTime(15, 12); });
    column->addWidget(LHTimerSectionView::rowForEntry(
        galleryEntry(QStringLiteral("<b>Markup stays text</b>"), QStringLiteral("api"), galleryTime(14, 0), QDateTime()),
        formatter));
    LHClock::setForTesting({});
    // The history window's inset, with room left for its buttons.
    column->addWidget(LHTimerSectionView::rowForEntry(
        galleryEntry(QStringLiteral("A very long task description that has to be cut short somewhere"),
                     QStringLiteral("intranet"), galleryTime(12, 0), galleryTime(13, 15)),
        formatter, 64));
    column->addStretch();
    return panel;
}

QWidget* rightToLeft(QWidget* (*make)())
{
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QWidget* widget = make();
    QObject::connect(widget, &QObject::destroyed, [] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    return widget;
}

}  // namespace

LH_GALLERY_VIEW("entry-rows", makeEntryRows);
LH_GALLERY_VIEW("entry-rows-rtl", [] { return rightToLeft(makeEntryRows); });
