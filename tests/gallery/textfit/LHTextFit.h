#pragma once

#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

class QWidget;

// One text that does not fit where it is drawn.
struct LHTextFitFinding {
    QString widget;  // the drawing widget: its class, object name and place in the window
    QString text;    // the text as drawn
    QString reason;
    QRectF textRect;  // in window coordinates
    QRectF room;      // the room it had, in window coordinates

    QString describe() const;
};

// Finds text a reader would not see whole in a shown window by painting it into a recorder. Every
// line is measured with the fonts it was drawn in, stand-in fonts for other scripts included
// (margins, icons and word wrap are the widget's own), and must lie inside its widget and every
// ancestor up to the window, across and up and down; a label or button whose text is not drawn at
// all was left out; text elided by a widget must not cut a text of the program's own string table,
// whose texts are fixed and must fit whole; letters of a joining script (Arabic, Urdu) must not be
// drawn letter-spaced, nor a word of them set in more than one font (its joins break where the font
// changes); the paragraphs of labels and buttons run in the interface's direction, whatever script
// they begin with; the program's buttons centre their titles. Scrolling views and editable
// fields are left alone: cutting their text off is what they are for.
class LHTextFit {
public:
    // `ownTexts`: the texts of the interface language's string table (formats included).
    explicit LHTextFit(const QStringList& ownTexts);

    QList<LHTextFitFinding> check(QWidget* window) const;

    // The texts of the current interface language's string table.
    static QStringList interfaceTexts();

    // How findings name a widget: its class, object name and place in the window.
    static QString describeWidget(const QWidget* widget, const QWidget* window);

private:
    // `shown` is a text with an ellipsis; `full` what it was cut from, null when only the drawing
    // is known.
    bool cutsOwnText(const QString& shown, const QString& full) const;

    QSet<QString> m_all;
    QStringList m_fixed;     // texts without a placeholder
    QStringList m_leadings;  // the fixed words before the first placeholder of each format
};
