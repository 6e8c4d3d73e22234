/*
 * Tests LHLayoutFit on small windows built by hand and shown offscreen, reading only the findings
 * and figures each check returns. The row cases place buttons at fixed rectangles and count what
 * checkButtonRows reports. The English-height tests pass checkNotShorterThan lists whose paths
 * come from LHTextFit::describeWidget, so each list is matched against the window's buttons by
 * order and path. measuredButtonHeights is run on /bin/sh scripts whose printed lines and exit
 * status are what it reads. The screen cases build forms of given heights, some fixed, some
 * scrolling, some moved, and compare the exact list of checkWithinScreen reasons.
 */
#include "LHLayoutFit.h"

#include "foundation/ui/LHButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Fills the window before showing it, so every child exists when the window is first laid out and
// polished.
std::unique_ptr<QWidget> shown(const QSize& size, const std::function<void(QWidget*)>& fill)
{
    auto window = std::make_unique<QWidget>();
    window->resize(size);
    fill(window.get());
    // Set before show(), so the window counts as shown but never appears on a screen.
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    // Lets the pending show and layout events run, so the checks read the final geometries.
    QApplication::processEvents();
    return window;
}

// With no layout in the parent, the geometry stays as given, so a case's heights are exactly what
// the checks measure.
QPushButton* button(QWidget* parent, const QRect& rect, const QString& title = QStringLiteral("OK"))
{
    auto* b = new QPushButton(title, parent);
    b->setGeometry(rect);
    return b;
}

// Keeps the findings' order, which the screen cases compare exactly.
QStringList reasons(const QList<LHTextFitFinding>& findings)
{
    QStringList all;
    for (const LHTextFitFinding& finding : findings)
        all << finding.reason;
    return all;
}

// `name` becomes the test's name, `fill` places the children, and `unequal` says whether one
// finding is expected.
struct RowCase {
    const char* name;
    std::function<void(QWidget*)> fill;
    bool unequal;
};

class ButtonRowCases : public ::testing::TestWithParam<RowCase> {};

TEST_P(ButtonRowCases, FindButtonsOfOneLineOfUnequalHeight)
{
    const std::unique_ptr<QWidget> window = shown(QSize(400, 200), GetParam().fill);
    const QList<LHTextFitFinding> findings = LHLayoutFit::checkButtonRows(window.get());
    // An unequal row must give exactly one finding, not one per button; on failure the reasons are
    // printed, one a line.
    EXPECT_EQ(findings.size(), GetParam().unequal ? 1 : 0) << reasons(findings).join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    LHLayoutFit, ButtonRowCases,
    ::testing::Values(
        RowCase {"oneHeight",
                 [](QWidget* w) {
                     // Both buttons are 28 px tall at the same top, so they form one row of equal
                     // heights.
                     button(w, QRect(10, 10, 80, 28));
                     button(w, QRect(100, 10, 80, 28));
                 },
                 false},
        RowCase {"shorterBeside",
                 [](QWidget* w) {
                     // The tops differ (10 and 14) but the spans overlap (10 to 41, 14 to 36), so
                     // the two are one row of 31 and 22 px.
                     button(w, QRect(10, 10, 80, 31));
                     button(w, QRect(100, 14, 80, 22));
                 },
                 true},
        RowCase {"ownButtonBesideStandardOne",
                 [](QWidget* w) {
                     // The program's own button, 34 px tall, is counted in the row beside a
                     // standard 28 px button.
                     auto* own = LHButton::buttonWithTitle(QStringLiteral("Create"), LHButton::Primary, nullptr, w);
                     own->setGeometry(10, 10, 80, 34);
                     button(w, QRect(100, 10, 80, 28));
                 },
                 true},
        RowCase {"oneAboveTheOther",
                 [](QWidget* w) {
                     // The spans 10 to 41 and 60 to 82 do not overlap, so the buttons are not one
                     // row and their heights may differ.
                     button(w, QRect(10, 10, 80, 31));
                     button(w, QRect(10, 60, 80, 22));
                 },
                 false},
        RowCase {"besideButInAnotherParent",
                 [](QWidget* w) {
                     // The box starts at x 100, so its button sits at 100,10 in the window, on the
                     // line of the first button, yet the case expects no finding.
                     auto* box = new QWidget(w);
                     box->setGeometry(100, 0, 200, 100);
                     // The first button is 31 px tall and the boxed one 22 px; they differ in
                     // height and in parent.
                     button(w, QRect(10, 10, 80, 31));
                     button(box, QRect(0, 10, 80, 22));
                 },
                 false},
        RowCase {"checkBoxesAreNotButtonsOfARow",
                 [](QWidget* w) {
                     // A 20 px check box beside a 28 px button is not held to the button's height.
                     button(w, QRect(10, 10, 80, 28));
                     (new QCheckBox(QStringLiteral("Remember"), w))->setGeometry(100, 12, 120, 20);
                 },
                 false}),
    [](const ::testing::TestParamInfo<RowCase>& row) { return std::string(row.param.name); });

// Two buttons side by side, 22 and 28 pixels tall.
std::unique_ptr<QWidget> twoButtons()
{
    // The 22 px button is created first; the tests below take findChildren().first() as that one.
    return shown(QSize(400, 200), [](QWidget* w) {
        button(w, QRect(10, 10, 80, 22));
        button(w, QRect(100, 10, 80, 28));
    });
}

TEST(LHLayoutFit, NoButtonShorterThanTheSameButtonInEnglish)
{
    const std::unique_ptr<QWidget> window = twoButtons();
    // Giving both English entries this one path makes the match rest on order; the second entry
    // pairs with the 28 px button.
    const QString path = LHTextFit::describeWidget(window->findChildren<QPushButton*>().first(), window.get());

    // With 25 for both, 22 < 25 gives one finding and 28 ≥ 25 none.
    const QList<LHTextFitFinding> shorter = LHLayoutFit::checkNotShorterThan(window.get(), {{path, 25}, {path, 25}});
    ASSERT_EQ(shorter.size(), 1);
    EXPECT_EQ(shorter.first().reason, QStringLiteral("is 22 px tall, 25 px in English"));
    // Equal heights are not shorter, so 22 and 28 against 22 and 28 give nothing.
    EXPECT_TRUE(LHLayoutFit::checkNotShorterThan(window.get(), {{path, 22}, {path, 28}}).isEmpty());
    EXPECT_EQ(LHLayoutFit::buttonHeights(window.get()).size(), 2);
}

// Buttons that cannot be matched with the English ones hold no button to anything: the check says
// so instead of passing.
TEST(LHLayoutFit, ButtonsOtherThanInEnglishAreAFinding)
{
    // Each case yields one finding for the whole view; the reason is compared by its start, since
    // its tail names a path.
    const std::unique_ptr<QWidget> window = twoButtons();
    const QString path = LHTextFit::describeWidget(window->findChildren<QPushButton*>().first(), window.get());
    const struct {
        const char* name;
        QList<LHLayoutFit::ButtonHeight> english;
        const char* reason;
    } cases[] = {
        {"fewer", {{path, 40}}, "has 2 buttons, 1 in English, so none can be held to its English height; button 2 is "},
        {"none", {}, "has 2 buttons, 0 in English, so none can be held to its English height; button 1 is "},
        {"more", {{path, 22}, {path, 28}, {path, 28}},
         "has 2 buttons, 3 in English, so none can be held to its English height; button 3 is none here"},
        {"elsewhere", {{path, 40}, {QStringLiteral("LHButton"), 40}},
         "has 2 buttons, 2 in English, so none can be held to its English height; button 2 is "},
    };
    // "fewer" and "elsewhere" name button 2, the first one without an English match; "none" names
    // button 1; "more" names button 3, which the window lacks.
    for (const auto& c : cases) {
        const QList<LHTextFitFinding> findings = LHLayoutFit::checkNotShorterThan(window.get(), c.english);
        ASSERT_EQ(findings.size(), 1) << c.name;
        EXPECT_TRUE(findings.first().reason.startsWith(QString::fromLatin1(c.reason)))
            << c.name << ": " << findings.first().reason.toStdString();
    }
}

// What the English run lists is read only when that run ended well and every line is a figure.
TEST(LHLayoutFit, EnglishHeightsAreMeasuredOnlyByARunThatEndsWell)
{
    // Runs `script` through /bin/sh -c, so its output and exit status are what
    // measuredButtonHeights reads.
    const auto measured = [](const char* script) {
        return LHLayoutFit::measuredButtonHeights(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(script)},
                                                  QProcessEnvironment::systemEnvironment());
    };
    const std::optional<LHLayoutFit::ViewButtons> listed =
        measured("printf 'log-viewer\\tQPushButton\\t25\\nlog-viewer\\tLHButton\\t28\\nwizard\\tLHButton\\t34\\n'");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->value(QStringLiteral("log-viewer")).size(), 2);
    EXPECT_EQ(listed->value(QStringLiteral("log-viewer")).at(1).path, QStringLiteral("LHButton"));
    EXPECT_EQ(listed->value(QStringLiteral("log-viewer")).at(1).height, 28);
    EXPECT_EQ(listed->value(QStringLiteral("wizard")).value(0).height, 34);
    // A run that prints nothing and ends well gives an empty map, not no map; value_or would
    // return its non-empty map if the call failed.
    EXPECT_TRUE(measured("true").value_or(LHLayoutFit::ViewButtons{{QStringLiteral("x"), {}}}).isEmpty());

    // Each of these gives no map: a valid line followed by exit 1, a run killed by a signal, a
    // line of two fields, and a height that is not a number.
    for (const char* failing : {"printf 'log-viewer\\tLHButton\\t28\\n'; exit 1", "kill -9 $$",
                                "printf 'log-viewer\\tLHButton\\n'", "printf 'log-viewer\\tLHButton\\ttall\\n'"})
        EXPECT_FALSE(measured(failing)) << failing;
    // A program that cannot be started gives no map either.
    EXPECT_FALSE(LHLayoutFit::measuredButtonHeights(QStringLiteral("/nonexistent/norba-gallery-textfit"), {},
                                                    QProcessEnvironment::systemEnvironment()));
}

// `make` returns a new window the test takes ownership of; `reasons` is the full list expected, in
// order.
struct ScreenCase {
    const char* name;
    std::function<QWidget*()> make;
    QStringList reasons;
};

// From these strings, the default available area is 1280 by 768, of which 768 − 736 = 32 px is the
// title bar; a window of 804 is too tall, one of 736 just fits.
const QString kTooBig = QStringLiteral("is 440 by 804 px; a 1280 by 768 screen's available area leaves 1280 by 736 below the title bar");
const QString kOutOfSight = QStringLiteral("is not in sight on a small screen");
// Moved to y 16, a 736 px window with its 32 px title bar ends at 16 + 32 + 736 = 784, past 768.
const QString kPlacedTooLow = QStringLiteral("is placed at 420,16 with its title bar; it reaches past the 1280 by 768 available area");
const QString kOpensTooTall = QStringLiteral("is placed at 420,0 with its title bar; it reaches past the 1280 by 768 available area");

// A form of `height` with a button row at its foot, laid out by a layout.
QWidget* form(int height, bool fixed, bool scrolls)
{
    // The window is not parented, so the case's unique_ptr owns it.
    auto* window = new QWidget;
    auto* stack = new QVBoxLayout(window);
    auto* fields = new QWidget;
    // Fields that may not shrink below height − 60 keep a window without a scroll area from being
    // made much smaller than `height`.
    fields->setMinimumHeight(height - 60);
    // Inside a resizable scroll area, the fields can give up height, so the window can shrink
    // while the button stays below them.
    if (scrolls) {
        auto* view = new QScrollArea;
        view->setWidgetResizable(true);
        view->setWidget(fields);
        stack->addWidget(view, 1);
    } else {
        stack->addWidget(fields, 1);
    }
    // The button comes last in the stack, at the foot of the form.
    stack->addWidget(new QPushButton(QStringLiteral("Create")));
    // Fixed, the window cannot be shrunk; otherwise it is only resized and may shrink to the
    // screen.
    if (fixed)
        window->setFixedSize(440, height);
    else
        window->resize(440, height);
    return window;
}

class ScreenCases : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenCases, WindowsFitASmallScreenWithTheirButtonsInSight)
{
    // checkWithinScreen is called without a screen, so the reasons use its default area, as the
    // strings above show.
    const std::unique_ptr<QWidget> window(GetParam().make());
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(reasons(LHLayoutFit::checkWithinScreen(window.get())), GetParam().reasons);
}

INSTANTIATE_TEST_SUITE_P(
    LHLayoutFit, ScreenCases,
    ::testing::Values(ScreenCase {"fixedAndTooTall", [] { return form(804, true, false); }, {kTooBig, kOutOfSight}},
                      ScreenCase {"fixedAndFits", [] { return form(736, true, false); }, {}},
                      // As tall as the room below a title bar, centred by its own height alone.
                      ScreenCase {"placedByItsOwnHeight",
                                  [] {
                                      // 736 px tall and fixed: it fits only when its title bar
                                      // starts at y 0.
                                      QWidget* window = form(736, true, false);
                                      window->move(420, 16);
                                      return window;
                                  },
                                  {kPlacedTooLow}},
                      ScreenCase {"placedWithItsTitleBar",
                                  [] {
                                      // At y 0 the title bar and the window end at 32 + 736 = 768,
                                      // exactly the available height.
                                      QWidget* window = form(736, true, false);
                                      window->move(420, 0);
                                      return window;
                                  },
                                  {}},
                      // Shrunk by the user to the screen, the fields give up room to the button.
                      ScreenCase {"tallButShrinks", [] { return form(1060, false, true); }, {}},
                      // Placed by the program taller than the screen: its foot is under the panel
                      // until the user shrinks it.
                      ScreenCase {"placedTallerThanTheScreen",
                                  [] {
                                      // Moved explicitly while 1060 px tall, it opens past the
                                      // screen even though it could shrink; without move() the
                                      // same form gives no finding.
                                      QWidget* window = form(1060, false, true);
                                      window->move(420, 0);
                                      return window;
                                  },
                                  {kOpensTooTall}},
                      ScreenCase {"buttonInsideAScrollingView",
                                  [] {
                                      // The button at y 1900 lies far below the 300 px view, but
                                      // inside a scrolling view, so no finding is expected.
                                      auto* window = new QWidget;
                                      window->setFixedSize(400, 300);
                                      auto* view = new QScrollArea(window);
                                      view->setGeometry(0, 0, 400, 300);
                                      auto* inside = new QWidget;
                                      inside->resize(380, 2000);
                                      button(inside, QRect(10, 1900, 80, 28));
                                      view->setWidget(inside);
                                      return window;
                                  },
                                  {}}),
    [](const ::testing::TestParamInfo<ScreenCase>& screen) { return std::string(screen.param.name); });

}  // namespace
