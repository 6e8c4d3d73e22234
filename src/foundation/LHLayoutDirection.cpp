#include "foundation/LHLayoutDirection.h"

#include <QGuiApplication>

bool LHIsRTL()
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft;
}

QRectF LHMirror(qreal containerWidth, const QRectF& rect)
{
    if (!LHIsRTL())
        return rect;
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
    default:
        return Qt::ElideNone;
    }
}
