#pragma once

#include <QFont>
#include <QString>

// The height `text` takes set on one line in `font`, counting the fonts that stand in for the
// characters `font` lacks: an Urdu line in a Latin system font is much taller than the font's own
// height. Never less than the font's own height, so that an empty or Latin text keeps its line.
qreal LHLineHeight(const QFont& font, const QString& text);
