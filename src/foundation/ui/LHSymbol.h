#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

// The small symbol images buttons draw before their titles, by the program's symbol names
// ("play.fill", "chevron.down", ...). Each name maps to freedesktop icon-theme names; the installed
// icon theme's image is drawn as a silhouette in the ink colour, and when the theme has none the
// symbol is drawn by hand, so a button never shows a blank slot.
class LHSymbol {
public:
    LHSymbol() = delete;

    // Whether the name is a known symbol; an unknown name gives no image.
    static bool exists(const QString& name);
    // The icon-theme names tried for a symbol, in order (each "-symbolic" variant first).
    static QStringList themeNames(const QString& name);
    // Whether the installed icon theme supplies the symbol.
    static bool comesFromIconTheme(const QString& name);
    // Draws the symbol filling `box` in `ink`, at the painter's current opacity. Unknown names
    // draw nothing.
    static void draw(QPainter& painter, const QString& name, const QRectF& box, const QColor& ink);
    // Draws the hand-made image even when the icon theme has one (the gallery shows both).
    static void drawFallback(QPainter& painter, const QString& name, const QRectF& box, const QColor& ink);
};
