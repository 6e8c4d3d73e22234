#include "tracking/ui/LHTrackingLabel.h"

#include "foundation/LHTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>

#include <cmath>

LHTrackingLabel::LHTrackingLabel(const QFont& font, const QColor& colour, QWidget* parent)
    : QWidget(parent)
    , m_colour(colour)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LHTrackingLabel::setText(const QString& text)
{
    m_text = text;
    updateGeometry();
    update();
}

void LHTrackingLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void LHTrackingLabel::setPlainToolTip(const QString& text)
{
    m_plainToolTip = text;
    // A tooltip that looks like markup would be rendered as such: give it as escaped text instead.
    setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text);
}

QString LHTrackingLabel::shownText() const
{
    return QFontMetricsF(font()).elidedText(m_text, Qt::ElideRight, width());
}

QSize LHTrackingLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))),
                 static_cast<int>(std::ceil(metrics.height())));
}

QSize LHTrackingLabel::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

void LHTrackingLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(m_colour);
    // The text keeps its own writing direction (Latin text in a right-to-left interface reads left to
    // right); only its place in the label follows the interface.
    const QString shown = shownText();
    QTextOption option(QStyle::visualAlignment(layoutDirection(), m_alignment) | Qt::AlignVCenter);
    option.setTextDirection(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    p.drawText(QRectF(rect()), shown, option);
}

LHTrackingLabel* LHMakeTrackingHeading(const QString& title, QWidget* parent)
{
    auto* label = new LHTrackingLabel(LHTheme::systemFont(10, QFont::DemiBold), LHTheme::textMuted(), parent);
    label->setText(title.toUpper());
    return label;
}
