#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the panel opens: centred on the tray icon, below it, or above it when the icon sits in the
// lower half of the screen (a panel at the bottom), and always inside the screen's available area.
// `anchor` is the icon's rectangle, or a 1 x 1 rectangle at the pointer when the tray gives none.
// Pure: the caller finds the screen.
QPoint LHPanelPlacement(const QRect& anchor, const QSize& panel, const QRect& available);

// The gap between the icon and the panel, in pixels.
constexpr int kLHPanelGap = 4;
