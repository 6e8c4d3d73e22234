#include "foundation/ui/LHInterfaceStyle.h"

#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "platform/LHStrings.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextOption>
#include <QtMath>

#include <algorithm>

namespace {

// The program's style: Fusion, with every text of a standard widget in its widget's direction (below),
// and a push button's height that does not hang on its title. Fusion makes a button as tall as
// its title's line, and a line is as tall as the fonts that set it: an Urdu title set partly in a
// stand-in font came out shorter than the English one, and two titles side by side, one with a
// letter of another stand-in font, of two heights. Every titled button is as tall as a line that
// holds every letter of the interface's texts in its font, and never shorter than the program's
// own button.
class InterfaceStyle : public QProxyStyle {
public:
    InterfaceStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Qt's label sets a plain text in the direction of the text's first letter ("NORBA ..." runs left
    // to right in an Urdu window, and "· English" has its bullet on the left) and puts it on that
    // letter's side. Every text takes its widget's direction instead, and a label that is aligned to
    // its leading or trailing side takes the side from the widget too.
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole textRole) const override
    {
        const auto* widget = dynamic_cast<const QWidget*>(painter->device());
        Qt::LayoutDirection direction = widget ? widget->layoutDirection() : painter->layoutDirection();
        if (direction == Qt::LayoutDirectionAuto)
            direction = QGuiApplication::layoutDirection();
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && !(label->alignment() & Qt::AlignAbsolute)) {
            const Qt::Alignment side = QStyle::visualAlignment(direction, label->alignment() & Qt::AlignHorizontal_Mask);
            flags = (flags & ~static_cast<int>(Qt::AlignHorizontal_Mask)) | static_cast<int>(side);
        }
        flags &= ~(Qt::TextForceLeftToRight | Qt::TextForceRightToLeft);
        flags |= direction == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
        // Qt sets the lines of a text as one paragraph, so a line that begins with a bullet and a
        // word of the other direction would put the bullet after the word: each line begins in the
        // widget's direction, as a paragraph does.
        QString lines = text;
        if (lines.contains(QLatin1Char('\n'))) {
            const QChar mark = direction == Qt::RightToLeft ? QChar(0x200F) : QChar(0x200E);
            lines.replace(QLatin1Char('\n'), QStringLiteral("\n") + mark);
        }
        // Right to left, Qt sets a wrapped line that ends in a blank as far from the right edge as the
        // blank is wide, so a full line would lose its first letters past the left edge: the lines
        // are set one blank narrower there, and the blanks hang into that room.
        QRect room = rect;
        if (direction == Qt::RightToLeft && (flags & Qt::TextWordWrap) && (flags & Qt::AlignRight)) {
            const QFontMetricsF metrics(widget ? widget->font() : painter->font());
            room.setLeft(room.left() + qCeil(metrics.horizontalAdvance(QLatin1Char(' '))));
        }
        QProxyStyle::drawItemText(painter, room, flags, palette, enabled, lines, textRole);
    }

    // A label whose text can be selected or followed (an alert's) is drawn as a document, which sets
    // each paragraph in the direction of its first letter: its paragraphs take the label's direction.
    void polish(QWidget* widget) override
    {
        QProxyStyle::polish(widget);
        if (qobject_cast<QLabel*>(widget))
            widget->installEventFilter(this);
    }

    void unpolish(QWidget* widget) override
    {
        if (qobject_cast<QLabel*>(widget))
            widget->removeEventFilter(this);
        QProxyStyle::unpolish(widget);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const auto* label = qobject_cast<QLabel*>(watched);
            QTextDocument* document = label ? label->findChild<QTextDocument*>() : nullptr;
            if (document && document->defaultTextOption().textDirection() != label->layoutDirection()) {
                QTextOption option = document->defaultTextOption();
                option.setTextDirection(label->layoutDirection());
                document->setDefaultTextOption(option);
            }
        }
        return QProxyStyle::eventFilter(watched, event);
    }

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

QStyle* LHCreateInterfaceStyle()
{
    return new InterfaceStyle;
}

void LHApplyInterfaceStyle()
{
    // The style first: setting a style resets the palette to the style's own.
    QApplication::setStyle(LHCreateInterfaceStyle());
    const qint64 preference = LHTheme::preference();
    LHTheme::applyStoredPreference();
    // A stored value that forces nothing still leaves standard widgets in our colours.
    if (preference < 0 || preference > 2)
        QApplication::setPalette(LHTheme::palette(LHTheme::isDark()));
    // Standard widgets, menus and alerts take the application's font; the program's own views take
    // the same font from the theme.
    const QFont font = LHTheme::interfaceFont();
    if (font != QApplication::font())
        QApplication::setFont(font);
}
