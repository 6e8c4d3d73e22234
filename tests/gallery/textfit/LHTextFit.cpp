#include "LHTextFit.h"

#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHTextLabel.h"
#include "platform/LHStrings.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QTextItem>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <climits>
#include <memory>

namespace {

// Rounding of glyph positions to whole pixels: less than this beyond the room is not clipping.
constexpr qreal kTolerance = 1.0;
// A title nearer than this to its button's middle is centred: a line of text in one font is set
// around its own box, and a stand-in font's box is not quite the interface font's.
constexpr qreal kCentring = 1.5;
const QChar kEllipsis(0x2026);

// One line of text as a widget drew it: the pieces Qt draws one font at a time, joined again.
struct DrawnText {
    QPointer<QWidget> widget;
    QString text;
    QRectF rect;     // the line's boxes (each piece's ascent and descent), blanks at the ends left out;
                     // device (window) coordinates; empty for a line of blanks
    QRectF advance;  // the room the pieces take along the line, blanks included
    qreal baseline = 0;
    bool clipped = false;
    QRectF clip;  // the painter's own clip, device coordinates, when `clipped`
    bool spacedJoins = false;  // letters of a joining script drawn with letter spacing
};

// Arabic, Syriac, N'Ko, Mongolian and the other scripts whose letters join their neighbours.
bool joinsLetters(const QString& text)
{
    for (const QChar c : text) {
        const QChar::JoiningType joining = c.joiningType();
        if (c.isLetter() && (joining == QChar::Joining_Dual || joining == QChar::Joining_Right))
            return true;
    }
    return false;
}

bool letterSpaced(const QFont& font)
{
    // A font whose spacing was never set answers a percentage of 0, which Qt reads as none.
    const qreal spacing = font.letterSpacing();
    if (font.letterSpacingType() == QFont::PercentageSpacing)
        return !qFuzzyIsNull(spacing) && !qFuzzyCompare(spacing, 100.0);
    return !qFuzzyIsNull(spacing);
}

// Takes in the text a widget draws, where it lands and the painter's clip; draws nothing.
class RecordingEngine : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}

    void updateState(const QPaintEngineState& changed) override
    {
        const QPaintEngine::DirtyFlags dirty = changed.state();
        if (dirty & DirtyTransform)
            m_transform = changed.transform();
        if (dirty & DirtyClipEnabled)
            m_clipOn = changed.isClipEnabled();
        if (dirty & DirtyClipRegion) {
            QPainterPath path;
            path.addRegion(changed.clipRegion());
            clip(path, changed.clipOperation());
        }
        if (dirty & DirtyClipPath)
            clip(changed.clipPath(), changed.clipOperation());
    }

    void drawTextItem(const QPointF& origin, const QTextItem& item) override
    {
        const QString text = item.text();
        const QRectF box(origin.x(), origin.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        // Blanks at either end take room but show nothing.
        const QFontMetricsF metrics(item.font());
        qsizetype first = 0, last = text.size();
        while (first < last && text.at(first).isSpace())
            ++first;
        while (last > first && text.at(last - 1).isSpace())
            --last;
        QRectF shown;
        if (first < last) {
            const qreal leading = metrics.horizontalAdvance(text.left(first));
            const qreal trailing = metrics.horizontalAdvance(text.mid(last));
            const bool rightToLeft = item.renderFlags() & QTextItem::RightToLeft;
            shown = m_transform.mapRect(box.adjusted(rightToLeft ? trailing : leading, 0,
                                                     -(rightToLeft ? leading : trailing), 0));
        }

        DrawnText drawn;
        if (QPainter* p = painter())
            drawn.widget = dynamic_cast<QWidget*>(p->device());
        drawn.text = text;
        drawn.rect = shown;
        drawn.advance = m_transform.mapRect(box);
        drawn.baseline = m_transform.map(origin).y();
        drawn.clipped = m_clipOn;
        drawn.clip = m_clipOn ? m_clip.boundingRect() : QRectF();
        drawn.spacedJoins = letterSpaced(item.font()) && joinsLetters(text);
        if (!m_drawn.isEmpty() && continues(m_drawn.last(), drawn))
            join(m_drawn.last(), drawn);
        else
            m_drawn.append(drawn);
    }

    QList<DrawnText> m_drawn;

private:
    // Qt draws a line one font at a time (an Urdu word in its stand-in font, the digits beside it in
    // the interface font): pieces of one widget on one baseline that touch make one line.
    static bool continues(const DrawnText& line, const DrawnText& piece)
    {
        return line.widget == piece.widget && qAbs(line.baseline - piece.baseline) < 0.5 && line.clipped == piece.clipped
               && line.clip == piece.clip && piece.advance.left() <= line.advance.right() + kTolerance
               && piece.advance.right() >= line.advance.left() - kTolerance;
    }

    static void join(DrawnText& line, const DrawnText& piece)
    {
        line.text += piece.text;
        line.rect = line.rect.isEmpty() ? piece.rect : piece.rect.isEmpty() ? line.rect : line.rect.united(piece.rect);
        line.advance = line.advance.united(piece.advance);
        line.spacedJoins = line.spacedJoins || piece.spacedJoins;
    }

    void clip(const QPainterPath& logical, Qt::ClipOperation operation)
    {
        const QPainterPath path = m_transform.map(logical);
        if (operation == Qt::NoClip) {
            m_clipOn = false;
            m_clip = QPainterPath();
        } else if (operation == Qt::ReplaceClip || !m_clipOn) {
            m_clip = path;
            m_clipOn = true;
        } else {
            m_clip = m_clip.intersected(path);
        }
    }

    QTransform m_transform;
    bool m_clipOn = false;
    QPainterPath m_clip;
};

class RecordingDevice : public QPaintDevice {
public:
    explicit RecordingDevice(const QSize& size) : m_size(size), m_engine(std::make_unique<RecordingEngine>()) {}
    ~RecordingDevice() override
    {
        // QPaintDevice asks for the engine while it is torn down; keep it alive until then.
        static std::unique_ptr<RecordingEngine> spare;
        spare = std::move(m_engine);
    }
    QPaintEngine* paintEngine() const override { return m_engine.get(); }
    RecordingEngine& engine() const { return *m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    QSize m_size;
    std::unique_ptr<RecordingEngine> m_engine;
};

bool isViewport(const QWidget* widget)
{
    const auto* area = widget->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    return area && area->viewport() == widget;
}

// A field the user types into shows the part of its text around the caret by design.
bool inEditableField(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* w = widget; w && w != window->parentWidget(); w = w->parentWidget())
        if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
            return true;
    return false;
}

// Qt's labels and buttons never elide; the program's own label and button are asked directly (below).
// What is left draws its text itself and may elide it.
bool elidesItself(const QWidget* widget)
{
    return !qobject_cast<const QLabel*>(widget) && !qobject_cast<const QAbstractButton*>(widget)
           && !dynamic_cast<const LHTextLabel*>(widget) && !dynamic_cast<const LHButton*>(widget);
}

QRectF widgetRect(const QWidget* widget, const QWidget* window)
{
    return QRectF(QPointF(widget->mapTo(window, QPoint(0, 0))), QSizeF(widget->size()));
}

// The widget's own frame, within every ancestor up to the window; a scrolling view's viewport
// shows part of what it holds by design, so the ancestors above it do not count.
QRectF roomOf(const QWidget* widget, const QWidget* window)
{
    QRectF room = widgetRect(widget, window);
    for (const QWidget* above = widget->parentWidget(); above && widget != window; above = above->parentWidget()) {
        if (isViewport(above))
            break;
        room &= widgetRect(above, window);
        if (above == window)
            break;
    }
    return room;
}

// Inside a scrolling view and out of its sight: shown when the user scrolls, not left out.
bool scrolledAway(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* above = widget->parentWidget(); above && above != window; above = above->parentWidget()) {
        if (isViewport(above) && !widgetRect(above, window).intersects(roomOf(widget, window)))
            return true;
    }
    return false;
}

// The text a label or button shows, for the widgets whose text is plain to see; null for others.
QString shownTextOf(const QWidget* widget)
{
    if (const auto* label = dynamic_cast<const LHTextLabel*>(widget))
        return label->text();
    if (const auto* button = dynamic_cast<const LHButton*>(widget))
        return button->title();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->textFormat() == Qt::RichText ? QString() : label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return {};
}

QString describeWidget(const QWidget* widget, const QWidget* window)
{
    QStringList path;
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget()) {
        QString name = QString::fromLatin1(w->metaObject()->className());
        if (name == QLatin1String("QWidget"))
            name = QString::fromLatin1(typeid(*w).name());
        if (!w->objectName().isEmpty())
            name += QLatin1Char('#') + w->objectName();
        path.prepend(name);
    }
    return path.isEmpty() ? QStringLiteral("(window)") : path.join(QLatin1String(" > "));
}

QString rectText(const QRectF& r)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.x(), 0, 'f', 1)
        .arg(r.y(), 0, 'f', 1)
        .arg(r.width(), 0, 'f', 1)
        .arg(r.height(), 0, 'f', 1);
}

const QRegularExpression& placeholder()
{
    static const QRegularExpression pattern(QStringLiteral("%(?:[0-9]+\\$)?(?:@|l{0,2}[dui]|\\.?[0-9]*f)"));
    return pattern;
}

}  // namespace

QString LHTextFitFinding::describe() const
{
    return QStringLiteral("%1: \"%2\" %3: drawn at %4, room %5").arg(widget, text, reason, rectText(textRect), rectText(room));
}

LHTextFit::LHTextFit(const QStringList& ownTexts)
{
    for (const QString& text : ownTexts) {
        m_all.insert(text);
        const QRegularExpressionMatch match = placeholder().match(text);
        if (!match.hasMatch()) {
            m_fixed.append(text);
            continue;
        }
        // Only words long enough to be recognised: a format that opens with its placeholder leaves
        // the elision of the outside text it carries to the design.
        const QString leading = text.left(match.capturedStart()).replace(QLatin1String("%%"), QLatin1String("%"));
        if (leading.trimmed().size() >= 3)
            m_leadings.append(leading);
    }
}

QStringList LHTextFit::interfaceTexts()
{
    QStringList texts;
    for (const QString& language : {QStringLiteral("en"), LHInterfaceLanguage()}) {
        QFile file(QStringLiteral(":/strings/%1.json").arg(language));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        const auto root = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (!root.is_object())
            continue;
        for (const auto& [key, value] : root.items())
            if (value.is_string())
                texts.append(QString::fromStdString(value.get<std::string>()));
    }
    texts.removeDuplicates();
    return texts;
}

bool LHTextFit::cutsOwnText(const QString& shown, const QString& full) const
{
    const qsizetype at = shown.indexOf(kEllipsis);
    if (at < 0 || shown == full)
        return false;
    const QString kept = shown.left(at);
    const QString tail = shown.mid(at + 1);
    if (!full.isNull()) {
        if (m_all.contains(full))
            return true;
        for (const QString& leading : m_leadings)
            if (full.startsWith(leading) && kept.size() < leading.size())
                return true;
        return false;
    }
    // Only the drawing is known: a text of ours drawn whole may hold an ellipsis of its own, and an
    // ellipsis drawn apart from its words (another script, another font) tells nothing.
    if (m_all.contains(shown) || (kept + tail).trimmed().isEmpty())
        return false;
    for (const QString& own : m_fixed)
        if (own.size() > kept.size() + tail.size() && own.startsWith(kept) && own.endsWith(tail))
            return true;
    // The cut falls inside the fixed words a format begins with.
    if (!tail.isEmpty())
        return false;
    for (const QString& leading : m_leadings)
        if (leading.size() > kept.size() && leading.startsWith(kept))
            return true;
    return false;
}

QList<LHTextFitFinding> LHTextFit::check(QWidget* window) const
{
    RecordingDevice device(window->size());
    window->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);

    QList<LHTextFitFinding> findings;
    QSet<const QWidget*> drawing;
    for (const DrawnText& drawn : device.engine().m_drawn) {
        QWidget* widget = drawn.widget.data();
        if (!widget || (widget != window && !window->isAncestorOf(widget)))
            continue;
        drawing.insert(widget);
        if (drawn.rect.isEmpty() || isViewport(widget) || inEditableField(widget, window))
            continue;
        QRectF room = roomOf(widget, window);
        if (drawn.clipped)
            room &= drawn.clip;
        const QRectF allowed = room.adjusted(-kTolerance, -kTolerance, kTolerance, kTolerance);
        const QString where = describeWidget(widget, window);
        const auto find = [&](const QString& reason, const QRectF& within) {
            findings.append({where, drawn.text, reason, drawn.rect, within});
        };
        if (!allowed.contains(drawn.rect)) {
            const bool wide = drawn.rect.left() < allowed.left() || drawn.rect.right() > allowed.right();
            find(wide ? QStringLiteral("is wider than its room") : QStringLiteral("is taller than its room"), room);
        } else if (elidesItself(widget) && cutsOwnText(drawn.text, QString())) {
            find(QStringLiteral("cuts a text of the string table"), room);
        }
        if (drawn.spacedJoins)
            find(QStringLiteral("is letter-spaced, which pulls its joined letters apart"), room);
        // The program's button centres its title on its height, whatever font the title is set in.
        if (dynamic_cast<const LHButton*>(widget)) {
            const QRectF button = widgetRect(widget, window);
            const qreal offset = drawn.rect.center().y() - button.center().y();
            if (qAbs(offset) > kCentring)
                find(offset < 0 ? QStringLiteral("sits above the middle of its button")
                                : QStringLiteral("sits below the middle of its button"),
                     button);
        }
    }

    // The program's eliding widgets say what they cut, whatever script it is in.
    const auto elided = [&](QWidget* widget, const QString& shown, const QString& full) {
        if (widget->isVisibleTo(window) && cutsOwnText(shown, full))
            findings.append({describeWidget(widget, window), full, QStringLiteral("cuts a text of the string table"),
                             widgetRect(widget, window), widgetRect(widget, window)});
    };
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (const auto* label = dynamic_cast<LHTextLabel*>(widget))
            elided(widget, label->shownText(), label->text());
        else if (const auto* button = dynamic_cast<LHButton*>(widget))
            elided(widget, button->contentLayout().shownTitle, button->title());
    }

    // A line placed outside its room is not cut but left out: nothing of it is drawn.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const QString text = shownTextOf(widget);
        if (text.trimmed().isEmpty() || !widget->isVisibleTo(window) || drawing.contains(widget)
            || inEditableField(widget, window) || scrolledAway(widget, window))
            continue;
        findings.append({describeWidget(widget, window), text, QStringLiteral("is not drawn at all"),
                         widgetRect(widget, window), roomOf(widget, window)});
    }
    return findings;
}

QString LHTextFit::describeWidget(const QWidget* widget, const QWidget* window)
{
    return ::describeWidget(widget, window);
}
