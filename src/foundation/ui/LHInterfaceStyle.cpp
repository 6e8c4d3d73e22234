#include "foundation/ui/LHInterfaceStyle.h"

#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "platform/LHStrings.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>

namespace {

// Fusion, but a push button's height does not hang on its title. Fusion makes a button as tall as
// its title's line, and a line is as tall as the fonts that set it: an Urdu title set partly in a
// stand-in font came out shorter than the English one, and two titles side by side, one with a
// letter of another stand-in font, of two heights. Every titled button is as tall as a line that
// holds every letter of the interface's texts in its font, and never shorter than the program's
// own button.
class LHProgramStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override
    {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (type != CT_PushButton || !button || button->text.isEmpty())
            return QProxyStyle::sizeFromContents(type, option, contents, widget);
        const QFont font = widget ? widget->font() : QApplication::font();
        const QSize lined(contents.width(), std::max(contents.height(), interfaceLineHeight(font)));
        QSize size = QProxyStyle::sizeFromContents(type, option, lined, widget);
        size.setHeight(std::max(size.height(), static_cast<int>(LHButton::kHeight)));
        return size;
    }

private:
    int interfaceLineHeight(const QFont& font) const
    {
        const QString letters = LHInterfaceLetters();
        const QString key = font.key() + QLatin1Char('\n') + letters;
        auto it = m_lineHeights.constFind(key);
        if (it == m_lineHeights.constEnd())
            it = m_lineHeights.insert(key, QFontMetrics(font).size(Qt::TextSingleLine, letters).height());
        return *it;
    }

    mutable QHash<QString, int> m_lineHeights;
};

}  // namespace

QStyle* LHNewInterfaceStyle()
{
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    return fusion ? new LHProgramStyle(fusion) : nullptr;
}

void LHApplyInterfaceStyle()
{
    // The style first: setting a style resets the palette to the style's own.
    if (QStyle* style = LHNewInterfaceStyle())
        QApplication::setStyle(style);
    const qint64 preference = LHTheme::preference();
    LHTheme::applyStoredPreference();
    // A stored value that forces nothing still leaves standard widgets in our colours.
    if (preference < 0 || preference > 2)
        QApplication::setPalette(LHTheme::palette(LHTheme::isDark()));
}
