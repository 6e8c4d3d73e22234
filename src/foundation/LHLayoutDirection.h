#pragma once

#include <QMargins>
#include <QRectF>
#include <QString>
#include <QTextOption>

// Helpers for views laid out by hand, so they follow the interface's layout direction. Each reads
// the application's layout direction at the moment of the call.

// Whether the interface runs right to left.
bool LHIsRTL();

// The rectangle unchanged left to right; right to left, with x replaced by
// containerWidth - (x + width).
QRectF LHMirror(qreal containerWidth, const QRectF& rect);

// x left to right; containerWidth - x - width right to left.
qreal LHMirrorX(qreal x, qreal width, qreal containerWidth);

// Layout margins given by the leading and trailing sides: left and right left to right, right and
// left right to left (a layout keeps its margins where they were set, whatever the direction).
QMargins LHDirectedMargins(int leading, int top, int trailing, int bottom);

// How text that does not fit its line is handled.
enum class LHLineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

// A paragraph style: natural alignment (leading), the interface's writing direction and a line-break
// mode. Wrapping is carried by the text option; truncation by the elide mode, which the drawing code
// applies with QFontMetrics::elidedText.
struct LHParagraphStyle {
    Qt::Alignment alignment = Qt::AlignLeading;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    LHLineBreakMode lineBreakMode = LHLineBreakMode::WordWrap;

    QTextOption textOption() const;
    Qt::TextElideMode elideMode() const;
};

LHParagraphStyle LHNaturalParagraphStyle(LHLineBreakMode lineBreakMode);

// A text that reads left to right whatever the interface's direction (a path, an address, a URL, a
// list of ports, a version, a server's output), ready to be set in the interface's text. Right to
// left, each of its lines is isolated (U+2066 ... U+2069): the text around it neither moves its
// slashes and full stops to the other end nor reverses its order. Left to right, unchanged. Only
// for what is drawn: a path handed to a program or copied stays the bare text.
QString LHLeftToRightText(const QString& text);

// `text` without the isolates LHLeftToRightText puts in.
QString LHWithoutLeftToRightMarks(const QString& text);
