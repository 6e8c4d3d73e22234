#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

// The program's own push button, drawn in the theme's colours in one of four styles (0 primary,
// 1 secondary, 2 danger, 3 plain), with an optional symbol before the title and an optional menu
// chevron at the trailing edge. It reacts to hover and press and calls its click callback when a
// press is released inside it while it is enabled. Enabled is the widget's own enabled state.
class LHButton : public QWidget {
public:
    using Callback = std::function<void(LHButton*)>;

    enum Style : qint64 { Primary = 0, Secondary = 1, Danger = 2, Plain = 3 };

    static constexpr qreal kHeight = 28;
    static constexpr qreal kDefaultWidth = 100;
    static constexpr qreal kDisabledOpacity = 0.35;

    explicit LHButton(QWidget* parent = nullptr);

    // A new enabled button of 100 by 28 with the title, style and callback set in that order.
    static LHButton* buttonWithTitle(const QString& title, qint64 style, Callback onClick,
                                     QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString symbolName() const { return m_symbolName; }
    void setSymbolName(const QString& name);
    qint64 buttonStyle() const { return m_style; }
    void setButtonStyle(qint64 style);
    bool showsMenuArrow() const { return m_showsMenuArrow; }
    void setShowsMenuArrow(bool shows);
    const Callback& onClick() const { return m_onClick; }
    void setOnClick(Callback onClick) { m_onClick = std::move(onClick); }

    // Plain setters: they do not redraw by themselves.
    bool hovered() const { return m_hovered; }
    void setHovered(bool hovered) { m_hovered = hovered; }
    bool pressed() const { return m_pressed; }
    void setPressed(bool pressed) { m_pressed = pressed; }

    qreal arrowSlot() const { return m_showsMenuArrow ? 12 : 0; }
    // The chevron's 8 by 8 box, 14 points in from the trailing edge; empty without a menu arrow.
    QRectF menuArrowRect() const;
    // The width the content needs, rounded up.
    qreal fittingWidth() const;

    // Where the symbol and title go for the current size, title, symbol and layout direction.
    struct ContentLayout {
        bool hasSymbol = false;
        QRectF symbolRect;
        QRectF titleRect;
        QFont font;
        QString shownTitle;  // the title, truncated at its tail when even the smallest font is too wide
        qreal centre = 0;    // horizontal centre of the content
    };
    ContentLayout contentLayout() const;

    // What a button shows, apart from any widget: a view may draw buttons of its own with the very
    // look of this one, making real ones only when they are needed.
    struct Face {
        QString title;
        QString symbolName;
        qint64 style = Primary;
        bool showsMenuArrow = false;
    };
    Face face() const { return {m_title, m_symbolName, m_style, m_showsMenuArrow}; }
    static QRectF menuArrowRect(const Face& face, const QSizeF& size);
    static ContentLayout contentLayout(const Face& face, const QSizeF& size);
    // Draws a button of `size` at the painter's origin, as its widget draws itself.
    static void paint(QPainter& painter, const Face& face, const QSizeF& size, bool enabled, bool hovered,
                      bool pressed);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_title;
    QString m_symbolName;
    qint64 m_style = Primary;
    bool m_showsMenuArrow = false;
    bool m_hovered = false;
    bool m_pressed = false;
    Callback m_onClick;
};
