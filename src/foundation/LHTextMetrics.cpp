#include "foundation/LHTextMetrics.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>

qreal LHLineHeight(const QFont& font, const QString& text)
{
    const qreal own = QFontMetricsF(font).height();
    if (text.isEmpty())
        return own;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return line.isValid() ? std::max(own, line.height()) : own;
}
