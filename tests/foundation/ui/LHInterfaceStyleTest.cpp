#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHInterfaceStyle.h"
#include "platform/LHStrings.h"

#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// A push button's height hangs on the interface's letters, not on its own title's: an Urdu title
// set partly in a stand-in font is neither shorter than an English one nor of another height than
// the Urdu title beside it.
TEST(LHInterfaceStyle, PushButtonsOfOneLanguageAreOfOneHeightAndNeverShorterThanTheProgramsButton)
{
    const std::unique_ptr<QStyle> style(LHCreateInterfaceStyle());
    ASSERT_TRUE(style);
    const auto heightOf = [&](const QString& title) {
        QPushButton button(title);
        button.setStyle(style.get());
        return button.sizeHint().height();
    };
    for (const char* language : {"en", "ur", "ja", "ru"}) {
        LHSetInterfaceLanguageForTesting(QString::fromLatin1(language));
        const int latin = heightOf(QStringLiteral("Cancel"));
        EXPECT_GE(latin, LHButton::kHeight) << language;
        if (qstrcmp(language, "en") == 0)
            continue;
        // Titles of the language's own table, among them Urdu ones with and without the letters
        // the interface font lacks.
        for (const char* key : {"btn.cancel", "update.core.btn.remove", "update.core.btn.install", "history.save"})
            EXPECT_EQ(heightOf(LHLocalized(QString::fromLatin1(key))), latin) << language << " " << key;
    }
    LHSetInterfaceLanguageForTesting(QString());
}

// WCAG's contrast ratio of two opaque colours.
double contrast(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast with the window of any pixel of `button`'s indicator, drawn in the theme's
// palette of one mode on the window's colour.
double indicatorContrast(QAbstractButton& button, bool dark)
{
    static QStyle* const style = LHCreateInterfaceStyle();
    const QPalette palette = LHTheme::palette(dark);
    button.setStyle(style);
    button.setPalette(palette);
    button.resize(button.sizeHint());
    QImage image(button.size(), QImage::Format_RGB32);
    const QRgb window = palette.color(QPalette::Window).rgb();
    image.fill(window);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The indicator sits at the leading end, as tall as the button; the title is left out.
    const int side = std::min(button.width(), style->pixelMetric(QStyle::PM_IndicatorWidth) + 4);
    double strongest = 1;
    for (int y = 0; y < button.height(); ++y)
        for (int x = 0; x < side; ++x)
            strongest = std::max(strongest, contrast(image.pixel(x, y), window));
    return strongest;
}

// An unselected radio button or check box must be seen in either theme: a ring of at least 3:1
// against the window (Fusion's, the window's colour darkened, is about 1:1 on the dark window).
TEST(LHInterfaceStyle, UnselectedRadioButtonsAndCheckBoxesShowARingInBothThemes)
{
    for (const bool dark : {true, false}) {
        QRadioButton radio;
        QCheckBox check;
        EXPECT_GE(indicatorContrast(radio, dark), 3.0) << (dark ? "dark" : "light");
        EXPECT_GE(indicatorContrast(check, dark), 3.0) << (dark ? "dark" : "light");
    }
}

}  // namespace
