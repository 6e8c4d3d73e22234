#include "app/tray/LHPanelPlacement.h"

#include <algorithm>

QPoint LHPanelPlacement(const QRect& anchor, const QSize& panel, const QRect& available)
{
    const bool above = anchor.center().y() > available.center().y();
    int x = anchor.center().x() - panel.width() / 2;
    int y = above ? anchor.top() - kLHPanelGap - panel.height() : anchor.bottom() + 1 + kLHPanelGap;
    // Kept inside the available area; a panel larger than the area keeps its top-left corner in it.
    x = std::max(available.left(), std::min(x, available.right() + 1 - panel.width()));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - panel.height()));
    return {x, y};
}
