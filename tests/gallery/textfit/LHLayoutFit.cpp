/*
 * Checks how a window is laid out, by reading the geometry of its widgets. shownButtons collects
 * the visible push buttons of both kinds, in the window's child order, and every check starts from
 * that list. checkButtonRows compares those buttons with each other. checkNotShorterThan compares
 * them with the heights another run printed, which measuredButtonHeights reads back by starting
 * that run as a process. checkWithinScreen compares the window with a screen's area and may resize
 * a shrinkable window before it checks the buttons, so any check made after it sees the shrunk
 * window.
 */
#include "LHLayoutFit.h"

#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHScreenFit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QWidget>

namespace LHLayoutFit {

namespace {

// Top-left is the widget's origin mapped into the window and size is the widget's own size, so
// rectangles of different widgets can be compared in one coordinate space.
QRect rectIn(const QWidget* widget, const QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// The buttons a reader sees: the program's own and the standard push button; check boxes and
// the like are not set in rows of buttons.
QList<QWidget*> shownButtons(QWidget* window)
{
    QList<QWidget*> buttons;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if ((dynamic_cast<LHButton*>(widget) || qobject_cast<QPushButton*>(widget)) && widget->isVisibleTo(window)
            && !widget->size().isEmpty())
            buttons.append(widget);
    }
    return buttons;
}

// Walks up from the parent and stops before the window, so neither the widget nor the window
// itself is tested; true as soon as one ancestor is the viewport of a scroll area.
bool insideScrollingView(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* above = widget->parentWidget(); above && above != window; above = above->parentWidget()) {
        const auto* area = above->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(above->parentWidget()) : nullptr;
        if (area && area->viewport() == above)
            return true;
    }
    return false;
}

// Relies on shownButtons: anything that is not an LHButton is taken to be a QPushButton, so this
// must only be given widgets from that list.
QString titleOf(const QWidget* button)
{
    if (const auto* own = dynamic_cast<const LHButton*>(button))
        return own->title();
    return static_cast<const QPushButton*>(button)->text();
}

}  // namespace

// The order is the one findChildren gives, and checkNotShorterThan matches buttons by position in
// two such lists; a change to shownButtons changes both sides alike.
QList<ButtonHeight> buttonHeights(QWidget* window)
{
    QList<ButtonHeight> heights;
    for (const QWidget* button : shownButtons(window))
        heights.append({LHTextFit::describeWidget(button, window), button->height()});
    return heights;
}

QList<LHTextFitFinding> checkButtonRows(QWidget* window)
{
    QList<LHTextFitFinding> findings;
    const QList<QWidget*> buttons = shownButtons(window);
    // Each unordered pair is looked at once, and a pair yields at most one finding, named after
    // the earlier button of the two.
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        for (qsizetype j = i + 1; j < buttons.size(); ++j) {
            const QWidget* a = buttons[i];
            const QWidget* b = buttons[j];
            if (a->parentWidget() != b->parentWidget() || a->height() == b->height())
                continue;
            // On one line: the middle of either lies within the other's height.
            const QRect ra = rectIn(a, window), rb = rectIn(b, window);
            // Tested both ways so that a short button beside a tall one counts. For example, if a
            // spans y 10 to 41 and b spans 12 to 39, a's centre (about 25) lies within b, so the
            // pair is on one line.
            const bool sideBySide = (ra.center().y() >= rb.top() && ra.center().y() <= rb.bottom())
                                    || (rb.center().y() >= ra.top() && rb.center().y() <= ra.bottom());
            if (!sideBySide)
                continue;
            findings.append({LHTextFit::describeWidget(a, window), titleOf(a),
                             QStringLiteral("is %1 px tall beside \"%2\" of %3 px").arg(a->height()).arg(titleOf(b)).arg(b->height()),
                             QRectF(ra), QRectF(rb)});
        }
    }
    return findings;
}

QList<LHTextFitFinding> checkNotShorterThan(QWidget* window, const QList<ButtonHeight>& english)
{
    QList<LHTextFitFinding> findings;
    const QList<QWidget*> buttons = shownButtons(window);
    // Counts the leading buttons whose paths equal the English paths. For example, with three
    // buttons on each side and the second path different, differs is 1, and the finding names
    // button 2.
    qsizetype differs = 0;
    while (differs < buttons.size() && differs < english.size()
           && LHTextFit::describeWidget(buttons[differs], window) == english[differs].path)
        ++differs;
    // Any difference in count or path ends the check with one window-wide finding, and no heights
    // are compared.
    if (differs < buttons.size() || differs < english.size()) {
        const QString none = QStringLiteral("none");
        findings.append({QStringLiteral("(window)"), window->windowTitle(),
                         QStringLiteral("has %1 buttons, %2 in English, so none can be held to its English height; "
                                        "button %3 is %4 here, %5 in English")
                             .arg(buttons.size())
                             .arg(english.size())
                             .arg(differs + 1)
                             .arg(differs < buttons.size() ? LHTextFit::describeWidget(buttons[differs], window) : none,
                                  differs < english.size() ? english[differs].path : none),
                         QRectF(window->rect()), QRectF(window->rect())});
        return findings;
    }
    // Here both lists have the same length and paths, so index i is the same button on both sides;
    // a button taller than in English is accepted.
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const QString path = english[i].path;
        if (buttons[i]->height() < english[i].height) {
            const QRect rect = rectIn(buttons[i], window);
            findings.append({path, titleOf(buttons[i]),
                             QStringLiteral("is %1 px tall, %2 px in English").arg(buttons[i]->height()).arg(english[i].height),
                             QRectF(rect), QRectF(rect)});
        }
    }
    return findings;
}

std::optional<ViewButtons> measuredButtonHeights(const QString& program, const QStringList& arguments,
                                                 const QProcessEnvironment& environment)
{
    // Waits without a time limit, and the child's error output goes to this process's. A crash or
    // a nonzero exit code discards all output.
    QProcess measuring;
    measuring.setProcessEnvironment(environment);
    measuring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    measuring.start(program, arguments);
    if (!measuring.waitForFinished(-1) || measuring.exitStatus() != QProcess::NormalExit || measuring.exitCode() != 0)
        return std::nullopt;
    ViewButtons heights;
    // Each non-empty line must have exactly three tab-separated fields ending in an integer, for
    // example "view\tLHButton#ok\t32". One bad line makes the whole result nullopt, not just that
    // line.
    for (const QByteArray& line : measuring.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        bool number = false;
        const int height = fields.size() == 3 ? fields[2].toInt(&number) : 0;
        if (!number)
            return std::nullopt;
        heights[QString::fromUtf8(fields[0])].append({QString::fromUtf8(fields[1]), height});
    }
    return heights;
}

QList<LHTextFitFinding> checkWithinScreen(QWidget* window, const QSize& available)
{
    QList<LHTextFitFinding> findings;
    // The room is the available area less the title bar the program counts on, and it is what the
    // window's own height must fit in.
    const QSize room(available.width(), available.height() - LHScreenFit::kTitleBar);
    // A window the user can shrink to fit is judged at the size the user gives it.
    const QSize smallest = window->layout() ? window->minimumSize().expandedTo(window->layout()->totalMinimumSize())
                                            : window->minimumSize();
    // A window with equal minimum and maximum sizes cannot be shrunk, even if its minimum would
    // fit.
    const bool shrinks = smallest.height() <= room.height() && smallest.width() <= room.width()
                         && window->maximumSize() != window->minimumSize();
    // Only a window that cannot shrink is reported for its size; a shrinkable one is resized below
    // and judged by its buttons instead.
    if (!shrinks && (window->height() > room.height() || window->width() > room.width())) {
        findings.append({QStringLiteral("(window)"), window->windowTitle(),
                         QStringLiteral("is %1 by %2 px; a %3 by %4 screen's available area leaves %5 by %6 below the title bar")
                             .arg(window->width())
                             .arg(window->height())
                             .arg(available.width())
                             .arg(available.height())
                             .arg(room.width())
                             .arg(room.height()),
                         QRectF(window->rect()), QRectF(QPointF(0, 0), QSizeF(room))});
    }
    // Where the program places a window, at the size it opens at, its title bar must stay on the
    // screen and its foot above the panel: centred by its own height alone, or taller than the
    // room, it reaches below, even if the user could shrink it afterwards.
    if (window->isWindow() && window->pos() != QPoint(0, 0)) {
        const QRect frame(window->pos(), QSize(window->width(), window->height() + LHScreenFit::kTitleBar));
        const QRect area(QPoint(0, 0), available);
        if (!area.contains(frame)) {
            findings.append({QStringLiteral("(window)"), window->windowTitle(),
                             QStringLiteral("is placed at %1,%2 with its title bar; it reaches past the %3 by %4 available area")
                                 .arg(frame.x())
                                 .arg(frame.y())
                                 .arg(available.width())
                                 .arg(available.height()),
                             QRectF(frame), QRectF(area)});
        }
    }
    // A window the user can shrink is looked at shrunk to the screen.
    if (shrinks && (window->height() > room.height() || window->width() > room.width())) {
        // Resizing alone is not enough: posted events are delivered and the layout is activated so
        // that the children have their new geometry before the buttons are measured. The window
        // stays resized after this call.
        window->resize(window->size().boundedTo(room));
        QApplication::sendPostedEvents();
        if (window->layout())
            window->layout()->activate();
    }
    // Its buttons must be in sight: outside a scrolling view nothing brings back a button below
    // the window's edge.
    const QRect shown = window->rect().intersected(QRect(QPoint(0, 0), room));
    for (const QWidget* button : shownButtons(window)) {
        const QRect rect = rectIn(button, window);
        if (insideScrollingView(button, window) || shown.contains(rect))
            continue;
        findings.append({LHTextFit::describeWidget(button, window), titleOf(button),
                         QStringLiteral("is not in sight on a small screen"), QRectF(rect), QRectF(shown)});
    }
    return findings;
}

}  // namespace LHLayoutFit
