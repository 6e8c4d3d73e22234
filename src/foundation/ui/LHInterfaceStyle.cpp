#include "foundation/ui/LHInterfaceStyle.h"

#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHDirectionMarks.h"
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

    // Fusion rings a radio button and a check box in the window's colour darkened, which on the dark
    // theme's near-black window is a dark circle on a dark ground, and a faint one on the light
    // window. The ring here is the theme's muted text colour, which the palette carries as its
    // placeholder text; a chosen one is ringed and marked in the accent.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_IndicatorRadioButton || element == PE_IndicatorCheckBox)
            drawIndicator(element == PE_IndicatorRadioButton, *option, *painter);
        else
            QProxyStyle::drawPrimitive(element, option, painter, widget);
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
    static void drawIndicator(bool radio, const QStyleOption& option, QPainter& painter)
    {
        const QPalette& palette = option.palette;
        const bool enabled = option.state & State_Enabled;
        const bool on = option.state & State_On;
        const bool partly = !radio && (option.state & State_NoChange);
        const bool keyboardFocus = (option.state & State_HasFocus) && (option.state & State_KeyboardFocusChange);
        const QColor accent = palette.color(QPalette::Active, QPalette::Highlight);
        QColor ring = on || partly || keyboardFocus ? accent
                      : (option.state & State_MouseOver) && enabled ? palette.color(QPalette::Active, QPalette::Text)
                                                                     : palette.color(QPalette::Active, QPalette::PlaceholderText);
        QColor fill = palette.color(QPalette::Active, QPalette::Base);
        if (option.state & State_Sunken)
            fill = ring;
        QColor mark = accent;
        if (!enabled) {
            for (QColor* colour : {&ring, &mark})
                colour->setAlphaF(colour->alphaF() * 0.45f);
        }

        // A square in the middle of the room, on half pixels so that a one-pixel ring is sharp.
        const qreal side = std::min(option.rect.width(), option.rect.height());
        const QRectF box = QRectF(QPointF(0, 0), QSizeF(side, side))
                               .translated(QRectF(option.rect).center() - QPointF(side / 2, side / 2))
                               .adjusted(0.5, 0.5, -0.5, -0.5);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(ring, 1.0));
        if (radio) {
            painter.setBrush(fill);
            painter.drawEllipse(box);
            if (on) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(mark);
                const qreal inset = box.width() * 0.27;
                painter.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
            }
        } else if (on || partly) {
            painter.setBrush(mark);
            painter.setPen(QPen(mark, 1.0));
            painter.drawRoundedRect(box, 2.5, 2.5);
            QColor ink = palette.color(QPalette::Active, QPalette::HighlightedText);
            if (!enabled)
                ink.setAlphaF(ink.alphaF() * 0.6f);
            painter.setPen(QPen(ink, std::max<qreal>(1.5, box.width() / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const qreal w = box.width(), h = box.height();
            if (partly) {
                painter.drawLine(QPointF(box.left() + w * 0.28, box.center().y()), QPointF(box.right() - w * 0.28, box.center().y()));
            } else {
                const QPointF tick[] = {box.topLeft() + QPointF(w * 0.24, h * 0.52), box.topLeft() + QPointF(w * 0.42, h * 0.70),
                                        box.topLeft() + QPointF(w * 0.76, h * 0.32)};
                painter.drawPolyline(tick, 3);
            }
        } else {
            painter.setBrush(fill);
            painter.drawRoundedRect(box, 2.5, 2.5);
        }
        painter.restore();
    }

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
    LHKeepDirectionMarksOffTheClipboard();
}
