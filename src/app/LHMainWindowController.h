#pragma once

class QWidget;

// The application's one main window and its controller. For now the window is an empty placeholder
// titled with the product name; the window with its sections takes its place.
class LHMainWindowController {
public:
    // Created on first use (main thread); builds the window without showing it.
    static LHMainWindowController& shared();

    QWidget* window() const { return m_window; }

private:
    LHMainWindowController();

    QWidget* m_window = nullptr;
};
