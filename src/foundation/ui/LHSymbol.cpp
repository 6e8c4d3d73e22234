/*
 * Draws named symbols in a given ink colour. draw first tries the icon theme, under each entry's
 * theme names with the "-symbolic" variant asked before the plain one, and turns the theme image
 * into a silhouette of the ink. When the theme has none, drawFallback scales the entry's vector
 * drawing from its 12-unit grid onto the box. table is the single list of names; exists,
 * themeNames and both draw paths all look names up there. themeIcon caches its lookups until the
 * icon theme's name changes.
 */
#include "foundation/ui/LHSymbol.h"

#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&)>;

// An empty themeNames list means the symbol is only ever drawn from its vector drawing.
struct SymbolEntry {
    QStringList themeNames;
    Drawing draw;  // on a 12 by 12 grid, pen and brush already in the ink colour
};

// Pen for outlines on the 12-unit grid.
void outline(QPainter& p, qreal width = 1.3)
{
    // The pen's colour, the ink, is kept; only its width and ends change. The brush is cleared, so
    // shapes come out as outlines.
    QPen pen = p.pen();
    pen.setWidthF(width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
}

// Fill in the ink colour (the pen's colour when the drawing starts), no outline.
void solid(QPainter& p)
{
    // The ink is read from the pen before the pen is cleared. After outline the pen still carries
    // the ink, so a drawing may call outline and then solid, as lock.fill does.
    const QColor ink = p.pen().color();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
}

// An arc of a circle with an arrowhead at its end; angles in degrees, counter-clockwise from 3 o'clock.
void arrowArc(QPainter& p, QPointF centre, qreal radius, qreal startDeg, qreal spanDeg)
{
    outline(p);
    const QRectF box(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2);
    QPainterPath arc;
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, spanDeg);
    p.drawPath(arc);
    const qreal end = (startDeg + spanDeg) * M_PI / 180.0;
    // Qt's y axis points down, so the sine is subtracted. In arrow.clockwise the arc ends at 120 −
    // 300 = −180°, so the tip lies at (6 − 4.2, 6.4) = (1.8, 6.4).
    const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
    // Tangent direction of travel at the end of the arc.
    const qreal sign = spanDeg < 0 ? -1.0 : 1.0;
    // A negative span runs clockwise on screen, so the travel direction is flipped. At −180° with
    // sign −1, dir = (0, −1), pointing up, which is how clockwise motion leaves the leftmost
    // point.
    const QPointF dir(-std::sin(end) * sign, -std::cos(end) * sign);
    const QPointF side(-dir.y(), dir.x());
    // The head is 1.6 units ahead of the tip and 0.8 behind it, 3.8 wide. For the example above it
    // has points (1.8, 4.8), (3.7, 7.2) and (−0.1, 7.2).
    const QPolygonF head{tip + dir * 1.6, tip - dir * 0.8 + side * 1.9, tip - dir * 0.8 - side * 1.9};
    // The solid fill is confined to the head, so the painter's pen and brush return to the outline
    // state for the caller.
    p.save();
    solid(p);
    p.drawPolygon(head);
    p.restore();
}

const QHash<QString, SymbolEntry>& table()
{
    // Built once. Every drawing assumes the 12-unit grid and a pen already in the ink colour, as
    // drawFallback sets up.
    static const QHash<QString, SymbolEntry> symbols{
        {QStringLiteral("play.fill"), {{QStringLiteral("media-playback-start")}, [](QPainter& p) {
             solid(p);
             p.drawPolygon(QPolygonF{{3, 1.5}, {10.5, 6}, {3, 10.5}});
         }}},
        {QStringLiteral("pause.fill"), {{QStringLiteral("media-playback-pause")}, [](QPainter& p) {
             solid(p);
             p.drawRoundedRect(QRectF(2.5, 1.5, 2.6, 9), 0.6, 0.6);
             p.drawRoundedRect(QRectF(6.9, 1.5, 2.6, 9), 0.6, 0.6);
         }}},
        {QStringLiteral("stop.fill"), {{QStringLiteral("media-playback-stop")}, [](QPainter& p) {
             solid(p);
             p.drawRoundedRect(QRectF(2, 2, 8, 8), 1.5, 1.5);
         }}},
        {QStringLiteral("plus"), {{QStringLiteral("list-add")}, [](QPainter& p) {
             outline(p, 1.5);
             p.drawLine(QPointF(6, 1.5), QPointF(6, 10.5));
             p.drawLine(QPointF(1.5, 6), QPointF(10.5, 6));
         }}},
        {QStringLiteral("chevron.down"), {{QStringLiteral("pan-down"), QStringLiteral("go-down")}, [](QPainter& p) {
             outline(p, 1.6);
             p.drawPolyline(QPolygonF{{1.5, 4}, {6, 8.5}, {10.5, 4}});
         }}},
        {QStringLiteral("arrow.clockwise"), {{QStringLiteral("view-refresh")}, [](QPainter& p) {
             // A 300° clockwise sweep leaves a 60° gap above the centre, with the arrowhead at its
             // end.
             arrowArc(p, {6, 6.4}, 4.2, 120, -300);
         }}},
        {QStringLiteral("arrow.triangle.2.circlepath"), {{QStringLiteral("view-refresh")}, [](QPainter& p) {
             // The two arcs start 180° apart (160 and −20) and each sweeps 130° clockwise, so they
             // form two opposite arrows on one circle.
             arrowArc(p, {6, 6}, 4.3, 160, -130);
             arrowArc(p, {6, 6}, 4.3, -20, -130);
         }}},
        {QStringLiteral("exclamationmark.triangle"), {{QStringLiteral("dialog-warning")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawPolygon(QPolygonF{{6, 1.2}, {11.2, 10.6}, {0.8, 10.6}});
             p.drawLine(QPointF(6, 4.6), QPointF(6, 7.2));
             p.drawPoint(QPointF(6, 9.1));
         }}},
        {QStringLiteral("info.circle"), {{QStringLiteral("dialog-information")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawEllipse(QRectF(1, 1, 10, 10));
             p.drawLine(QPointF(6, 5.5), QPointF(6, 8.6));
             p.drawPoint(QPointF(6, 3.6));
         }}},
        {QStringLiteral("xmark.circle"), {{QStringLiteral("window-close"), QStringLiteral("process-stop")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawEllipse(QRectF(1, 1, 10, 10));
             p.drawLine(QPointF(4.2, 4.2), QPointF(7.8, 7.8));
             p.drawLine(QPointF(7.8, 4.2), QPointF(4.2, 7.8));
         }}},
        {QStringLiteral("pencil"), {{QStringLiteral("document-edit"), QStringLiteral("edit-entry")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawPolygon(QPolygonF{{8.2, 1.6}, {10.4, 3.8}, {4, 10.2}, {1.5, 10.5}, {1.8, 8}});
             p.drawLine(QPointF(6.9, 2.9), QPointF(9.1, 5.1));
         }}},
        {QStringLiteral("trash"), {{QStringLiteral("user-trash"), QStringLiteral("edit-delete")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawLine(QPointF(1.5, 3), QPointF(10.5, 3));
             p.drawPolyline(QPolygonF{{4.5, 3}, {4.5, 1.5}, {7.5, 1.5}, {7.5, 3}});
             p.drawPolyline(QPolygonF{{2.7, 3}, {3.4, 10.5}, {8.6, 10.5}, {9.3, 3}});
         }}},
        {QStringLiteral("folder"), {{QStringLiteral("folder")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawPolygon(QPolygonF{{1, 2.5}, {4.5, 2.5}, {5.8, 3.8}, {11, 3.8}, {11, 10}, {1, 10}});
         }}},
        {QStringLiteral("folder.badge.gearshape"), {{QStringLiteral("folder")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawPolyline(QPolygonF{{6.5, 10}, {1, 10}, {1, 2.5}, {4.5, 2.5}, {5.8, 3.8}, {11, 3.8}, {11, 6}});
             p.drawEllipse(QPointF(9.3, 9.3), 1.6, 1.6);
         }}},
        {QStringLiteral("doc.on.doc"), {{QStringLiteral("edit-copy")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawRoundedRect(QRectF(1.2, 1.2, 6.3, 7.6), 1, 1);
             p.drawPolyline(QPolygonF{{9.2, 3.2}, {10.8, 3.2}, {10.8, 10.8}, {4.5, 10.8}, {4.5, 9.3}});
         }}},
        {QStringLiteral("calendar"), {{QStringLiteral("x-office-calendar")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawRoundedRect(QRectF(1.2, 2, 9.6, 9), 1.2, 1.2);
             p.drawLine(QPointF(1.2, 4.6), QPointF(10.8, 4.6));
             p.drawLine(QPointF(3.8, 0.8), QPointF(3.8, 2.8));
             p.drawLine(QPointF(8.2, 0.8), QPointF(8.2, 2.8));
         }}},
        {QStringLiteral("tablecells"), {{QStringLiteral("x-office-spreadsheet")}, [](QPainter& p) {
             outline(p, 1.1);
             p.drawRoundedRect(QRectF(1, 2, 10, 8), 1, 1);
             p.drawLine(QPointF(1, 4.7), QPointF(11, 4.7));
             p.drawLine(QPointF(1, 7.3), QPointF(11, 7.3));
             p.drawLine(QPointF(6, 2), QPointF(6, 10));
         }}},
        {QStringLiteral("square.stack.3d.up"), {{}, [](QPainter& p) {
             outline(p, 1.1);
             p.drawPolygon(QPolygonF{{6, 1}, {11, 3.5}, {6, 6}, {1, 3.5}});
             p.drawPolyline(QPolygonF{{1, 6}, {6, 8.5}, {11, 6}});
             p.drawPolyline(QPolygonF{{1, 8.5}, {6, 11}, {11, 8.5}});
         }}},
        {QStringLiteral("macwindow"), {{}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawRoundedRect(QRectF(1, 1.8, 10, 8.4), 1.3, 1.3);
             p.drawLine(QPointF(1, 4.4), QPointF(11, 4.4));
         }}},
        {QStringLiteral("lock.fill"), {{QStringLiteral("changes-prevent"), QStringLiteral("system-lock-screen")}, [](QPainter& p) {
             outline(p, 1.3);
             // drawArc takes angles in sixteenths of a degree, so 0 to 180·16 is the shackle's
             // upper half.
             p.drawArc(QRectF(3.5, 1.2, 5, 6), 0, 180 * 16);
             p.drawLine(QPointF(3.5, 4.2), QPointF(3.5, 5.5));
             p.drawLine(QPointF(8.5, 4.2), QPointF(8.5, 5.5));
             solid(p);
             p.drawRoundedRect(QRectF(2, 5.2, 8, 6), 1.2, 1.2);
         }}},
        {QStringLiteral("lock.open"), {{QStringLiteral("changes-allow")}, [](QPainter& p) {
             outline(p, 1.3);
             p.drawArc(QRectF(5.5, 0.8, 5, 6), 0, 180 * 16);
             p.drawLine(QPointF(10.5, 3.8), QPointF(10.5, 5.3));
             p.drawRoundedRect(QRectF(1.5, 5.5, 7.5, 5.5), 1.1, 1.1);
         }}},
        {QStringLiteral("checkmark.shield"), {{QStringLiteral("security-high")}, [](QPainter& p) {
             outline(p, 1.2);
             QPainterPath shield;
             shield.moveTo(6, 0.9);
             shield.lineTo(10.6, 2.6);
             shield.cubicTo(10.6, 7.2, 8.6, 9.8, 6, 11.1);
             shield.cubicTo(3.4, 9.8, 1.4, 7.2, 1.4, 2.6);
             shield.closeSubpath();
             p.drawPath(shield);
             p.drawPolyline(QPolygonF{{3.9, 6}, {5.4, 7.5}, {8.2, 4.4}});
         }}},
        {QStringLiteral("safari"), {{QStringLiteral("web-browser")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawEllipse(QRectF(1, 1, 10, 10));
             p.drawPolygon(QPolygonF{{8.3, 3.7}, {6.8, 6.8}, {3.7, 8.3}, {5.2, 5.2}});
         }}},
        {QStringLiteral("doc.text.magnifyingglass"), {{QStringLiteral("edit-find"), QStringLiteral("system-search")}, [](QPainter& p) {
             outline(p, 1.1);
             p.drawPolyline(QPolygonF{{6, 11}, {1.5, 11}, {1.5, 1}, {7, 1}, {9.5, 3.5}, {9.5, 5.5}});
             p.drawEllipse(QPointF(7.4, 8.2), 1.8, 1.8);
             p.drawLine(QPointF(8.7, 9.5), QPointF(10.8, 11.3));
         }}},
        {QStringLiteral("cylinder.split.1x2"), {{}, [](QPainter& p) {
             outline(p, 1.1);
             p.drawEllipse(QRectF(1.5, 1, 9, 3));
             p.drawLine(QPointF(1.5, 2.5), QPointF(1.5, 9.5));
             p.drawLine(QPointF(10.5, 2.5), QPointF(10.5, 9.5));
             // A start of 180·16 with a span of 180·16 draws the lower half of each ellipse, the
             // cylinder's bottom and its middle seam.
             p.drawArc(QRectF(1.5, 8, 9, 3), 180 * 16, 180 * 16);
             p.drawArc(QRectF(1.5, 4.6, 9, 3), 180 * 16, 180 * 16);
         }}},
        {QStringLiteral("externaldrive.fill"), {{QStringLiteral("drive-harddisk")}, [](QPainter& p) {
             QColor c = p.pen().color();
             QPainterPath body;
             body.addRoundedRect(QRectF(1, 3, 10, 6.5), 1.5, 1.5);
             body.addEllipse(QPointF(8.6, 7.3), 0.8, 0.8);
             body.setFillRule(Qt::OddEvenFill);
             // fillPath ignores the pen and brush. Under the odd-even rule the small ellipse
             // inside the body is left empty, so it shows as a hole.
             p.fillPath(body, c);
         }}},
        {QStringLiteral("arrow.triangle.branch"), {{}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawLine(QPointF(3.5, 11), QPointF(3.5, 1.5));
             QPainterPath branch;
             branch.moveTo(3.5, 8);
             branch.cubicTo(3.5, 5.5, 8.5, 6, 8.5, 2.5);
             p.drawPath(branch);
             p.drawPolyline(QPolygonF{{6.8, 3.4}, {8.5, 1.5}, {10.2, 3.4}});
         }}},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), {{QStringLiteral("text-x-script")}, [](QPainter& p) {
             outline(p, 1.2);
             p.drawPolyline(QPolygonF{{3.2, 3.2}, {0.8, 6}, {3.2, 8.8}});
             p.drawPolyline(QPolygonF{{8.8, 3.2}, {11.2, 6}, {8.8, 8.8}});
             p.drawLine(QPointF(7, 2.2), QPointF(5, 9.8));
         }}},
    };
    return symbols;
}

// Theme lookups are cached per theme name; the theme rarely changes while the program runs.
QIcon themeIcon(const QString& name)
{
    static QHash<QString, QIcon> cache;
    static QString cachedTheme;
    // A change of theme name empties the cache, so icons from the old theme are not reused.
    if (cachedTheme != QIcon::themeName()) {
        cache.clear();
        cachedTheme = QIcon::themeName();
    }
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    // Candidates are tried in themeNames order, symbolic first, until one gives a non-null icon. A
    // null result is cached too, so a missing icon is not searched again.
    QIcon icon;
    for (const QString& candidate : LHSymbol::themeNames(name)) {
        if (QIcon::hasThemeIcon(candidate)) {
            icon = QIcon::fromTheme(candidate);
            if (!icon.isNull())
                break;
        }
    }
    cache.insert(name, icon);
    return icon;
}

}  // namespace

bool LHSymbol::exists(const QString& name)
{
    return table().contains(name);
}

QStringList LHSymbol::themeNames(const QString& name)
{
    QStringList names;
    const auto it = table().constFind(name);
    if (it == table().constEnd())
        return names;
    // For example, chevron.down gives pan-down-symbolic, pan-down, go-down-symbolic, go-down.
    for (const QString& base : it->themeNames)
        names << base + QStringLiteral("-symbolic") << base;
    return names;
}

bool LHSymbol::comesFromIconTheme(const QString& name)
{
    // The exists check keeps unknown names out of the lookup and its cache.
    return exists(name) && !themeIcon(name).isNull();
}

void LHSymbol::draw(QPainter& painter, const QString& name, const QRectF& box, const QColor& ink)
{
    // Unknown names and empty boxes draw nothing.
    if (!exists(name) || box.isEmpty())
        return;
    const QIcon icon = themeIcon(name);
    if (icon.isNull()) {
        drawFallback(painter, name, box, ink);
        return;
    }
    // The theme's image becomes a silhouette in the ink colour, as symbol images are drawn.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The wanted image size in device pixels. A 16×16 box at ratio 2 wants 32×32, and qMax keeps a
    // tiny box at no less than one pixel.
    const QSize pixels(qMax(1, qRound(box.width() * dpr)), qMax(1, qRound(box.height() * dpr)));
    QImage image = icon.pixmap(box.size().toSize(), dpr).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The theme may give a pixmap of another size. It is rescaled keeping its aspect ratio, so it
    // can come out smaller on one axis; the target below centres it.
    if (image.size() != pixels)
        image = image.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    {
        QPainter tint(&image);
        // Source-in keeps the image's alpha and replaces its colours with the fill, which turns
        // the icon into a silhouette.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor opaque = ink;
        // The fill is opaque so that the ink's alpha is applied once, through the painter's
        // opacity below, and not multiplied into the image as well.
        opaque.setAlpha(255);
        tint.fillRect(image.rect(), opaque);
    }
    // With the ratio set, the image's logical size matches the box rather than its pixel count.
    image.setDevicePixelRatio(dpr);
    const QSizeF drawn(image.width() / dpr, image.height() / dpr);
    const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
                        drawn.width(), drawn.height());
    painter.save();
    painter.setOpacity(painter.opacity() * ink.alphaF());
    painter.drawImage(target, image);
    painter.restore();
}

void LHSymbol::drawFallback(QPainter& painter, const QString& name, const QRectF& box, const QColor& ink)
{
    const auto it = table().constFind(name);
    if (it == table().constEnd() || box.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // Maps the 12-unit grid onto the box, stretching it when the box is not square. The 1.3 pen
    // width scales with it: in a 24×24 box it is 2.6 pixels wide.
    painter.scale(box.width() / 12.0, box.height() / 12.0);
    painter.setPen(QPen(ink, 1.3));
    // Drawings start with no brush; solid sets its own fill.
    painter.setBrush(Qt::NoBrush);
    it->draw(painter);
    painter.restore();
}
