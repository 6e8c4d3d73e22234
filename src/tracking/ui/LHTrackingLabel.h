#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A read-only line of plain text in one font and colour, truncated at its tail when it does not
// fit. Tasks, project names and commit subjects come from outside: they are never read as markup.
class LHTrackingLabel : public QWidget {
public:
    LHTrackingLabel(const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QColor textColor() const { return m_colour; }
    Qt::Alignment alignment() const { return m_alignment; }
    // Logical (leading, trailing) or absolute horizontal alignment; the text is centred vertically.
    void setAlignment(Qt::Alignment alignment);
    // The text as drawn at the current width.
    QString shownText() const;
    // The plain text shown as this label's tooltip (none when empty).
    QString plainToolTip() const { return m_plainToolTip; }
    void setPlainToolTip(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_colour;
    Qt::Alignment m_alignment = Qt::AlignLeading;
    QString m_plainToolTip;
};

// A heading over a list: system font 10 semibold in the muted colour, upper case.
LHTrackingLabel* LHMakeTrackingHeading(const QString& title, QWidget* parent = nullptr);
