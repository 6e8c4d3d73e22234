#include "stack/apache/LHLogicalLines.h"

#include <algorithm>

namespace {

QStringView trimBlanks(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && LHIsCloseBlank(s[begin]))
        ++begin;
    while (end > begin && LHIsCloseBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

// The characters before the first space or tab (all of s when there is none).
QStringView firstWord(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (LHIsCloseBlank(s[i]))
            return s.left(i);
    }
    return s;
}

}  // namespace

// Every comparison is made as if on the lower-cased text, without building it: the words looked
// for are ASCII, so a character matches when its lower-case form is that ASCII character.
int LHLogicalLineKind(QStringView text)
{
    const QStringView t = LHCloseTrimView(text);
    if (t.isEmpty() || t.startsWith(u'#'))
        return LHLogicalLine::BlankOrComment;
    // Listen or a VirtualHost tag behind leading characters that lower-case outside ASCII.
    if (LHLowersOutsideAscii(t[0])) {
        qsizetype i = 0;
        while (i < t.size() && LHLowersOutsideAscii(t[i]))
            ++i;
        const QStringView r = t.mid(i);
        if (LHEqualsLower(firstWord(r), QLatin1String("listen"))
            || LHStartsWithLower(r, QLatin1String("<virtualhost"))
            || LHStartsWithLower(r, QLatin1String("</virtualhost")))
            return LHLogicalLine::Hidden;
    }
    // The name as Apache takes it: quoted or not, and an opening tag without its ">".
    const QStringView name = LHDirectiveName(t);
    if (LHEqualsLower(name, QLatin1String("listen")))
        return LHLogicalLine::Listen;
    if (LHEqualsLower(name, QLatin1String("</virtualhost>")))
        return LHLogicalLine::VirtualHostClose;
    if (LHEqualsLower(name, QLatin1String("<virtualhost")))
        return LHLogicalLine::VirtualHostOpen;
    if (LHStartsWithLower(name, QLatin1String("</if")))
        return LHLogicalLine::IfClose;
    if (LHStartsWithLower(name, QLatin1String("<if")))
        return LHLogicalLine::IfOpen;
    return LHLogicalLine::Other;
}

LHConfigWord LHReadConfigWord(QStringView text, qsizetype from)
{
    LHConfigWord word;
    qsizetype i = std::max<qsizetype>(from, 0);
    while (i < text.size() && LHIsApacheSpace(text[i]))
        ++i;
    word.start = i;
    if (i < text.size() && (text[i] == u'"' || text[i] == u'\'')) {
        word.quote = text[i];
        qsizetype j = i + 1;
        while (j < text.size() && text[j] != word.quote) {
            const bool escape = text[j] == u'\\' && j + 1 < text.size()
                                && (text[j + 1] == word.quote || text[j + 1] == u'\\');
            j += escape ? 2 : 1;
        }
        word.inner = text.mid(i + 1, j - i - 1);
        word.closed = j < text.size();
        word.end = word.closed ? j + 1 : j;
    } else {
        qsizetype j = i;
        while (j < text.size() && !LHIsApacheSpace(text[j]))
            ++j;
        word.inner = text.mid(i, j - i);
        word.end = j;
    }
    word.next = word.end;
    while (word.next < text.size() && LHIsApacheSpace(text[word.next]))
        ++word.next;
    return word;
}

QStringView LHApacheLineWords(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && LHIsApacheSpace(text[end - 1]))
        --end;
    return text.left(end);
}

QString LHConfigWord::value() const
{
    QString v;
    v.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] == u'\\' && i + 1 < inner.size()
            && (inner[i + 1] == u'\\' || (!quote.isNull() && inner[i + 1] == quote)))
            ++i;
        v.append(inner[i]);
    }
    return v;
}

QStringView LHDirectiveName(const LHConfigWord& first)
{
    QStringView name = first.inner;
    if ((name.size() < 2 || name[1] != u'/') && name.endsWith(u'>'))
        name.chop(1);
    return name;
}

QList<LHLogicalLine> LHLogicalLines(const QStringList& physicalLines)
{
    QList<LHLogicalLine> result;
    result.reserve(physicalLines.size());
    LHForEachLogicalLine(physicalLines, [&](qsizetype first, qsizetype last, QStringView text) {
        LHLogicalLine line;
        // A single physical line shares the caller's string instead of copying it.
        line.text = first == last ? physicalLines[first] : text.toString();
        line.first = first;
        line.last = last;
        line.kind = LHLogicalLineKind(text);
        result.append(std::move(line));
    });
    return result;
}

QStringView LHCloseTrimView(QStringView s)
{
    s = trimBlanks(s);
    while (s.endsWith(u'\r')) {
        s.chop(1);
        s = trimBlanks(s);
    }
    return s;
}

QString LHCloseTrim(const QString& text)
{
    return LHCloseTrimView(text).toString();
}

const QSet<QChar>& LHCloseBlanks()
{
    static const QSet<QChar> blanks{QLatin1Char(' '), QLatin1Char('\t')};  // thread-safe static init
    return blanks;
}
