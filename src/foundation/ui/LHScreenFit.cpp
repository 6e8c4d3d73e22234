/*
 * Measures the room a window has on its screen and caps wanted sizes to it. Also wraps a form in a
 * frameless view that scrolls only vertically.
 */
#include "foundation/ui/LHScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace LHScreenFit {

QSize roomFor(const QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize available = screen->availableGeometry().size();
    // A shown window knows its frame; before that the title bar is an estimate.
    const QSize frame = window->isWindow() && window->isVisible() ? window->frameGeometry().size() - window->size() : QSize();
    // For example, an unshown window on a 1920×1050 available area gets 1920×1018: no frame is
    // known, so the 32-pixel title bar is taken off the height. A shown window with a 2×30 frame
    // gets 1918×1018, because its 30-pixel title height is below kTitleBar.
    return QSize(available.width() - frame.width(), available.height() - std::max(frame.height(), kTitleBar));
}

QSize boundedSize(const QWidget* window, const QSize& wanted)
{
    return wanted.boundedTo(roomFor(window));
}

QScrollArea* scrollingView(QWidget* form)
{
    auto* view = new QScrollArea;
    view->setFrameShape(QFrame::NoFrame);
    // With resizing on and no horizontal bar, the form keeps the view's width and scrolls only up
    // and down.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setWidgetResizable(true);
    // The window's background shows through.
    view->setBackgroundRole(QPalette::Window);
    view->viewport()->setAutoFillBackground(false);
    form->setAutoFillBackground(false);
    view->setWidget(form);
    return view;
}

}  // namespace LHScreenFit
