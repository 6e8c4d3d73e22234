#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QRectF>

class LHService;

// What one bar of the status icon shows: filled in the service's colour while it runs, outlined
// otherwise (stopped or busy).
struct LHStatusIconBar {
    bool running = false;
    QColor tint;

    bool operator==(const LHStatusIconBar&) const = default;
};

// The tray's small picture of the services: one bar per service on a 22 x 18 point canvas.
namespace LHStatusIcon {

constexpr qreal kWidth = 22;
constexpr qreal kHeight = 18;

// The bars of the services, in their order.
QList<LHStatusIconBar> barsFor(const QList<LHService*>& services);
// Where bar `index` of `count` sits, in points with y from the top (the bars are centred, so
// top-down and bottom-up give the same rectangle).
QRectF barRect(int index, int count);
// The outline colour of a bar whose service does not run: a mid grey that reads on dark and light
// panels alike (the tray's background colour is not known).
QColor outlineColour();
// The picture at `scale` device pixels per point, transparent where no bar is.
QImage image(const QList<LHStatusIconBar>& bars, qreal scale);
// The picture in its normal and doubled forms.
QIcon icon(const QList<LHStatusIconBar>& bars);

}  // namespace LHStatusIcon
