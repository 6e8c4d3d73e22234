#pragma once

class QAbstractButton;
class QWidget;

// Helpers for the program's plain windows (top-level widgets that are not dialogs).

// Moves the window to the middle of the primary screen's available area, as every window opens: its
// frame (a title bar of LHScreenFit::kTitleBar before it is shown) within that area.
void LHCentreOnScreen(QWidget* window);

// A plain window has no default button of its own: QPushButton::setDefault acts only inside a
// dialog. From now on Return and Enter in `window` press `button` while it is shown and enabled,
// unless the widget with the focus used the key itself, as a dialog would do.
void LHPressOnReturn(QWidget* window, QAbstractButton* button);
