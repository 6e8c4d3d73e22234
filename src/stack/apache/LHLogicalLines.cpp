#include "stack/apache/LHLogicalLines.h"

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
    const QStringView w = firstWord(t);

    if (!w.isEmpty() && LHLowersOutsideAscii(w[0])) {
        qsizetype i = 0;
        while (i < t.size() && LHLowersOutsideAscii(t[i]))
            ++i;
        const QStringView r = t.mid(i);
        if (LHEqualsLower(firstWord(r), QLatin1String("listen"))
            || LHStartsWithLower(r, QLatin1String("<virtualhost"))
            || LHStartsWithLower(r, QLatin1String("</virtualhost")))
            return LHLogicalLine::Hidden;
    }
    if (LHEqualsLower(w, QLatin1String("listen")))
        return LHLogicalLine::Listen;
    if (LHStartsWithLower(t, QLatin1String("</virtualhost")))
        return LHLogicalLine::VirtualHostClose;
    if (LHStartsWithLower(t, QLatin1String("<virtualhost"))) {
        if (t.size() == 12)
            return LHLogicalLine::VirtualHostOpen;
        const QChar c = t[12];
        if (c == u' ' || c == u'\t' || c == u'>')
            return LHLogicalLine::VirtualHostOpen;
    }
    if (LHStartsWithLower(t, QLatin1String("</if")))
        return LHLogicalLine::IfClose;
    if (LHStartsWithLower(t, QLatin1String("<if")))
        return LHLogicalLine::IfOpen;
    return LHLogicalLine::Other;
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
