/*
 * Tracking labels are text labels set to keep their own text direction, and headings are such
 * labels in the muted semibold small system font with an upper-cased title.
 */
#include "tracking/ui/LHTrackingLabel.h"

#include "foundation/LHTheme.h"

LHTrackingLabel::LHTrackingLabel(const QFont& font, const QColor& colour, QWidget* parent)
    : LHTextLabel(font, colour, parent)
{
    setKeepsOwnTextDirection(true);
}

LHTrackingLabel* LHMakeTrackingHeading(const QString& title, QWidget* parent)
{
    auto* label = new LHTrackingLabel(LHTheme::systemFont(10, QFont::DemiBold), LHTheme::textMuted(), parent);
    label->setText(title.toUpper());
    return label;
}
