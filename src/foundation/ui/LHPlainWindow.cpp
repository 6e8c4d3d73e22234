#include "foundation/ui/LHPlainWindow.h"

#include "foundation/ui/LHScreenFit.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// Sees the key presses that reach the window itself, including those no widget inside it took.
class ReturnPresses : public QObject {
public:
    ReturnPresses(QWidget* window, QAbstractButton* button)
        : QObject(window)
        , m_button(button)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || watched != parent())
            return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        // The keys and modifiers a dialog's default button answers.
        const bool plainReturn = key->key() == Qt::Key_Return && key->modifiers() == Qt::NoModifier;
        const bool enter = key->key() == Qt::Key_Enter &&
                           (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier);
        if (!plainReturn && !enter)
            return false;
        if (!m_button || !m_button->isVisible() || !m_button->isEnabled())
            return false;
        m_button->click();
        return true;
    }

private:
    QPointer<QAbstractButton> m_button;
};

}  // namespace

void LHCentreOnScreen(QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // A window's place is its frame's: centred by the window alone, a window as tall as the room
    // below a title bar would have its foot under the panel. A window just shown may not know its
    // frame yet: its title bar is then an estimate, as in LHScreenFit::roomFor.
    const QSize known = window->isVisible() ? window->frameGeometry().size() - window->size() : QSize();
    const QSize frame(window->width() + known.width(),
                      window->height() + std::max(known.height(), LHScreenFit::kTitleBar));
    const QRect area = screen->availableGeometry();
    window->move(area.x() + std::max(0, (area.width() - frame.width()) / 2),
                 area.y() + std::max(0, (area.height() - frame.height()) / 2));
}

void LHPressOnReturn(QWidget* window, QAbstractButton* button)
{
    if (window && button)
        new ReturnPresses(window, button);
}
