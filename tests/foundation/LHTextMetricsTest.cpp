#include "foundation/LHTextMetrics.h"

#include "foundation/LHTheme.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// A line is as tall as the tallest font it is set in: the interface font for Latin text, the
// stand-in font for an Urdu line, and never less than the interface font's own height.
TEST(LHTextMetricsTest, ALineIsAsTallAsTheFontsItIsSetIn)
{
    const QFont font = LHTheme::fontSmall();
    const qreal own = QFontMetricsF(font).height();
    EXPECT_DOUBLE_EQ(LHLineHeight(font, QString()), own);
    EXPECT_NEAR(LHLineHeight(font, QStringLiteral("Apache stopped · ports 8080, 8443")), own, 0.5);

    const QString urdu = QStringLiteral("اختتام کا وقت آغاز کے بعد ہونا چاہیے۔");
    const qreal urduHeight = LHLineHeight(font, urdu);
    EXPECT_GT(urduHeight, own + 2) << "the stand-in font for Urdu is taller than the interface font";
    // As tall as Qt sets the line itself.
    QTextLayout layout(urdu, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    EXPECT_DOUBLE_EQ(urduHeight, line.height());
    // A longer Latin text in the same line does not make it shorter.
    EXPECT_GE(LHLineHeight(font, urdu + QStringLiteral(" NORBA 9.27.0")), urduHeight);
}

}  // namespace
