#pragma once

#include <QColor>
#include <QFont>
#include <QGradientStops>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QStringList>

class LHDefaults;
class QPainter;

// The program's look: the appearance preference (0 follow the system, 1 dark, 2 light) stored in
// the user default "ThemePreference", the dark and light palettes every hand-drawn view uses, the
// brand gradient, fonts (sized in pixels) and corner radii. Colours are answered for the appearance
// in force at the moment of the call; views fetch them again when they redraw or rebuild.
class LHTheme {
public:
    LHTheme() = delete;

    // The stored preference; while none is stored, each call first tries the one-time import from
    // the legacy domain. Absent answers 1 (dark).
    static qint64 preference();
    // Copies a legacy "ThemePreference" of 0, 1 or 2 once; answers whether it copied.
    static bool importPreferenceFromDomain(LHDefaults& domain);
    // Stores, applies, then posts LHThemeDidChangeNotification (no object, no user info).
    static void setPreference(qint64 preference);
    // 0 follows the desktop, 1 forces dark, 2 forces light; any other value changes nothing.
    static void applyStoredPreference();
    static QString nameForPreference(qint64 preference);
    static bool isDark();

    static QColor bg();
    static QColor bgElev();
    static QColor surface();
    static QColor surface2();
    static QColor surfaceSolid();
    static QColor text();
    static QColor textSoft();
    static QColor textMuted();
    static QColor border();
    static QColor borderStrong();
    static QColor accent();
    static QColor accentInk();
    static QColor accentInkDimmed();
    static QColor cyan();
    static QColor violet();
    static QColor amber();
    static QColor danger();
    static const QGradientStops& brandGradient();
    // Fills the rectangle with the brand gradient running at 45 degrees, from the bottom-left
    // corner up to the top-right one.
    static void drawBrandGradientInRect(QPainter& painter, const QRectF& rect);
    static QColor running();

    // The interface font: the system's, led for a language written in a joining script (Urdu) by a
    // family that has every letter of that language, so that no word is set partly in a stand-in
    // font (its letters would not join across the change). Other languages keep the system's font.
    // Every font below is this one in another size and weight.
    static QFont interfaceFont();
    // Of the families that have every letter of `language` (`covering`, fontconfig's order), the
    // one that leads its interface font: for the Arabic script the first installed face made for
    // running text (Noto Naskh Arabic, then Noto Sans Arabic), else fontconfig's first choice; null
    // when none covers it.
    static QString interfaceFamilyAmong(const QStringList& covering, const QString& language);
    static QFont fontTitle();
    static QFont fontBody();
    static QFont fontSmall();
    static QFont fontMono();
    // A system font of the given pixel size and weight (the button shrinks its title with it).
    static QFont systemFont(int pixelSize, QFont::Weight weight);

    static qreal radiusSmall() { return 6; }
    static qreal radiusMedium() { return 10; }
    static qreal radiusLarge() { return 14; }

    // The application palette for standard widgets in one mode.
    static QPalette palette(bool dark);
};
