/*
 * Tests LHTextFit::check on 300 by 200 windows that each case fills and then shows offscreen. A
 * FitCase names the one reason every finding must carry, or null when none may be found; the
 * checker is built with a string table of kLong, kFormat and kWaiting, so the elision cases can
 * tell the program's texts from others. Helpers make the program's eliding labels, a row that
 * elides while it paints, letter-spaced and single-family fonts, labels in the program's style or
 * in Qt's, paths isolated as a right-to-left interface sets them, and read-only text views. A
 * separate test checks that a line set in several fonts comes back as one finding.
 */
#include "LHTextFit.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHInterfaceStyle.h"
#include "foundation/ui/LHTextLabel.h"
#include "testmain/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// One of the three string-table texts; a room of 100 or 120 px cannot hold it whole.
const QString kLong = QStringLiteral("Restart the whole stack now, with every service");
// A format: the words before its placeholder, "Every project of", are the program's own, and what
// fills the placeholder is not.
const QString kFormat = QStringLiteral("Every project of %@ is ready");
// A string-table text that carries its own ellipsis, which must not count as a cut.
const QString kWaiting = QStringLiteral("Checking the stack\u2026");
// Urdu ("services") and an Urdu line with Latin words and digits, set in more than one font.
const QString kUrdu = QStringLiteral("\u0633\u0631\u0648\u0633\u0632");
const QString kUrduWithLatin = QStringLiteral("\u0648\u0631\u0698\u0646 1.0.0 \u00b7 PHP 8.2");

// Urdu words with the two letters (U+06C1, U+06D2) a font with most Arabic letters may lack.
const QString kUrduWords = QStringLiteral("\u06c1\u06cc\u06ba \u0631\u06c1\u06d2");
// A sentence that begins with a Latin word, and list lines of either script after a bullet.
const QString kLatinFirst = QStringLiteral("NORBA \u06a9\u06cc \u0632\u0628\u0627\u0646 \u0645\u0646\u062a\u062e\u0628 \u06a9\u0631\u06cc\u06ba\u06d4");
const QString kBulletsLatinFirst = QStringLiteral("\u00b7 English\n\u00b7 \u0632\u0628\u0627\u0646");
const QString kBulletsUrduFirst = QStringLiteral("\u00b7 \u0627\u0631\u062f\u0648\n\u00b7 Dark");
// A project's folder and a folder's address, each on the line above an Urdu word, as a row's tooltip
// shows them.
const QString kPath = QStringLiteral("/Applications/NORBA/www/demo/");
const QString kAddress = QStringLiteral("virtualhost/projects/demo/");

// Draws its text elided at the tail, as the program's rows do.
class ElidingRow : public QWidget {
public:
    // Keeps the whole text; only the elided form is ever drawn.
    ElidingRow(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The ellipsis is made here while painting, so the checker only has the drawn string to
        // compare with the string table.
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
};

// A window of 300 by 200 holding what the case puts into it.
struct FitCase {
    const char* name;
    std::function<void(QWidget*)> fill;
    const char* reason;  // null: everything fits
};

// Lets gtest print a case by its name.
void PrintTo(const FitCase& c, std::ostream* os)
{
    *os << c.name;
}

QLabel* label(QWidget* window, const QString& text, const QRect& frame, bool wraps = false)
{
    // Word wrap is off unless asked for; with no layout, the frame stays as given.
    auto* l = new QLabel(text, window);
    l->setWordWrap(wraps);
    l->setGeometry(frame);
    return l;
}

// A plain widget in the window, to hold a label placed partly or wholly outside it.
QWidget* box(QWidget* window, const QRect& frame)
{
    auto* b = new QWidget(window);
    b->setGeometry(frame);
    return b;
}

// The program's own label, which elides at its tail.
LHTextLabel* textLabel(QWidget* window, const QString& text, const QRect& frame, const QFont& font = LHTheme::fontBody())
{
    // Drawn in white, in the given font; the letter-spacing and font-family cases pass their fonts
    // through here.
    auto* l = new LHTextLabel(font, Qt::white, window);
    l->setText(text);
    l->setGeometry(frame);
    return l;
}

QFont spaced(qreal spacing)
{
    // A 10-point DemiBold system font with absolute letter spacing in pixels; spacing 0 is the
    // unspaced control.
    QFont font = LHTheme::systemFont(10, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// A button of the program's that sets its title at its top instead of its middle.
class HighTitleButton : public LHButton {
public:
    using LHButton::LHButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The title is set at the top of the 40 px button, which the centring check must report.
        p.drawText(rect(), Qt::AlignTop | Qt::AlignHCenter, title());
    }
};

void button(QWidget* window, LHButton* b, const QString& title)
{
    // Reparents a button made without a parent, then gives every button the same 200 by 40 frame
    // at 10,10.
    b->setParent(window);
    b->setTitle(title);
    b->setGeometry(10, 10, 200, 40);
}

// A font of one family only, so that letters it lacks come from a stand-in.
QFont family(const QString& name)
{
    QFont font = LHTheme::systemFont(14, QFont::Normal);
    // One family only, so whatever letters it lacks are drawn in another font.
    font.setFamilies({name});
    return font;
}

// A label in a window of the given direction; in the program's style when `ours`, else in Qt's own.
QLabel* directedLabel(QWidget* window, Qt::LayoutDirection direction, const QString& text, bool ours)
{
    // Created once and shared by every case, so it outlives the windows that use it.
    static QStyle* const style = LHCreateInterfaceStyle();
    // Set before the label is created, so the label takes this direction from its window.
    window->setLayoutDirection(direction);
    QLabel* l = label(window, text, QRect(10, 10, 280, 60));
    // Plain text, so the bullets, slashes and line breaks are laid out as written.
    l->setTextFormat(Qt::PlainText);
    if (ours)
        l->setStyle(style);
    return l;
}

// `path` as the program sets it in a right-to-left interface: isolated.
QString isolatedRightToLeft(const QString& path)
{
    // The application's direction is changed only around this call, so LHLeftToRightText sees a
    // right-to-left interface; it is then set to left-to-right, not to what it was before.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    const QString isolated = LHLeftToRightText(path);
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    return isolated;
}

// A read-only text view of a right-to-left window holding `text`, as the update windows show their
// details.
void textView(QWidget* window, const QString& text)
{
    // Read-only and not a scrolling label, yet the path cases expect its paragraphs to be checked.
    window->setLayoutDirection(Qt::RightToLeft);
    auto* view = new QPlainTextEdit(text, window);
    view->setReadOnly(true);
    view->setGeometry(10, 10, 280, 80);
}

QPixmap icon()
{
    // Only its 16 by 16 size matters: it takes room from the button's title.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return pixmap;
}

// A window of 300 by 200, shown offscreen, holding what `fill` puts into it.
std::unique_ptr<QWidget> shownWindow(const std::function<void(QWidget*)>& fill)
{
    auto window = std::make_unique<QWidget>();
    // Fixed, so the window keeps 300 by 200 whatever its children ask for.
    window->setFixedSize(300, 200);
    fill(window.get());
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    QApplication::processEvents();
    return window;
}

class TextFitCases : public ::testing::TestWithParam<FitCase> {};

TEST_P(TextFitCases, FindOnlyTheTextThatIsCut)
{
    const FitCase& c = GetParam();
    const std::unique_ptr<QWidget> window = shownWindow(c.fill);

    // A new checker per case, with the three texts as its whole string table.
    const QList<LHTextFitFinding> findings = LHTextFit({kLong, kFormat, kWaiting}).check(window.get());
    QStringList described;
    for (const LHTextFitFinding& finding : findings)
        described << finding.describe();
    // A null reason means no finding at all; otherwise every finding must carry that reason, so a
    // case fails if it also raises another kind.
    if (!c.reason) {
        EXPECT_TRUE(findings.isEmpty()) << described.join(QLatin1Char('\n')).toStdString();
        return;
    }
    ASSERT_FALSE(findings.isEmpty());
    for (const LHTextFitFinding& finding : findings)
        EXPECT_EQ(finding.reason, QString::fromLatin1(c.reason)) << finding.describe().toStdString();
}

// Qt draws an Urdu word and the digits beside it in different fonts: the check speaks of the line.
TEST(LHTextFitLines, APieceOfEachFontMakesOneLine)
{
    // A 6 px room is too low for the line, which Urdu and the Latin digits share.
    const std::unique_ptr<QWidget> window =
        shownWindow([](QWidget* w) { textLabel(w, kUrduWithLatin, QRect(10, 10, 280, 6), LHTheme::fontSmall()); });

    // An empty string table: only the height can be found here.
    const QList<LHTextFitFinding> findings = LHTextFit({}).check(window.get());
    // One finding, whose text holds both the Latin part and the Urdu word, so the pieces in each
    // font are reported as one line.
    ASSERT_EQ(findings.size(), 1);
    EXPECT_TRUE(findings.first().text.contains(QStringLiteral("PHP 8.2"))) << findings.first().describe().toStdString();
    EXPECT_TRUE(findings.first().text.contains(QStringLiteral("\u0648\u0631\u0698\u0646")));
}

// Each case fills a 300 by 200 window; most rooms start at 10,10.
INSTANTIATE_TEST_SUITE_P(
    LHTextFit, TextFitCases,
    ::testing::Values(
        FitCase {"labelThatFits", [](QWidget* w) { label(w, kLong, QRect(10, 10, 280, 30)); }, nullptr},
        FitCase {"labelTooNarrow", [](QWidget* w) { label(w, kLong, QRect(10, 10, 120, 30)); }, "is wider than its room"},
        FitCase {"labelTooLow", [](QWidget* w) { label(w, kLong, QRect(10, 10, 280, 6)); }, "is taller than its room"},
        FitCase {"wrappingLabelGivenItsHeight",
                 [](QWidget* w) {
                     // Given the height heightForWidth reports for 120 px, every wrapped line
                     // fits.
                     QLabel* l = label(w, kLong, QRect(10, 10, 120, 10), true);
                     l->resize(120, l->heightForWidth(120));
                 },
                 nullptr},
        FitCase {"wrappingLabelOneLineHigh",
                 [](QWidget* w) {
                     QLabel* l = label(w, kLong, QRect(10, 10, 120, 10), true);
                     // One line's height for a text that wraps into several.
                     l->resize(120, l->fontMetrics().height());
                 },
                 "is taller than its room"},
        FitCase {"marginsTakeRoom",
                 [](QWidget* w) {
                     QLabel* l = label(w, QStringLiteral("Restart"), QRect(10, 10, 10, 30));
                     // Sized to its hint before the 12 px margin is set, so the 24 px of margins
                     // across take room the text needed.
                     l->resize(l->sizeHint().width(), 30);
                     l->setMargin(12);
                 },
                 "is wider than its room"},
        FitCase {"labelOutsideItsParent",
                 [](QWidget* w) {
                     // The box is 150 px wide and the label spans x 120 to 220, so the label fits
                     // the window but not its parent.
                     label(box(w, QRect(0, 0, 150, 100)), QStringLiteral("Restart"), QRect(120, 10, 100, 30));
                 },
                 "is wider than its room"},
        FitCase {"buttonThatFits",
                 [](QWidget* w) {
                     auto* b = new QPushButton(QStringLiteral("Restart"), w);
                     // The size hint is the room the title needs, so nothing is found.
                     b->setGeometry(QRect(QPoint(10, 10), b->sizeHint()));
                 },
                 nullptr},
        FitCase {"buttonTooNarrow",
                 [](QWidget* w) { (new QPushButton(kLong, w))->setGeometry(10, 10, 130, 32); }, "is wider than its room"},
        FitCase {"iconTakesRoom",
                 [](QWidget* w) {
                     auto* b = new QPushButton(kLong, w);
                     b->setGeometry(QRect(QPoint(10, 10), b->sizeHint()));
                     // Set after sizing to the hint, so the icon takes room from the title.
                     b->setIcon(icon());
                 },
                 "is wider than its room"},
        FitCase {"scrollingViewShowsPartByDesign",
                 [](QWidget* w) {
                     // Six lines in a 40 px area are cut by design and not reported.
                     auto* area = new QScrollArea(w);
                     area->setGeometry(10, 10, 280, 40);
                     auto* inside = new QLabel(QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix"));
                     area->setWidget(inside);
                 },
                 nullptr},
        FitCase {"editableFieldScrollsItsText",
                 [](QWidget* w) { (new QLineEdit(kLong + kLong, w))->setGeometry(10, 10, 80, 30); }, nullptr},
        FitCase {"elidedOwnText",
                 [](QWidget* w) { textLabel(w, kLong, QRect(10, 10, 100, 30)); },
                 "cuts a text of the string table"},
        FitCase {"elidedOwnWordsOfAFormat",
                 [](QWidget* w) {
                     // 60 px cuts into the format's fixed leading words.
                     textLabel(w, QStringLiteral("Every project of /home/someone is ready"), QRect(10, 10, 60, 30));
                 },
                 "cuts a text of the string table"},
        FitCase {"elidedOutsideTextOfAFormat",
                 [](QWidget* w) {
                     // At 200 px the cut falls after the format's own words, so only the path from
                     // outside is lost.
                     textLabel(w, QStringLiteral("Every project of /home/someone/with/a/long/path is ready"),
                               QRect(10, 10, 200, 30));
                 },
                 nullptr},
        FitCase {"ownTextWithItsOwnEllipsis",
                 [](QWidget* w) { textLabel(w, kWaiting, QRect(10, 10, 280, 30)); },
                 nullptr},
        FitCase {"rowElidingOwnText", [](QWidget* w) { (new ElidingRow(kLong, w))->setGeometry(10, 10, 120, 30); },
                 "cuts a text of the string table"},
        FitCase {"rowElidingOutsideText",
                 [](QWidget* w) {
                     // Not a string-table text, so its cut is allowed.
                     auto* row = new ElidingRow(QStringLiteral("a-project-name-from-the-disk-that-is-long"), w);
                     row->setGeometry(10, 10, 120, 30);
                 },
                 nullptr},
        FitCase {"elidedOutsideText",
                 [](QWidget* w) {
                     // The program's label cuts a text from outside the table, which is allowed.
                     textLabel(w, QStringLiteral("a-project-name-from-the-disk-that-is-long"), QRect(10, 10, 100, 30));
                 },
                 nullptr},
        FitCase {"joiningScriptLetterSpaced", [](QWidget* w) { textLabel(w, kUrdu, QRect(10, 10, 280, 30), spaced(1.2)); },
                 "is letter-spaced, which pulls its joined letters apart"},
        FitCase {"latinLetterSpaced",
                 [](QWidget* w) { textLabel(w, QStringLiteral("SERVICES"), QRect(10, 10, 280, 30), spaced(1.2)); }, nullptr},
        FitCase {"joiningScriptUnspaced", [](QWidget* w) { textLabel(w, kUrdu, QRect(10, 10, 280, 30), spaced(0)); },
                 nullptr},
        FitCase {"lineOfSeveralFontsTooLow",
                 [](QWidget* w) { textLabel(w, kUrduWithLatin, QRect(10, 10, 280, 6), LHTheme::fontSmall()); },
                 "is taller than its room"},
        FitCase {"labelPlacedOutsideItsParent",
                 [](QWidget* w) {
                     // The box is 40 px tall and the label starts at y 44, so it is never drawn.
                     label(box(w, QRect(0, 0, 300, 40)), QStringLiteral("Version 1.0.0"), QRect(10, 44, 200, 20));
                 },
                 "is not drawn at all"},
        FitCase {"ownLabelPlacedOutsideItsParent",
                 [](QWidget* w) {
                     // The program's own label is held to the same rule.
                     textLabel(box(w, QRect(0, 0, 300, 40)), QStringLiteral("Version 1.0.0"), QRect(10, 44, 200, 20));
                 },
                 "is not drawn at all"},
        FitCase {"labelScrolledOutOfSight",
                 [](QWidget* w) {
                     // The label at y 250 lies outside the 40 px area but inside a scrolling view,
                     // so nothing is reported.
                     auto* area = new QScrollArea(w);
                     area->setGeometry(10, 10, 280, 40);
                     auto* inside = new QWidget;
                     inside->resize(260, 300);
                     // Placed in the content before it is given to the area.
                     label(inside, QStringLiteral("Far below"), QRect(10, 250, 200, 20));
                     area->setWidget(inside);
                 },
                 nullptr},
        FitCase {"joiningWordsWithAStandInLetter",
                 [](QWidget* w) { textLabel(w, kUrduWords, QRect(10, 10, 280, 30), family(QStringLiteral("DejaVu Sans"))); },
                 "sets a word of a joining script in more than one font"},
        FitCase {"joiningWordsInAFontWithAllTheirLetters",
                 [](QWidget* w) {
                     // With this family the case expects the words in one font and no finding;
                     // with DejaVu Sans it expects the mixed-font finding.
                     textLabel(w, kUrduWords, QRect(10, 10, 280, 30), family(QStringLiteral("Noto Kufi Arabic")));
                 },
                 nullptr},
        FitCase {"latinWordFirstInQtsRightToLeftLabel",
                 [](QWidget* w) { directedLabel(w, Qt::RightToLeft, kLatinFirst, false); },
                 "runs left to right in a right-to-left interface"},
        FitCase {"latinWordFirstInOurRightToLeftLabel",
                 [](QWidget* w) { directedLabel(w, Qt::RightToLeft, kLatinFirst, true); }, nullptr},
        FitCase {"bulletBeforeLatinInQtsRightToLeftLabel",
                 [](QWidget* w) { directedLabel(w, Qt::RightToLeft, kBulletsLatinFirst, false); },
                 "runs left to right in a right-to-left interface"},
        FitCase {"bulletBeforeLatinInOurRightToLeftLabel",
                 [](QWidget* w) { directedLabel(w, Qt::RightToLeft, kBulletsLatinFirst, true); }, nullptr},
        FitCase {"bulletBeforeUrduInQtsLeftToRightLabel",
                 [](QWidget* w) { directedLabel(w, Qt::LeftToRight, kBulletsUrduFirst, false); },
                 "runs right to left in a left-to-right interface"},
        FitCase {"bulletBeforeUrduInOurLeftToRightLabel",
                 [](QWidget* w) { directedLabel(w, Qt::LeftToRight, kBulletsUrduFirst, true); }, nullptr},
        FitCase {"latinWordFirstInQtsSelectableLabel",
                 [](QWidget* w) {
                     // Making the text selectable does not change the expected finding in Qt's
                     // style.
                     directedLabel(w, Qt::RightToLeft, kLatinFirst, false)->setTextInteractionFlags(Qt::TextSelectableByMouse);
                 },
                 "runs left to right in a right-to-left interface"},
        FitCase {"latinWordFirstInOurSelectableLabel",
                 [](QWidget* w) {
                     // Nor the lack of one in the program's style.
                     directedLabel(w, Qt::RightToLeft, kLatinFirst, true)->setTextInteractionFlags(Qt::TextSelectableByMouse);
                 },
                 nullptr},
        FitCase {"latinSentenceInOurRightToLeftLine",
                 [](QWidget* w) {
                     w->setLayoutDirection(Qt::RightToLeft);
                     // A Latin sentence on its own in the program's label gives no direction
                     // finding in a right-to-left window.
                     textLabel(w, QStringLiteral("Apache was restarted."), QRect(10, 10, 280, 30));
                 },
                 nullptr},
        FitCase {"pathInOurRightToLeftLabel",
                 [](QWidget* w) { directedLabel(w, Qt::RightToLeft, kPath + QLatin1Char('\n') + kUrdu, true); },
                 "is a path with a \"/\" drawn at its other end"},
        FitCase {"isolatedPathInOurRightToLeftLabel",
                 [](QWidget* w) {
                     // Isolated, the same path above an Urdu word gives no finding.
                     directedLabel(w, Qt::RightToLeft, isolatedRightToLeft(kPath) + QLatin1Char('\n') + kUrdu, true);
                 },
                 nullptr},
        FitCase {"pathInOurLeftToRightLabel",
                 [](QWidget* w) { directedLabel(w, Qt::LeftToRight, kPath + QStringLiteral("\nNo port yet"), true); },
                 nullptr},
        FitCase {"addressInOurRightToLeftLabel",
                 [](QWidget* w) { directedLabel(w, Qt::RightToLeft, kAddress + QLatin1Char('\n') + kUrdu, true); },
                 "is a path with a \"/\" drawn at its other end"},
        FitCase {"isolatedAddressInOurRightToLeftLabel",
                 [](QWidget* w) {
                     // The same holds for the address.
                     directedLabel(w, Qt::RightToLeft, isolatedRightToLeft(kAddress) + QLatin1Char('\n') + kUrdu,
                                   true);
                 },
                 nullptr},
        FitCase {"pathInAnUrduSentence",
                 [](QWidget* w) {
                     // The path sits inside an Urdu sentence; the label itself is right-to-left.
                     textLabel(w, kUrdu + QLatin1Char(' ') + kPath + QStringLiteral("\u06d4"), QRect(10, 10, 280, 30))
                         ->setLayoutDirection(Qt::RightToLeft);
                 },
                 "is a path with a \"/\" drawn at its other end"},
        FitCase {"isolatedPathInAnUrduSentence",
                 [](QWidget* w) {
                     // Isolated inside the sentence, the path draws whole.
                     textLabel(w, kUrdu + QLatin1Char(' ') + isolatedRightToLeft(kPath) + QStringLiteral("\u06d4"),
                               QRect(10, 10, 280, 30))
                         ->setLayoutDirection(Qt::RightToLeft);
                 },
                 nullptr},
        // A text view sets each paragraph in the direction of its first letter.
        FitCase {"pathInAnUrduParagraphOfATextView",
                 [](QWidget* w) { textView(w, kUrdu + QLatin1Char(' ') + kPath + QLatin1Char(' ') + kUrdu); },
                 "is a path with a \"/\" drawn at its other end"},
        FitCase {"isolatedPathInAnUrduParagraphOfATextView",
                 [](QWidget* w) {
                     // The text view expects no finding once the path is isolated in the
                     // paragraph.
                     textView(w, kUrdu + QLatin1Char(' ') + isolatedRightToLeft(kPath) + QLatin1Char(' ') + kUrdu);
                 },
                 nullptr},
        FitCase {"buttonTitleCentred", [](QWidget* w) { button(w, new LHButton, QStringLiteral("Restart")); }, nullptr},
        FitCase {"buttonTitleAtItsTop", [](QWidget* w) { button(w, new HighTitleButton, QStringLiteral("Restart")); },
                 "sits above the middle of its button"}),
    LHCaseName());

}  // namespace
