/*
 * Mirrors hand-made layout for a right-to-left interface: rectangles, x positions, margins and
 * paragraph settings. It also wraps left-to-right text in Unicode isolates and strips them again.
 * Every function asks QGuiApplication for the direction at call time, so a change of direction
 * shows on the next call.
 */
#include "foundation/LHLayoutDirection.h"

#include <QGuiApplication>
#include <QStringList>

bool LHIsRTL()
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft;
}

QRectF LHMirror(qreal containerWidth, const QRectF& rect)
{
    if (!LHIsRTL())
        return rect;
    // The right gap becomes the left gap. Example: a rectangle 20 wide at x 10 in a 100-wide
    // container moves to x 100 - 30 = 70.
    return QRectF(containerWidth - (rect.x() + rect.width()), rect.y(), rect.width(), rect.height());
}

qreal LHMirrorX(qreal x, qreal width, qreal containerWidth)
{
    return LHIsRTL() ? containerWidth - x - width : x;
}

QMargins LHDirectedMargins(int leading, int top, int trailing, int bottom)
{
    return LHIsRTL() ? QMargins(trailing, top, leading, bottom) : QMargins(leading, top, trailing, bottom);
}

LHParagraphStyle LHNaturalParagraphStyle(LHLineBreakMode lineBreakMode)
{
    LHParagraphStyle style;
    style.alignment = Qt::AlignLeading;
    style.direction = LHIsRTL() ? Qt::RightToLeft : Qt::LeftToRight;
    style.lineBreakMode = lineBreakMode;
    return style;
}

namespace {

const QChar kLeftToRightIsolate(0x2066);
const QChar kPopDirectionalIsolate(0x2069);

}  // namespace

QString LHLeftToRightText(const QString& text)
{
    // Empty text, and any text left to right, comes back as it was.
    if (text.isEmpty() || !LHIsRTL())
        return text;
    // An isolate ends with its paragraph: each line is isolated on its own.
    QStringList lines = text.split(QLatin1Char('\n'));
    // Empty lines stay bare, so blank lines get no invisible pair of marks.
    for (QString& line : lines)
        if (!line.isEmpty())
            line = kLeftToRightIsolate + line + kPopDirectionalIsolate;
    return lines.join(QLatin1Char('\n'));
}

QString LHWithoutLeftToRightMarks(const QString& text)
{
    // Returns the original without copying when neither isolate character occurs.
    if (!text.contains(kLeftToRightIsolate) && !text.contains(kPopDirectionalIsolate))
        return text;
    QString bare = text;
    // Every occurrence is removed, including any the text held before LHLeftToRightText ran.
    bare.remove(kLeftToRightIsolate);
    bare.remove(kPopDirectionalIsolate);
    return bare;
}

QTextOption LHParagraphStyle::textOption() const
{
    QTextOption option(alignment);
    option.setTextDirection(direction);
    switch (lineBreakMode) {
    case LHLineBreakMode::WordWrap:
        option.setWrapMode(QTextOption::WordWrap);
        break;
    case LHLineBreakMode::CharWrap:
        option.setWrapMode(QTextOption::WrapAnywhere);
        break;
    // Clip and the three truncation modes all get NoWrap; truncation itself comes from elideMode.
    default:
        option.setWrapMode(QTextOption::NoWrap);
        break;
    }
    return option;
}

Qt::TextElideMode LHParagraphStyle::elideMode() const
{
    switch (lineBreakMode) {
    case LHLineBreakMode::TruncateHead:
        return Qt::ElideLeft;
    case LHLineBreakMode::TruncateTail:
        return Qt::ElideRight;
    case LHLineBreakMode::TruncateMiddle:
        return Qt::ElideMiddle;
    // WordWrap, CharWrap and Clip do not elide.
    default:
        return Qt::ElideNone;
    }
}
