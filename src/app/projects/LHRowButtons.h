#pragma once

#include "foundation/ui/LHButton.h"

#include <QPointer>
#include <QRect>
#include <QString>

#include <vector>

class QEvent;
class QPainter;
class QWidget;

// The buttons of one row of a long list. A list of a thousand rows with three to five buttons each
// would make thousands of widgets on every rebuild; instead the row draws its buttons itself, with
// the buttons' own look, and makes them real widgets the first time they are needed: when the
// pointer comes into the row, when a caller asks for one, or at once while an assistive technology
// is active. From then on the widgets are the buttons, and the setters reach them. Main thread only.
class LHRowButtons {
public:
    // A button of this row; kNone for a button the row does not have.
    using Id = int;
    static constexpr Id kNone = -1;

    explicit LHRowButtons(QWidget* row);

    Id add(const QString& title, qint64 style, LHButton::Callback onClick);
    bool has(Id id) const { return id >= 0 && id < static_cast<int>(m_buttons.size()); }

    void setSymbolName(Id id, const QString& name);
    void setShowsMenuArrow(Id id, bool shows);
    void setToolTip(Id id, const QString& text);
    void setAccessibleName(Id id, const QString& name);
    void setEnabled(Id id, bool enabled);
    void setGeometry(Id id, const QRect& geometry);

    // The button's own enabled state (a disabled row also shows it disabled).
    bool isEnabled(Id id) const { return has(id) && m_buttons[id].enabled; }
    QRect geometry(Id id) const { return has(id) ? m_buttons[id].geometry : QRect(); }

    // The button's widget, made with those of all the row's buttons when they are not made yet;
    // null for kNone.
    LHButton* widget(Id id);
    bool widgetsMade() const { return m_made; }
    void makeWidgets();

    // Draws the buttons that are not widgets yet, exactly as their widgets would draw themselves.
    void paint(QPainter& painter) const;
    // For the row's event(): makes the widgets when the pointer comes into the row, and hands a
    // press, its release or a tooltip request that found a drawn button over to its new widget.
    // Answers whether the event was taken.
    bool rowEvent(QEvent* event);

private:
    struct Button {
        LHButton::Face face;
        LHButton::Callback onClick;
        QString toolTip;
        QString accessibleName;
        QRect geometry;
        bool enabled = true;
        LHButton* widget = nullptr;
    };

    LHButton* madeWidgetAt(const QPoint& position);
    bool forward(QEvent* event, QWidget* target);

    QWidget* m_row;
    std::vector<Button> m_buttons;
    bool m_made = false;
    QPointer<QWidget> m_pressTarget;
};
