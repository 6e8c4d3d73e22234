#pragma once

#include "foundation/ui/LHTextLabel.h"

// The tracking views' label: tasks, project names and commit subjects keep their own writing
// direction in a right-to-left interface.
class LHTrackingLabel : public LHTextLabel {
public:
    LHTrackingLabel(const QFont& font, const QColor& colour, QWidget* parent = nullptr);
};

// A heading over a list: system font 10 semibold in the muted colour, upper case.
LHTrackingLabel* LHMakeTrackingHeading(const QString& title, QWidget* parent = nullptr);
