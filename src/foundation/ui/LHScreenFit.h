#pragma once

#include <QSize>

class QScrollArea;
class QWidget;

// Keeps windows on their screen: no window is taller or wider than the screen's available area
// (the desktop less its panels) with the window manager's title bar. A window whose content can
// outgrow that holds it in a scrolling view and keeps its buttons outside, always in sight.
namespace LHScreenFit {

// The room a window manager's title bar takes above a window not yet shown.
inline constexpr int kTitleBar = 32;

// The largest size `window` may take: the available area of the screen it opens on (its parent's,
// else the primary screen), less its frame, at least a title bar of kTitleBar.
QSize roomFor(const QWidget* window);

// `wanted`, no bigger than roomFor(window).
QSize boundedSize(const QWidget* window, const QSize& wanted);

// A frameless view around `form` that scrolls it up and down when the window is too short for it,
// on the window's own background; the form keeps the view's width.
QScrollArea* scrollingView(QWidget* form);

}  // namespace LHScreenFit
