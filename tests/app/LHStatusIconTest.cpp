#include "app/tray/LHPanelPlacement.h"
#include "app/tray/LHStatusIcon.h"
#include "foundation/LHService.h"
#include "testmain/TestSupport.h"

#include "LHServiceTestStack.h"

#include <gtest/gtest.h>

namespace {

TEST(LHStatusIconTest, TwoBarsSitWhereTheyShould)
{
    EXPECT_EQ(LHStatusIcon::barRect(0, 2), QRectF(6.5, 5, 3, 8));
    EXPECT_EQ(LHStatusIcon::barRect(1, 2), QRectF(12.5, 3, 3, 12));
    // A third service gets a 10 pt bar; three bars are centred as a group.
    EXPECT_EQ(LHStatusIcon::barRect(2, 3), QRectF(15.5, 4, 3, 10));
}

// The pixel at the centre of a bar shows whether it is filled; an outlined bar is empty inside.
TEST(LHStatusIconTest, RunningBarsAreFilledAndOthersOutlinedAtBothScales)
{
    LHServiceTestStack stack;
    LHServiceTestStack::setState(stack.apache(), LHService::Running);
    LHServiceTestStack::setState(stack.mysql(), LHService::Busy);
    const QList<LHStatusIconBar> bars = LHStatusIcon::barsFor(stack.monitor->services());
    ASSERT_EQ(bars.size(), 2);
    EXPECT_TRUE(bars[0].running);
    EXPECT_FALSE(bars[1].running) << "a busy service is drawn like a stopped one";

    for (const qreal scale : {1.0, 2.0}) {
        const QImage image = LHStatusIcon::image(bars, scale);
        EXPECT_EQ(image.size(), QSize(22 * scale, 18 * scale));
        const auto pixel = [&](qreal x, qreal y) { return image.pixelColor(int(x * scale), int(y * scale)); };
        EXPECT_EQ(pixel(8, 9).rgb(), stack.apache().tint().rgb()) << scale;
        EXPECT_GT(pixel(12.6, 9).alpha(), 0) << "the stopped bar's outline is drawn at scale " << scale;
        EXPECT_EQ(pixel(2, 2).alpha(), 0);
    }
    // Inside its 1 pt line the stopped bar is hollow (only the doubled form has a pixel there).
    EXPECT_EQ(LHStatusIcon::image(bars, 2).pixelColor(28, 18).alpha(), 0);

    const QImage none = LHStatusIcon::image({}, 1);
    bool blank = true;
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x)
            blank = blank && none.pixelColor(x, y).alpha() == 0;
    EXPECT_TRUE(blank) << "with no services nothing is drawn";
}

struct PlacementCase {
    const char* name;
    QRect anchor;
    QPoint expected;
};

class LHPanelPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

// A 1000 x 700 screen whose available area leaves out a 30-pixel panel at the top or the bottom.
TEST_P(LHPanelPlacementTest, NextToTheIconInsideTheAvailableArea)
{
    const PlacementCase& c = GetParam();
    const bool bottomTray = c.anchor.y() > 350;
    const QRect available = bottomTray ? QRect(0, 0, 1000, 670) : QRect(0, 30, 1000, 670);
    EXPECT_EQ(LHPanelPlacement(c.anchor, QSize(320, 344), available), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LHPanelPlacementTest,
    ::testing::Values(PlacementCase{"TopTrayOpensBelowCentred", QRect(500, 4, 22, 22), QPoint(350, 30)},
                      PlacementCase{"BottomTrayOpensAbove", QRect(500, 674, 22, 22), QPoint(350, 674 - 4 - 344)},
                      PlacementCase{"RightEdgeIsKept", QRect(985, 674, 22, 22), QPoint(680, 326)},
                      PlacementCase{"LeftEdgeIsKept", QRect(2, 4, 22, 22), QPoint(0, 30)},
                      PlacementCase{"PointerInTheMiddleOfATopHalf", QRect(300, 200, 1, 1), QPoint(140, 205)}),
    LHCaseName());

}  // namespace
