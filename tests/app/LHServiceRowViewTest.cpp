/*
 * Checks the service row widget against the Apache service of a test stack. Each test sets the
 * service's state, and sometimes the interrupted-update journal, then refreshes the row and reads
 * back its toggle button, spinner, detail line, context menu, layout or rendered pixels. The
 * fixture builds a 400 by 56 row and shows it, so layout and painting run as they would on screen,
 * and many expected numbers follow from that size. Parameterised suites keep one expected outcome
 * per case in a table, named through LHCaseName. A last suite checks each service key's tint
 * colour under both theme preferences, without any row.
 */
#include "LHServiceTestStack.h"

#include "app/LHServiceRowView.h"
#include "app/LHSpinner.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "platform/LHStrings.h"
#include "testmain/TestSupport.h"

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Compares against the localized text of a key, so the expectations hold whatever language the run
// uses.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// m_stack is declared before m_row, so members are destroyed in reverse and the row goes before
// the service it points to.
class LHServiceRowViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The row is given the stack's Apache service, which the stack already holds because
        // members are built in declaration order.
        m_row = std::make_unique<LHServiceRowView>(&m_stack.apache());
        // Most geometry expected below derives from this size, for example the button at x = 400 −
        // 80 and the card 8 and 3 pixels in from the edges.
        m_row->resize(400, 56);
        m_row->show();
    }

    LHService& service() { return m_stack.apache(); }
    // Sets ports, pid and state together through the stack helper and then calls refresh; every
    // check in this file reads the row only after such a refresh.
    void show(qint64 state)
    {
        LHServiceTestStack::setState(service(), state);
        m_row->refresh();
    }

    LHServiceTestStack m_stack;
    std::unique_ptr<LHServiceRowView> m_row;
};

// One set of expectations per case: whether the button shows, its title key, style and enabled
// flag, whether its tooltip is the guard's disabled text, and whether the spinner runs. Columns
// after buttonShown are only checked when the button shows.
struct RowStateCase {
    const char* name;
    qint64 state;
    bool interrupted;
    bool buttonShown;
    const char* titleKey;
    qint64 style;
    bool enabled;
    bool guardTooltip;
    bool spinning;
};

// Uses the row fixture with a RowStateCase parameter.
class LHServiceRowStateTest : public LHServiceRowViewTest, public ::testing::WithParamInterface<RowStateCase> {};

TEST_P(LHServiceRowStateTest, ButtonSpinnerAndTooltipFollowTheState)
{
    const RowStateCase& c = GetParam();
    // The journal is set before the state, so the guard has already re-read it when refresh runs.
    m_stack.setInterrupted(c.interrupted);
    show(c.state);

    LHButton* button = m_row->toggleButton();
    EXPECT_EQ(!button->isHidden(), c.buttonShown);
    EXPECT_EQ(m_row->spinner()->isAnimating(), c.spinning);
    // The spinner is checked for both visibility and animation; in this table the two agree and
    // are true only while busy.
    EXPECT_EQ(!m_row->spinner()->isHidden(), c.spinning);
    if (c.buttonShown) {
        EXPECT_EQ(button->title(), L(c.titleKey));
        EXPECT_EQ(button->buttonStyle(), c.style);
        EXPECT_EQ(button->isEnabled(), c.enabled);
        // Only a start button under an interrupted update carries the guard's tooltip; every other
        // shown button has an empty one.
        EXPECT_EQ(button->toolTip(), c.guardTooltip ? LHUpdateRestore::disabledTooltip() : QString());
    }
    // The row's own tooltip is the full port description in every state.
    EXPECT_EQ(m_row->toolTip(), service().allPortsDescription());
}

// An interrupted update disables Start but leaves Stop enabled. Busy hides the button, so its
// title, style and enabled columns are not checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHServiceRowStateTest,
    ::testing::Values(
        RowStateCase{"stopped", LHService::Stopped, false, true, "btn.start", LHButton::Secondary, true, false, false},
        RowStateCase{"stoppedWhileInterrupted", LHService::Stopped, true, true, "btn.start", LHButton::Secondary, false,
                     true, false},
        RowStateCase{"running", LHService::Running, false, true, "btn.stop", LHButton::Danger, true, false, false},
        RowStateCase{"runningWhileInterrupted", LHService::Running, true, true, "btn.stop", LHButton::Danger, true,
                     false, false},
        RowStateCase{"busy", LHService::Busy, false, false, nullptr, 0, false, false, true}),
    LHCaseName());

// Busy, then Stopped, then a state the row has no case for, each checked against the one before.
TEST_F(LHServiceRowViewTest, BusyHidesTheButtonUnchangedAndAnUnknownStateChangesNothing)
{
    show(LHService::Running);
    // Busy only hides the button: the stop title and danger style set while running stay on it.
    show(LHService::Busy);
    EXPECT_TRUE(m_row->toggleButton()->isHidden());
    EXPECT_EQ(m_row->toggleButton()->title(), L("btn.stop")) << "busy leaves title and style as they were";
    EXPECT_EQ(m_row->toggleButton()->buttonStyle(), LHButton::Danger);

    show(LHService::Stopped);
    EXPECT_FALSE(m_row->toggleButton()->isHidden());
    EXPECT_FALSE(m_row->spinner()->isAnimating());
    EXPECT_EQ(m_row->toggleButton()->title(), L("btn.start"));

    // setState is called on the service directly, so ports and pid stay as the stopped step left
    // them. The row must keep the stopped look: button shown, start title, no spinner.
    service().setState(7);
    m_row->refresh();
    EXPECT_FALSE(m_row->toggleButton()->isHidden());
    EXPECT_EQ(m_row->toggleButton()->title(), L("btn.start"));
    EXPECT_FALSE(m_row->spinner()->isAnimating());
}

// From the stack helper, running shows the listening ports joined as "8080, 8443" and pid 4242.
// Stopped shows the configured ports alone, and busy shows a fixed text.
TEST_F(LHServiceRowViewTest, DetailLineNamesPortsAndProcessPerState)
{
    show(LHService::Running);
    EXPECT_EQ(m_row->detailText(), LHLocalizedFormat(QStringLiteral("service.detail.running"),
                                                     {QStringLiteral("8080, 8443"), qint64(4242)}));
    show(LHService::Stopped);
    EXPECT_EQ(m_row->detailText(),
              LHLocalizedFormat(QStringLiteral("service.detail.stopped"), {QStringLiteral("8080, 8443")}));
    show(LHService::Busy);
    EXPECT_EQ(m_row->detailText(), L("service.detail.busy"));
}

// The state and interrupted flag to set, and whether the reload item should be enabled.
struct ReloadCase {
    const char* name;
    qint64 state;
    bool interrupted;
    bool enabled;
};

class LHServiceRowReloadTest : public LHServiceRowViewTest, public ::testing::WithParamInterface<ReloadCase> {};

// The menu is wrapped in a unique_ptr because the caller owns what menuForEvent returns. It must
// hold exactly one item, titled with the service's display name.
TEST_P(LHServiceRowReloadTest, ReloadItemIsEnabledOnlyForARunningServiceWithoutAnInterruptedUpdate)
{
    m_stack.setInterrupted(GetParam().interrupted);
    show(GetParam().state);
    std::unique_ptr<QMenu> menu(m_row->menuForEvent());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), LHLocalizedFormat(QStringLiteral("service.reload"), {QStringLiteral("Apache")}));
    EXPECT_EQ(menu->actions()[0]->isEnabled(), GetParam().enabled);
}

// Only a running service without an interrupted update gets an enabled reload item.
INSTANTIATE_TEST_SUITE_P(Cases, LHServiceRowReloadTest,
                         ::testing::Values(ReloadCase{"running", LHService::Running, false, true},
                                           ReloadCase{"runningWhileInterrupted", LHService::Running, true, false},
                                           ReloadCase{"stopped", LHService::Stopped, false, false},
                                           ReloadCase{"busy", LHService::Busy, false, false}),
                         LHCaseName());

// The row calls its owner only through callbacks set on it; without them the button and menu item
// do nothing.
TEST_F(LHServiceRowViewTest, ButtonAndReloadItemCallTheOwnerOnlyWhenItSetCallbacks)
{
    show(LHService::Running);
    LHButton* button = m_row->toggleButton();

    // No callbacks: clicks and the menu item do nothing (and do not crash).
    QTest::mouseClick(button, Qt::LeftButton);
    // The first menu is built before any callback is set.
    std::unique_ptr<QMenu> menu(m_row->menuForEvent());
    menu->actions()[0]->trigger();

    QList<LHService*> toggled;
    QList<LHService*> reloaded;
    // Both lambdas capture the lists by reference; the lists live to the end of the test, after
    // the last click.
    m_row->setOnToggle([&](LHService* s) { toggled.append(s); });
    m_row->setOnReload([&](LHService* s) { reloaded.append(s); });
    QTest::mouseClick(button, Qt::LeftButton);
    // A fresh menu is taken after the callbacks are set, so the triggered item belongs to a menu
    // built with them in place.
    menu.reset(m_row->menuForEvent());
    menu->actions()[0]->trigger();
    // Each callback got the row's own service exactly once.
    EXPECT_EQ(toggled, QList<LHService*>{&service()});
    EXPECT_EQ(reloaded, QList<LHService*>{&service()});

    // A start button disabled by the guard ignores the click.
    m_stack.setInterrupted(true);
    // The same button pointer is clicked again after refresh; it now shows Start disabled by the
    // guard, so the toggle count stays at one.
    show(LHService::Stopped);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(toggled.size(), 1);
}

// The left-to-right and right-to-left layouts are taken from the same 400-wide row and compared by
// mirroring.
TEST_F(LHServiceRowViewTest, RightToLeftMirrorsEveryPartWithinTheRow)
{
    show(LHService::Running);
    const qreal w = m_row->width();
    const LHServiceRowView::Parts ltr = m_row->parts();
    const QRect button = m_row->toggleButton()->geometry();
    const QRect spinner = m_row->spinner()->geometry();
    // The 66 by 26 button is centred on the 56-high row (28 − 13 = 15) and starts 80 from the
    // right edge, so it spans x 320 to 386 and leaves 14 pixels at the right.
    EXPECT_EQ(button, QRect(400 - 80, 28 - 13, 66, 26));
    EXPECT_EQ(spinner.center(), button.center()) << "the spinner takes the button's place";

    // Layout direction is application-wide, so it is set back to left-to-right as soon as the
    // geometry has been read, and later tests are not laid out mirrored.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    // Qt sends no resize event for an unchanged size, so the row passes through 401 to be laid out
    // again at 400.
    m_row->resize(401, 56);  // a resize lays the controls out again
    m_row->resize(400, 56);
    const LHServiceRowView::Parts rtl = m_row->parts();
    const QRect rtlButton = m_row->toggleButton()->geometry();
    const QRect rtlSpinner = m_row->spinner()->geometry();
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);

    // Mirrors across the row's vertical centre: x becomes w − right, keeping y and size. The
    // button's QRectF 320 to 386 becomes 14 to 80.
    const auto mirrored = [w](const QRectF& r) { return QRectF(w - r.right(), r.y(), r.width(), r.height()); };
    EXPECT_EQ(rtl.dot, mirrored(ltr.dot));
    EXPECT_EQ(rtl.name, mirrored(ltr.name));
    EXPECT_EQ(rtl.detail, mirrored(ltr.detail));
    EXPECT_EQ(rtl.bar, mirrored(ltr.bar));
    // The card is inset equally on both sides, so it stays where it was.
    EXPECT_EQ(rtl.card, ltr.card);
    EXPECT_EQ(QRectF(rtlButton), mirrored(QRectF(button)));
    EXPECT_EQ(QRectF(rtlSpinner), mirrored(QRectF(spinner)));
    // The strict orderings also show that name, dot and button do not overlap in the mirrored row.
    EXPECT_LT(rtl.name.right(), rtl.dot.x()) << "the name follows the dot towards the left";
    EXPECT_LT(rtlButton.right(), rtl.name.x()) << "the button sits at the left end";
}

// The card is split at its vertical centre, with the name above it and the detail below.
TEST_F(LHServiceRowViewTest, NameAboveAndDetailBelowTheCardsMiddle)
{
    const LHServiceRowView::Parts p = m_row->parts();
    const qreal middle = p.card.center().y();
    EXPECT_LE(p.name.bottom(), middle);
    EXPECT_GE(p.detail.top(), middle);
    // The card is inset 8 pixels left and right and 3 top and bottom: 384 by 50 on this row.
    EXPECT_EQ(p.card, QRectF(8, 3, 400 - 16, 56 - 6));
}

// The dot is filled only while the service runs, and the colour bar is faint otherwise.
TEST_F(LHServiceRowViewTest, PaintsAFilledDotAndAFullBarOnlyWhileRunning)
{
    // Preference 1 is fixed before rendering, so the background, running and tint colours compared
    // here come from the theme the row paints with.
    LHTheme::setPreference(1);
    // Renders the row and its children into an image filled with the theme background, then
    // samples the centre pixel of a part. The result is the painted colour, not a widget property.
    const auto pixelAt = [this](const QRectF& r) {
        QImage image(m_row->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(LHTheme::bg());
        m_row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(r.center().toPoint());
    };
    show(LHService::Running);
    EXPECT_EQ(pixelAt(m_row->parts().dot).rgb(), LHTheme::running().rgb());
    EXPECT_EQ(pixelAt(m_row->parts().bar).rgb(), service().tint().rgb());
    // The dot must not show the running colour and the bar must not show the full tint, both for
    // Stopped and for Busy.
    for (const qint64 state : {qint64(LHService::Stopped), qint64(LHService::Busy)}) {
        show(state);
        EXPECT_NE(pixelAt(m_row->parts().dot).rgb(), LHTheme::running().rgb()) << state;
        EXPECT_NE(pixelAt(m_row->parts().bar).rgb(), service().tint().rgb()) << state;
    }
}

// colour is a theme getter called at check time, so its value is read after each preference
// switch.
struct TintCase {
    const char* name;
    const char* key;
    QColor (*colour)();
};

class LHServiceTintTest : public ::testing::TestWithParam<TintCase> {};

TEST_P(LHServiceTintTest, EachServiceHasItsColourInBothThemes)
{
    // A bare service where only the key differs between cases; the other constructor arguments are
    // left empty.
    LHService service(QString::fromLatin1(GetParam().key), QStringLiteral("X"), {}, {}, {}, {});
    // tint must match the getter under each preference in turn, so it follows a theme switch made
    // after the service was built.
    for (const qint64 theme : {2, 1}) {
        LHTheme::setPreference(theme);
        EXPECT_EQ(service.tint(), GetParam().colour()) << theme;
    }
}

// php is checked as a key that is neither apache nor mysql.
INSTANTIATE_TEST_SUITE_P(Cases, LHServiceTintTest,
                         ::testing::Values(TintCase{"apache", "apache", &LHTheme::accent},
                                           TintCase{"mysql", "mysql", &LHTheme::cyan},
                                           TintCase{"other", "php", &LHTheme::violet}),
                         LHCaseName());

}  // namespace
