#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

// One Apache directive as Apache reads it: physical lines joined where the text ends in a backslash.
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

// Apache's white space (C isspace): the space, the tab, the line feed, the vertical tab, the form
// feed and the carriage return. It alone separates the words of a directive.
inline bool LHIsApacheSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

// One word of a directive as Apache reads it: after white space, a text in double or single quotes
// (to the closing quote, or to the end when there is none), in which a backslash before the quote or
// before a backslash stands for that character; or else the characters up to the next white space,
// in which a doubled backslash stands for one.
struct LHConfigWord {
    qsizetype start = 0;  // where the word begins as written (its opening quote)
    qsizetype end = 0;    // just after the word as written (after its closing quote)
    qsizetype next = 0;   // where the next word begins: `end` with the white space after it skipped
    QChar quote;          // the opening quote, or null
    bool closed = false;  // a quoted word found its closing quote
    QStringView inner;    // the characters inside the quotes as written, backslashes unresolved

    bool isEmpty() const { return start == end; }  // no word was left in the text
    QString value() const;                         // the word as Apache takes it
};

LHConfigWord LHReadConfigWord(QStringView text, qsizetype from = 0);

// A logical line's text as far as Apache reads its words. Apache removes its white space at both
// ends of every line before it reads the words, so an unclosed quote takes the rest of the line up
// to its last other character (never the blanks or the "\r" at its end). The word reader skips the
// white space at the start itself: only the end is cut, and positions in the view stay those of
// `text`.
QStringView LHApacheLineWords(QStringView text);

// The directive name a line's text begins with, as Apache takes it: its first word without quotes,
// and without one ">" at its end unless it begins "</" (so "<VirtualHost>" and "Listen>" name
// "<VirtualHost" and "Listen"). A name with a backslash in it is given as written: it never equals
// one Apache knows.
QStringView LHDirectiveName(const LHConfigWord& first);
inline QStringView LHDirectiveName(QStringView text)
{
    return LHDirectiveName(LHReadConfigWord(text));
}

// Whether `head` followed by `line`, without one final "\r", ends in a backslash: Apache then joins
// the next physical line to it.
inline bool LHJoinedEndsInBackslash(QStringView head, QStringView line)
{
    const auto fromEnd = [&](qsizetype k) -> QChar {
        if (k <= line.size())
            return line[line.size() - k];
        k -= line.size();
        return k <= head.size() ? head[head.size() - k] : QChar();
    };
    const QChar last = fromEnd(1);
    return (last == u'\r' ? fromEnd(2) : last) == u'\\';
}

// Calls fn(first, last, text) for each logical line of `lines` (anything indexable whose elements
// convert to QStringView). Apache joins a physical line to the next one while the text joined so
// far, without one final "\r", ends in a backslash, which goes with that "\r"; so a line ending in
// two backslashes also takes the empty line after it. The last line never continues. Text of a
// single physical line views that line; a joined text views a buffer that is valid only during the
// call.
template <class Lines, class Fn>
void LHForEachLogicalLine(const Lines& lines, Fn&& fn)
{
    const qsizetype count = lines.size();
    QString joined;
    for (qsizetype i = 0; i < count; ++i) {
        QStringView line(lines[i]);
        if (i + 1 >= count || !LHJoinedEndsInBackslash(QStringView(), line)) {
            fn(i, i, line);
            continue;
        }
        const qsizetype first = i;
        joined.clear();
        for (;;) {
            joined.append(line);
            if (joined.endsWith(u'\r'))
                joined.chop(1);
            joined.chop(1);  // the backslash
            ++i;
            line = QStringView(lines[i]);
            if (i + 1 >= count || !LHJoinedEndsInBackslash(joined, line))
                break;
        }
        joined.append(line);
        fn(first, i, QStringView(joined));
    }
}
