/*
 * Keeps a row's buttons as plain records that the row paints itself and, on first need, turns all
 * of them into LHButton widgets at once. Each setter updates the record and then either the
 * widget, once made, or the row area where the button is drawn. The row's painting calls paint()
 * for buttons not yet made, and its event() calls rowEvent(). A press or tooltip that arrives
 * before the widgets exist makes them and is handed to the widget under the pointer.
 */
#include "app/projects/LHRowButtons.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QList>
#include <QWidget>

namespace {

// Whether an assistive technology is on: the platform's answer, or the last change announced.
class AssistiveTechnology : public QAccessible::ActivationObserver {
public:
    AssistiveTechnology() { QAccessible::installActivationObserver(this); }
    // Keeps each announced change, so a switch reported to this observer counts even when the
    // platform's own query answers false.
    void accessibilityActiveChanged(bool active) override { m_announced = active; }
    bool announced() const { return m_announced; }

private:
    bool m_announced = false;
};

bool assistiveTechnologyActive()
{
    // Made once and kept to the end of the process: the list of observers outlives every row.
    static const AssistiveTechnology* const observer = new AssistiveTechnology;
    return QAccessible::isActive() || observer->announced();
}

}  // namespace

LHRowButtons::LHRowButtons(QWidget* row)
    : m_row(row)
{
}

LHRowButtons::Id LHRowButtons::add(const QString& title, qint64 style, LHButton::Callback onClick)
{
    Button button;
    button.face.title = title;
    button.face.style = style;
    button.onClick = std::move(onClick);
    m_buttons.push_back(std::move(button));
    // An Id is the index into m_buttons; nothing removes buttons, so the first added is 0 and the
    // third is 2.
    const Id id = static_cast<Id>(m_buttons.size()) - 1;
    // A screen reader only finds widgets: with one active the buttons are widgets from the start.
    if (m_made || assistiveTechnologyActive())
        makeWidgets();
    return id;
}

void LHRowButtons::setSymbolName(Id id, const QString& name)
{
    if (!has(id))
        return;
    m_buttons[id].face.symbolName = name;
    if (LHButton* w = m_buttons[id].widget)
        w->setSymbolName(name);
    else
        m_row->update(m_buttons[id].geometry);
}

void LHRowButtons::setShowsMenuArrow(Id id, bool shows)
{
    if (!has(id))
        return;
    m_buttons[id].face.showsMenuArrow = shows;
    if (LHButton* w = m_buttons[id].widget)
        w->setShowsMenuArrow(shows);
    else
        m_row->update(m_buttons[id].geometry);
}

void LHRowButtons::setToolTip(Id id, const QString& text)
{
    if (!has(id))
        return;
    m_buttons[id].toolTip = text;
    // A tooltip has no drawn look, so nothing is repainted while the button is only drawn.
    if (LHButton* w = m_buttons[id].widget)
        w->setToolTip(text);
}

void LHRowButtons::setAccessibleName(Id id, const QString& name)
{
    if (!has(id))
        return;
    m_buttons[id].accessibleName = name;
    if (LHButton* w = m_buttons[id].widget)
        w->setAccessibleName(name);
}

void LHRowButtons::setEnabled(Id id, bool enabled)
{
    // An unchanged value returns early and causes no repaint.
    if (!has(id) || m_buttons[id].enabled == enabled)
        return;
    m_buttons[id].enabled = enabled;
    if (LHButton* w = m_buttons[id].widget)
        w->setEnabled(enabled);
    else
        m_row->update(m_buttons[id].geometry);
}

void LHRowButtons::setGeometry(Id id, const QRect& geometry)
{
    if (!has(id) || m_buttons[id].geometry == geometry)
        return;
    if (!m_buttons[id].widget)
        m_row->update(m_buttons[id].geometry);
    m_buttons[id].geometry = geometry;
    if (LHButton* w = m_buttons[id].widget)
        w->setGeometry(geometry);
    else
        m_row->update(geometry);
}

LHButton* LHRowButtons::widget(Id id)
{
    if (!has(id))
        return nullptr;
    // Makes the widgets of every button of the row, not only this one.
    makeWidgets();
    return m_buttons[id].widget;
}

void LHRowButtons::makeWidgets()
{
    // All are made and recorded before any is shown: showing one under the pointer sends the row
    // an enter event at once, which comes back here.
    QList<LHButton*> made;
    for (Button& button : m_buttons) {
        if (button.widget)
            continue;
        // The widget is a child of the row, so the row owns it.
        LHButton* w = LHButton::buttonWithTitle(button.face.title, button.face.style, button.onClick, m_row);
        // A null string means the value was never set and the widget keeps its default; an
        // explicitly set empty string is passed on.
        if (!button.face.symbolName.isNull())
            w->setSymbolName(button.face.symbolName);
        w->setShowsMenuArrow(button.face.showsMenuArrow);
        if (!button.toolTip.isNull())
            w->setToolTip(button.toolTip);
        if (!button.accessibleName.isNull())
            w->setAccessibleName(button.accessibleName);
        w->setEnabled(button.enabled);
        // A button never given a geometry keeps the widget's default position.
        if (button.geometry.isValid())
            w->setGeometry(button.geometry);
        button.widget = w;
        made.append(w);
    }
    // Set before any widget is shown, so the re-entrant enter event finds the row already made.
    m_made = true;
    // Shown with the row (a child made after its parent was shown stays hidden until asked).
    for (LHButton* w : made)
        w->setVisible(true);
    if (!made.isEmpty())
        m_row->update();
}

void LHRowButtons::paint(QPainter& painter) const
{
    // A disabled row draws every drawn button as disabled, whatever its own state.
    const bool rowEnabled = m_row->isEnabled();
    for (const Button& button : m_buttons) {
        // Made buttons draw themselves, and buttons never positioned are not drawn.
        if (button.widget || !button.geometry.isValid())
            continue;
        // As a child widget is painted: its own origin, clipped to its rectangle, fresh state.
        painter.save();
        painter.translate(button.geometry.topLeft());
        painter.setClipRect(QRect(QPoint(0, 0), button.geometry.size()), Qt::IntersectClip);
        painter.setOpacity(1.0);
        painter.setPen(m_row->palette().color(m_row->foregroundRole()));
        painter.setBrush(Qt::NoBrush);
        painter.setFont(m_row->font());
        LHButton::paint(painter, button.face, button.geometry.size(), button.enabled && rowEnabled, false, false);
        painter.restore();
    }
}

LHButton* LHRowButtons::madeWidgetAt(const QPoint& position)
{
    // Makes the widgets before searching, so a drawn button under the point already has one.
    makeWidgets();
    for (const Button& button : m_buttons)
        if (button.widget && button.widget->isVisible() && button.widget->geometry().contains(position))
            return button.widget;
    return nullptr;
}

bool LHRowButtons::forward(QEvent* event, QWidget* target)
{
    // Moves row coordinates into the widget's own: a press at (105,12) on a button at (100,4)
    // arrives at (5,8).
    const QPoint offset = target->pos();
    if (auto* mouse = dynamic_cast<QMouseEvent*>(event)) {
        QMouseEvent moved(mouse->type(), mouse->position() - offset, mouse->scenePosition(), mouse->globalPosition(),
                          mouse->button(), mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
        QCoreApplication::sendEvent(target, &moved);
        // The copy's acceptance is passed back, so the row's caller sees whether the button took
        // the press.
        event->setAccepted(moved.isAccepted());
        return true;
    }
    if (auto* help = dynamic_cast<QHelpEvent*>(event)) {
        QHelpEvent moved(help->type(), help->pos() - offset, help->globalPos());
        QCoreApplication::sendEvent(target, &moved);
        return true;
    }
    return false;
}

bool LHRowButtons::rowEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove:
    case QEvent::HoverEnter:
        if (!m_made)
            makeWidgets();
        // Returns false so the row still handles the movement itself.
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // Pointer events normally reach the widgets themselves; these arrive only when a press
        // came before any movement told the row the pointer was there.
        m_pressTarget = nullptr;
        if (m_made)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        LHButton* target = madeWidgetAt(mouse->position().toPoint());
        if (!target)
            return false;
        // Remembered so the release reaches the same button even if the pointer has left it; the
        // QPointer becomes null if the widget is deleted.
        m_pressTarget = target;
        return forward(event, target);
    }
    case QEvent::MouseButtonRelease:
        if (QWidget* target = m_pressTarget) {
            m_pressTarget = nullptr;
            return forward(event, target);
        }
        return false;
    case QEvent::ToolTip: {
        // Once made, the widgets receive their tooltip requests themselves.
        if (m_made)
            return false;
        LHButton* target = madeWidgetAt(static_cast<QHelpEvent*>(event)->pos());
        return target && forward(event, target);
    }
    default:
        return false;
    }
}
