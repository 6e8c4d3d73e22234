#include "LHTextFit.h"

#include "foundation/LHTextMetrics.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHTextLabel.h"
#include "platform/LHStrings.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QFile>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTextItem>
#include <QTextLayout>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

namespace {

// Rounding of glyph positions to whole pixels: less than this beyond the room is not clipping.
constexpr qreal kTolerance = 1.0;
// A title nearer than this to its button's middle is centred: a line of text in one font is set
// around its own box, and a stand-in font's box is not quite the interface font's.
constexpr qreal kCentring = 1.5;
const QChar kEllipsis(0x2026);

// What Qt hands the paint engine at once: a run of one direction set in one font.
struct DrawnPiece {
    QString text;     // in reading order
    QFont font;       // the font asked for; the one that drew it may be a stand-in (familyAt)
    QRectF advance;   // device (window) coordinates
    bool rightToLeft = false;
};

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
    QList<DrawnPiece> pieces;  // in the order drawn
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
        const bool rightToLeft = item.renderFlags() & QTextItem::RightToLeft;
        if (first < last) {
            const qreal leading = metrics.horizontalAdvance(text.left(first));
            const qreal trailing = metrics.horizontalAdvance(text.mid(last));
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
        drawn.pieces.append({text, item.font(), drawn.advance, rightToLeft});
        if (!m_drawn.isEmpty() && continues(m_drawn.last(), drawn))
            join(m_drawn.last(), drawn);
        else
            m_drawn.append(drawn);
        joinRunDrawnFromItsRightEnd();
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

    // Qt draws a run right to left from its right end, one font at a time: its first piece may lie
    // apart from the line drawn so far, and only the whole run meets it. A line that has grown to
    // meet an earlier line of its widget joins it.
    void joinRunDrawnFromItsRightEnd()
    {
        const DrawnText& last = m_drawn.last();
        for (qsizetype i = m_drawn.size() - 2; i >= 0 && m_drawn.at(i).widget == last.widget; --i) {
            if (continues(m_drawn.at(i), last)) {
                join(m_drawn[i], last);
                m_drawn.removeLast();
                return;
            }
        }
    }

    static void join(DrawnText& line, const DrawnText& piece)
    {
        line.text += piece.text;
        line.rect = line.rect.isEmpty() ? piece.rect : piece.rect.isEmpty() ? line.rect : line.rect.united(piece.rect);
        line.advance = line.advance.united(piece.advance);
        line.spacedJoins = line.spacedJoins || piece.spacedJoins;
        line.pieces += piece.pieces;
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

// ---- Joining scripts: a word is set in one font ----

bool isJoiningLetter(QChar c)
{
    return c.isLetter() && LHTextHasJoiningScript(QString(c));
}

// The family of the font that drew the character at `index` of a piece: the font asked for, or the
// stand-in Qt took for a letter that font lacks.
QString familyAt(const DrawnPiece& piece, qsizetype index)
{
    QTextLayout layout(piece.text, piece.font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns(static_cast<int>(index), 1);
    return runs.isEmpty() ? QString() : runs.first().rawFont().familyName();
}

// The words of a joining script a line sets in more than one font, each with its two fonts. Qt
// draws a line one font at a time: two pieces of one direction that touch, with letters on both
// sides of where they meet, split a word, and where their fonts differ the word loses its joins.
QStringList wordsInSeveralFonts(const DrawnText& line)
{
    QList<DrawnPiece> pieces = line.pieces;
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const DrawnPiece& a, const DrawnPiece& b) { return a.advance.left() < b.advance.left(); });
    QStringList words;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const DrawnPiece& left = pieces.at(i);
        const DrawnPiece& right = pieces.at(i + 1);
        if (left.rightToLeft != right.rightToLeft || qAbs(left.advance.right() - right.advance.left()) > kTolerance)
            continue;
        // In reading order: right to left, the piece on the right comes first.
        const DrawnPiece& before = left.rightToLeft ? right : left;
        const DrawnPiece& after = left.rightToLeft ? left : right;
        if (before.text.isEmpty() || after.text.isEmpty() || !isJoiningLetter(before.text.back())
            || !isJoiningLetter(after.text.front()))
            continue;
        const QString one = familyAt(before, before.text.size() - 1);
        const QString other = familyAt(after, 0);
        if (one == other)
            continue;
        qsizetype start = before.text.size();
        while (start > 0 && isJoiningLetter(before.text.at(start - 1)))
            --start;
        qsizetype end = 0;
        while (end < after.text.size() && isJoiningLetter(after.text.at(end)))
            ++end;
        words << QStringLiteral("%1 (%2 | %3)").arg(before.text.mid(start) + after.text.left(end), one, other);
    }
    return words;
}

// ---- Paragraph direction: every paragraph runs in its widget's (the interface's) direction ----

// What a label or button draws, in reading order, for the widgets whose text is plain to see and
// runs in the interface's direction; null for others (rich text, or a text that keeps its own
// direction by design, such as a path).
QString logicalTextOf(const QWidget* widget)
{
    if (const auto* label = dynamic_cast<const LHTextLabel*>(widget))
        return label->keepsOwnTextDirection() ? QString() : label->shownText();
    if (const auto* button = dynamic_cast<const LHButton*>(widget))
        return button->contentLayout().shownTitle;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        const bool rich = label->textFormat() == Qt::RichText
                          || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        return rich ? QString() : label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        // "&&" draws one ampersand; a lone "&" marks the mnemonic and is not drawn.
        static const QRegularExpression mnemonic(QStringLiteral("&(?!&)"));
        return QString(button->text()).remove(mnemonic);
    }
    return {};
}

// A bullet, a full stop: a mark with no direction of its own, which at the start or the end of a
// paragraph takes the paragraph's.
bool takesParagraphDirection(QChar c)
{
    // A bracket is set as the text it encloses and the text before it, not as the paragraph.
    return (c.direction() == QChar::DirON || c.direction() == QChar::DirCS) && !c.hasMirrored();
}

// A piece's text as the widget holds it: line breaks as written, without the marks of direction a
// drawing inserts (they take no room and show nothing).
QString heldText(const QString& drawn)
{
    QString text;
    for (const QChar c : drawn) {
        if (c == QChar::LineSeparator)
            text += QLatin1Char('\n');
        else if (c.category() != QChar::Other_Format)
            text += c;
    }
    return text;
}

bool paragraphStartsAt(const QString& text, qsizetype at)
{
    for (qsizetype i = at - 1; i >= 0 && text.at(i) != QLatin1Char('\n'); --i)
        if (!text.at(i).isSpace())
            return false;
    return true;
}

bool paragraphEndsAt(const QString& text, qsizetype at)
{
    for (qsizetype i = at + 1; i < text.size() && text.at(i) != QLatin1Char('\n'); ++i)
        if (!text.at(i).isSpace())
            return false;
    return true;
}

// Whether a line of `text` was laid out against `direction`. Read in its direction, a line begins
// with its first words: right to left they stand at its right end, left to right at its left end.
// And a mark without a direction that opens or closes a paragraph is drawn in the paragraph's
// direction ("· English" in a right-to-left interface has its bullet on the right). `cursor` is
// where the line's text is looked for, and moves past it.
std::optional<bool> lineRunsAgainst(const DrawnText& line, const QString& text, Qt::LayoutDirection direction,
                                    qsizetype& cursor)
{
    // Qt draws a run of one direction one font at a time: pieces of one direction side by side make
    // one run, whose text reads from its left end left to right and from its right end right to left.
    struct Run {
        QString text;
        QRectF advance;
        bool rightToLeft = false;
        qsizetype at = -1;  // where its text (blanks at the ends left out) begins in `text`
    };
    QList<DrawnPiece> pieces = line.pieces;
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const DrawnPiece& a, const DrawnPiece& b) { return a.advance.left() < b.advance.left(); });
    QList<Run> runs;
    for (const DrawnPiece& piece : pieces) {
        const QString held = heldText(piece.text);
        if (!runs.isEmpty() && runs.last().rightToLeft == piece.rightToLeft
            && piece.advance.left() <= runs.last().advance.right() + kTolerance) {
            Run& run = runs.last();
            run.text = piece.rightToLeft ? held + run.text : run.text + held;
            run.advance = run.advance.united(piece.advance);
        } else {
            runs.append({held, piece.advance, piece.rightToLeft});
        }
    }
    const Run* first = nullptr;
    for (Run& run : runs) {
        const QString words = run.text.trimmed();
        if (words.isEmpty())
            continue;
        run.at = text.indexOf(words, cursor);
        if (run.at < 0)
            return std::nullopt;  // not the widget's text as it stands: nothing to compare with
        if (!first || run.at < first->at)
            first = &run;
    }
    if (!first)
        return false;
    for (const Run& run : runs)
        if (run.at >= 0)
            cursor = std::max(cursor, run.at + run.text.trimmed().size());

    // Numbers take the direction of the letters around them ("ورژن 1.0.0" is one run right to
    // left): only runs of letters tell where the line begins.
    const auto hasLetters = [](const QString& words) {
        return std::any_of(words.begin(), words.end(), [](QChar c) {
            return c.direction() == QChar::DirL || c.direction() == QChar::DirR || c.direction() == QChar::DirAL;
        });
    };
    const bool rightToLeft = direction == Qt::RightToLeft;
    for (const Run& run : runs) {
        if (run.at < 0 || !hasLetters(run.text) || !hasLetters(first->text))
            continue;
        const bool beyond = rightToLeft ? run.advance.right() > first->advance.right() + kTolerance
                                        : run.advance.left() < first->advance.left() - kTolerance;
        if (beyond)
            return true;
    }
    for (const Run& run : runs) {
        if (run.at < 0)
            continue;
        const qsizetype head = run.at;
        const qsizetype tail = run.at + run.text.trimmed().size() - 1;
        const bool opens = paragraphStartsAt(text, head) && takesParagraphDirection(text.at(head));
        const bool closes = paragraphEndsAt(text, tail) && takesParagraphDirection(text.at(tail));
        if ((opens || closes) && run.rightToLeft != rightToLeft)
            return true;
    }
    return false;
}

// The paragraphs of labels and buttons that run against their widget's direction, which is the
// interface's: one finding for each such widget.
QList<LHTextFitFinding> paragraphsAgainstTheirDirection(QWidget* window, const QList<DrawnText>& drawn)
{
    QList<QWidget*> widgets;
    QHash<QWidget*, QList<const DrawnText*>> linesOf;
    for (const DrawnText& line : drawn) {
        QWidget* widget = line.widget.data();
        if (!widget || line.rect.isEmpty() || isViewport(widget) || inEditableField(widget, window))
            continue;
        if (!linesOf.contains(widget))
            widgets.append(widget);
        linesOf[widget].append(&line);
    }
    QList<LHTextFitFinding> findings;
    for (QWidget* widget : widgets) {
        const QString text = logicalTextOf(widget);
        if (text.trimmed().isEmpty())
            continue;
        QList<const DrawnText*> lines = linesOf.value(widget);
        std::stable_sort(lines.begin(), lines.end(),
                         [](const DrawnText* a, const DrawnText* b) { return a->baseline < b->baseline; });
        qsizetype cursor = 0;
        for (const DrawnText* line : lines) {
            const std::optional<bool> against = lineRunsAgainst(*line, text, widget->layoutDirection(), cursor);
            if (!against)
                break;
            if (!*against)
                continue;
            findings.append({describeWidget(widget, window), line->text,
                             widget->layoutDirection() == Qt::RightToLeft
                                 ? QStringLiteral("runs left to right in a right-to-left interface")
                                 : QStringLiteral("runs right to left in a left-to-right interface"),
                             line->rect, roomOf(widget, window)});
            break;
        }
    }
    return findings;
}

// ---- Paths: a path keeps its own left-to-right order, its slashes at its own ends ----

// The text a widget holds, to find the paths in it: what a label or button shows, what a text
// view holds; null for others.
QString textHeldBy(const QWidget* widget)
{
    if (isViewport(widget)) {
        const QWidget* area = widget->parentWidget();
        if (const auto* view = qobject_cast<const QPlainTextEdit*>(area))
            return view->toPlainText();
        if (const auto* view = qobject_cast<const QTextEdit*>(area))
            return view->toPlainText();
        return {};
    }
    return shownTextOf(widget);
}

// The words of `text` that begin or end with a "/" next to a letter or digit (a path, a folder's
// address): the slashes that a right-to-left paragraph moves to the other end of the word. A
// full stop, comma or bracket of the sentence around the word is not part of it.
QStringList slashedWordsIn(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("\\S+"));
    static const QString before = QStringLiteral("(\"'\u00ab\u201c[");
    static const QString after = QStringLiteral(".,;:!?)\"'\u00bb\u201d]\u06d4\u060c");
    QStringList words;
    for (const QRegularExpressionMatch& match : word.globalMatch(heldText(text))) {
        QString w = match.captured();
        while (!w.isEmpty() && before.contains(w.front()))
            w.remove(0, 1);
        while (!w.isEmpty() && after.contains(w.back()))
            w.chop(1);
        const bool leading = w.size() > 1 && w.front() == QLatin1Char('/') && w.at(1).isLetterOrNumber();
        const bool trailing = w.size() > 1 && w.back() == QLatin1Char('/') && w.at(w.size() - 2).isLetterOrNumber();
        if (leading || trailing)
            words.append(w);
    }
    return words;
}

// The left-to-right runs of a line: its pieces of that direction side by side, as read.
QStringList leftToRightRuns(const DrawnText& line)
{
    QList<DrawnPiece> pieces = line.pieces;
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const DrawnPiece& a, const DrawnPiece& b) { return a.advance.left() < b.advance.left(); });
    QStringList runs;
    qreal end = 0;
    bool open = false;
    for (const DrawnPiece& piece : pieces) {
        if (piece.rightToLeft) {
            open = false;
            continue;
        }
        if (open && piece.advance.left() <= end + kTolerance)
            runs.last() += heldText(piece.text);
        else
            runs.append(heldText(piece.text));
        end = piece.advance.right();
        open = true;
    }
    return runs;
}

// Paths drawn with a slash at the wrong end: a path set in a right-to-left paragraph without being
// isolated reads "Applications/NORBA/www/" with its first "/" at the far end. A path whose words
// are drawn left to right must carry its slashes in the same run; one finding for each such path.
QList<LHTextFitFinding> pathsWithASlashAtTheWrongEnd(QWidget* window, const QList<DrawnText>& drawn)
{
    QList<QWidget*> widgets;
    QHash<QWidget*, QStringList> runsOf;
    QHash<QWidget*, QRectF> rectOf;
    for (const DrawnText& line : drawn) {
        QWidget* widget = line.widget.data();
        if (!widget || line.rect.isEmpty() || inEditableField(widget, window))
            continue;
        if (!runsOf.contains(widget))
            widgets.append(widget);
        runsOf[widget] += leftToRightRuns(line);
        rectOf[widget] = rectOf.value(widget).united(line.rect);
    }
    QList<LHTextFitFinding> findings;
    for (QWidget* widget : widgets) {
        const QStringList runs = runsOf.value(widget);
        const auto inOneRun = [&](const QString& part) {
            return std::any_of(runs.begin(), runs.end(), [&](const QString& run) { return run.contains(part); });
        };
        for (const QString& path : slashedWordsIn(textHeldBy(widget))) {
            // The words between the slashes at the ends; a path cut short or wrapped is not looked at.
            QString inner = path;
            if (inner.startsWith(QLatin1Char('/')))
                inner.remove(0, 1);
            if (inner.endsWith(QLatin1Char('/')))
                inner.chop(1);
            if (inner.isEmpty() || !inOneRun(inner) || inOneRun(path))
                continue;
            findings.append({describeWidget(widget, window), path,
                             QStringLiteral("is a path with a \"/\" drawn at its other end"), rectOf.value(widget),
                             roomOf(widget, window)});
        }
    }
    return findings;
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
        for (const QString& word : wordsInSeveralFonts(drawn))
            findings.append({where, word, QStringLiteral("sets a word of a joining script in more than one font"),
                             drawn.rect, room});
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
    findings += paragraphsAgainstTheirDirection(window, device.engine().m_drawn);
    findings += pathsWithASlashAtTheWrongEnd(window, device.engine().m_drawn);
    return findings;
}

QString LHTextFit::describeWidget(const QWidget* widget, const QWidget* window)
{
    return ::describeWidget(widget, window);
}
