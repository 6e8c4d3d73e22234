#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHInterfaceStyle.h"
#include "platform/LHStrings.h"

#include <QPushButton>
#include <QStyle>

#include <gtest/gtest.h>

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

}  // namespace
