#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

// One Apache directive as Apache reads it: physical lines joined where a line ends in a backslash.
struct LHLogicalLine {
    enum Kind : int {
        Other = 0,          // a directive or section tag not listed below
        BlankOrComment = 1,
        Listen = 2,
        VirtualHostOpen = 3,
        VirtualHostClose = 4,
        IfOpen = 5,          // <IfDefine, <IfModule, <If, <IfVersion ...
        IfClose = 6,
        Hidden = 7,          // Listen or a VirtualHost tag behind leading non-ASCII characters
    };

    QString text;         // joined text; a trailing "\r" of the last physical line stays
    qsizetype first = 0;  // index of the first physical line
    qsizetype last = 0;   // index of the last physical line
    int kind = Other;

    bool operator==(const LHLogicalLine&) const = default;
};

// Joins physical lines (the file's text split at every "\n") into classified logical lines.
QList<LHLogicalLine> LHLogicalLines(const QStringList& physicalLines);

// The kind of a logical line's text.
int LHLogicalLineKind(QStringView text);

// Spaces and tabs removed at both ends, then every trailing "\r" with the blanks before it.
QString LHCloseTrim(const QString& text);
QStringView LHCloseTrimView(QStringView text);

// The blanks of the configuration readers: exactly the space and the horizontal tab.
const QSet<QChar>& LHCloseBlanks();

// True for the space and the tab (the members of LHCloseBlanks, without a set lookup).
inline bool LHIsCloseBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Whether c, lower-cased, is the ASCII letter or sign `lower`. Only two characters outside ASCII
// lower-case to ASCII: the Kelvin sign (to "k") and the capital I with dot above (to "i" and a
// combining dot, which never matches a whole ASCII word).
inline bool LHLowerMatches(QChar c, char16_t lower)
{
    char16_t u = c.unicode();
    if (u < 0x80) {
        if (u >= 'A' && u <= 'Z')
            u = static_cast<char16_t>(u + ('a' - 'A'));
        return u == lower;
    }
    return u == 0x212A && lower == u'k';
}

// Whether the first UTF-16 unit of c lower-cased is 0x80 or above.
inline bool LHLowersOutsideAscii(QChar c)
{
    const char16_t u = c.unicode();
    return u >= 0x80 && u != 0x212A && u != 0x0130;
}

// The text's lower-cased form begins with `lowerPrefix` (given in lower case).
inline bool LHStartsWithLower(QStringView s, QLatin1String lowerPrefix)
{
    if (s.size() < lowerPrefix.size())
        return false;
    for (qsizetype i = 0; i < lowerPrefix.size(); ++i) {
        if (!LHLowerMatches(s[i], static_cast<unsigned char>(lowerPrefix.data()[i])))
            return false;
    }
    return true;
}

inline bool LHEqualsLower(QStringView s, QLatin1String lower)
{
    return s.size() == lower.size() && LHStartsWithLower(s, lower);
}

// Calls fn(first, last, text) for each logical line of `lines` (anything indexable whose elements
// convert to QStringView). Text of a single physical line views that line; a joined text views a
// buffer that is valid only during the call.
template <class Lines, class Fn>
void LHForEachLogicalLine(const Lines& lines, Fn&& fn)
{
    const qsizetype count = lines.size();
    QString joined;
    for (qsizetype i = 0; i < count; ++i) {
        QStringView line(lines[i]);
        QStringView s = line.endsWith(u'\r') ? line.chopped(1) : line;
        if (i + 1 >= count || !s.endsWith(u'\\')) {
            fn(i, i, line);
            continue;
        }
        const qsizetype first = i;
        joined.clear();
        for (;;) {
            joined.append(s.chopped(1));
            ++i;
            line = QStringView(lines[i]);
            s = line.endsWith(u'\r') ? line.chopped(1) : line;
            if (i + 1 >= count || !s.endsWith(u'\\'))
                break;
        }
        joined.append(line);
        fn(first, i, QStringView(joined));
    }
}
