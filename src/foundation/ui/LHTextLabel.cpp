/*
 * Draws one line of plain text in a stored colour and horizontal alignment, cut at its right end
 * to the widget's width. sizeHint reports the full, uncut width while minimumSizeHint allows zero
 * width, so a layout may squeeze the label and paintEvent then draws the elided form from
 * shownText. Setters that change the size call updateGeometry; those that change only the look
 * call update.
 */
#include "foundation/ui/LHTextLabel.h"

#include "foundation/LHTextMetrics.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>

#include <cmath>

LHTextLabel::LHTextLabel(const QFont& font, const QColor& colour, QWidget* parent)
    : QWidget(parent)
    , m_colour(colour)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LHTextLabel::setText(const QString& text)
{
    // QString compares null and empty as equal, so the null check lets a switch between them still
    // be stored.
    if (text == m_text && text.isNull() == m_text.isNull())
        return;
    m_text = text;
    updateGeometry();
    update();
}

void LHTextLabel::setTextColor(const QColor& colour)
{
    m_colour = colour;
    update();
}

void LHTextLabel::setAlignment(Qt::Alignment alignment)
{
    // Vertical bits are dropped; paintEvent always centres vertically.
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void LHTextLabel::setKeepsOwnTextDirection(bool keeps)
{
    m_keepsOwnTextDirection = keeps;
    update();
}

void LHTextLabel::setPlainToolTip(const QString& text)
{
    m_plainToolTip = text;
    // A tooltip that looks like markup would be rendered as such: give it as escaped text instead.
    setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text);
}

QString LHTextLabel::shownText() const
{
    return QFontMetricsF(font()).elidedText(m_text, Qt::ElideRight, width());
}

QSize LHTextLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))),
                 static_cast<int>(std::ceil(LHLineHeight(font(), m_text))));
}

QSize LHTextLabel::minimumSizeHint() const
{
    // Zero width lets layouts shrink the label below its text; the height stays that of one line.
    return QSize(0, sizeHint().height());
}

void LHTextLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void LHTextLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(m_colour);
    // Turns leading or trailing into left or right for the widget's direction; for example,
    // AlignLeading becomes right in a right-to-left layout.
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), m_alignment);
    const QString shown = shownText();
    if (!m_keepsOwnTextDirection) {
        // The label's direction, whatever script the text begins with (a painter that draws the
        // label into an image is not told the label's direction).
        const int direction = layoutDirection() == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
        p.drawText(rect(), static_cast<int>(horizontal | Qt::AlignVCenter | Qt::TextSingleLine) | direction, shown);
        return;
    }
    QTextOption option(horizontal | Qt::AlignVCenter);
    // The direction comes from the elided text itself, so a Latin title in a right-to-left
    // interface sits at the right yet reads left to right.
    option.setTextDirection(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    p.drawText(QRectF(rect()), shown, option);
}
