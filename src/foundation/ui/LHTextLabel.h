#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A read-only line of plain text in one font and colour, truncated at its tail when it does not fit.
// Text from outside (tasks, project names, commit subjects) is never read as markup.
class LHTextLabel : public QWidget {
public:
    explicit LHTextLabel(const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QColor textColor() const { return m_colour; }
    void setTextColor(const QColor& colour);
    Qt::Alignment alignment() const { return m_alignment; }
    // Horizontal alignment, logical (leading, trailing) or absolute; the text is centred vertically.
    void setAlignment(Qt::Alignment alignment);
    // When set, the text keeps its own writing direction (Latin text in a right-to-left interface
    // reads left to right); only its place in the label follows the interface.
    void setKeepsOwnTextDirection(bool keeps);
    bool keepsOwnTextDirection() const { return m_keepsOwnTextDirection; }
    // The text as drawn at the current width.
    QString shownText() const;
    // The plain text shown as this label's tooltip (none when empty).
    QString plainToolTip() const { return m_plainToolTip; }
    void setPlainToolTip(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    QColor m_colour;
    Qt::Alignment m_alignment = Qt::AlignLeading;
    bool m_keepsOwnTextDirection = false;
    QString m_plainToolTip;
};
