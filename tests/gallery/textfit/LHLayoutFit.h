#pragma once

#include "LHTextFit.h"

#include <QHash>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QProcessEnvironment;
class QWidget;

// Checks of how a shown window is laid out, beside the text-fit check: buttons set side by side
// are of one height and none is shorter than the same button in English, and the window fits on a
// small screen with its buttons in sight.
namespace LHLayoutFit {

// A button of the window as found: the program's own button and the standard push button.
struct ButtonHeight {
    QString path;  // class, object name and place in the window
    int height = 0;
};

// The window's buttons, in the order the window holds them, with their heights.
QList<ButtonHeight> buttonHeights(QWidget* window);

// Buttons of one parent on one horizontal line must be of one height.
QList<LHTextFitFinding> checkButtonRows(QWidget* window);

// No button may be shorter than the same button of `english`, the same view's buttons measured in
// English. Buttons are matched by their order and place in the window: a view whose buttons differ
// from the English ones in number or place cannot be compared, which is a finding of its own.
QList<LHTextFitFinding> checkNotShorterThan(QWidget* window, const QList<ButtonHeight>& english);

// The buttons of each view, by view name.
using ViewButtons = QHash<QString, QList<ButtonHeight>>;

// Runs `program` with `arguments`, which lists each view's buttons one "view<TAB>button<TAB>height"
// a line, and reads what it lists. Nullopt when the program does not start, does not end with
// exit status 0 or lists a line of another form: figures that were not measured hold no button
// to anything.
std::optional<ViewButtons> measuredButtonHeights(const QString& program, const QStringList& arguments,
                                                 const QProcessEnvironment& environment);

// The 1280 by 800 screen with a 32-pixel panel the program must fit. Each window is given the
// title bar the program counts on (LHScreenFit::kTitleBar).
inline constexpr QSize kSmallScreenAvailable(1280, 768);
// 1024 by 600 less the same panel: the shortest screen every window must open on whole.
inline constexpr QSize kShortScreenAvailable(1024, 568);

// The window, its title bar added, must fit in `available`, unless the user can shrink it to fit;
// every button outside a scrolling view must lie inside the window. A window the program has placed
// must lie, its title bar above it, within `available`.
QList<LHTextFitFinding> checkWithinScreen(QWidget* window, const QSize& available = kSmallScreenAvailable);

}  // namespace LHLayoutFit
