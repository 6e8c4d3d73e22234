/*
 * Draws the tray picture of the services. barsFor turns each service into a running flag and a
 * tint, and barRect places bar i of n, centred on the canvas. image paints a filled rounded bar
 * for each running service and a grey outline for each other one, at a given number of device
 * pixels per point. icon puts the 1x and 2x images into one QIcon.
 */
#include "app/tray/LHStatusIcon.h"

#include "foundation/LHService.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {

constexpr qreal kBarWidth = 3;
constexpr qreal kBarGap = 3;
constexpr qreal kCornerRadius = 1.5;

qreal barHeight(int index)
{
    // Heights by position: the first bar is 8 points, the second 12, and every later bar 10.
    return index == 0 ? 8 : index == 1 ? 12 : 10;
}

}  // namespace

QList<LHStatusIconBar> LHStatusIcon::barsFor(const QList<LHService*>& services)
{
    QList<LHStatusIconBar> bars;
    for (const LHService* service : services)
        bars.append({service->state() == LHService::Running, service->tint()});
    return bars;
}

QRectF LHStatusIcon::barRect(int index, int count)
{
    // The group of bars is centred horizontally. Example: three bars span 3*3 + 3*2 = 15 points,
    // so bar 0 starts at (22 - 15) / 2 = 3.5 and bar 2 at 3.5 + 2 * 6 = 15.5.
    const qreal first = (kWidth - (kBarWidth * count + kBarGap * (count - 1))) / 2;
    const qreal height = barHeight(index);
    return {first + (kBarWidth + kBarGap) * index, (kHeight - height) / 2, kBarWidth, height};
}

QColor LHStatusIcon::outlineColour()
{
    return QColor(140, 140, 140);
}

QImage LHStatusIcon::image(const QList<LHStatusIconBar>& bars, qreal scale)
{
    // The pixel size is rounded up so a fractional scale still covers the whole canvas; with the
    // device pixel ratio set below, the painter works in points.
    QImage picture(static_cast<int>(std::ceil(kWidth * scale)), static_cast<int>(std::ceil(kHeight * scale)),
                   QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    picture.setDevicePixelRatio(scale);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < bars.size(); ++i) {
        const QRectF rect = barRect(i, static_cast<int>(bars.size()));
        if (bars[i].running) {
            QPainterPath path;
            path.addRoundedRect(rect, kCornerRadius, kCornerRadius);
            painter.fillPath(path, bars[i].tint);
        } else {
            // The 1 pt line is drawn inside the bar's rectangle, as the bar's own border.
            painter.setPen(QPen(outlineColour(), 1));
            painter.setBrush(Qt::NoBrush);
            // A stroke is centred on its path, so shrinking the rectangle by half the pen width on
            // each side keeps the full 1-point line within the bar's bounds.
            painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
        }
    }
    return picture;
}

QIcon LHStatusIcon::icon(const QList<LHStatusIconBar>& bars)
{
    QIcon icon;
    // Both scales go into the icon so the system can pick the image that matches the screen's
    // pixel density.
    icon.addPixmap(QPixmap::fromImage(image(bars, 1)));
    icon.addPixmap(QPixmap::fromImage(image(bars, 2)));
    return icon;
}
