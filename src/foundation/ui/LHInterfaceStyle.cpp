#include "foundation/ui/LHInterfaceStyle.h"

#include "foundation/LHTheme.h"

#include <QApplication>
#include <QStyleFactory>

void LHApplyInterfaceStyle()
{
    // The style first: setting a style resets the palette to the style's own.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    const qint64 preference = LHTheme::preference();
    LHTheme::applyStoredPreference();
    // A stored value that forces nothing still leaves standard widgets in our colours.
    if (preference < 0 || preference > 2)
        QApplication::setPalette(LHTheme::palette(LHTheme::isDark()));
}
