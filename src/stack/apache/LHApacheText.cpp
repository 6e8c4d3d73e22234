#include "stack/apache/LHApacheText.h"

#include "foundation/LHApachePort.h"

#include <algorithm>

QStringView LHTrimWhite(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && LHIsWhite(text[begin]))
        ++begin;
    while (end > begin && LHIsWhite(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QStringView LHUncomment(QStringView text)
{
    QStringView s = LHTrimWhite(text);
    while (s.startsWith(u'#'))
        s = LHTrimWhite(s.mid(1));
    return s;
}

bool LHIsCommentedLine(QStringView text)
{
    return LHTrimWhite(text).startsWith(u'#');
}

std::optional<int> LHPortOfVirtualHostLine(QStringView text)
{
    int depth = 0;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < text.size() && colon < 0; ++i) {
        const QChar c = text[i];
        if (c == u'[')
            ++depth;
        else if (c == u']')
            depth = depth > 0 ? depth - 1 : 0;
        else if (c == u':' && depth == 0)
            colon = i;
    }
    if (colon < 0)
        return std::nullopt;
    const qsizetype close = text.indexOf(u'>', colon + 1);
    if (close < 0)
        return std::nullopt;

    const QStringView n = text.mid(colon + 1, close - colon - 1);
    qsizetype i = 0;
    while (i < n.size() && n[i].isSpace())
        ++i;
    if (i < n.size() && n[i] == u'-') {
        // A negative number is no port at all; "-0" is still port 0.
        for (++i; i < n.size() && n[i] >= u'0' && n[i] <= u'9'; ++i) {
            if (n[i] != u'0')
                return std::nullopt;
        }
        return 0;
    }
    // The first address's port ends at a blank or at the quote that closes a quoted address. Apache
    // ignores an address whose port it does not read: such a block serves nothing (port 0).
    qsizetype end = i;
    while (end < n.size() && !n[end].isSpace() && n[end] != u'"' && n[end] != u'\'')
        ++end;
    return LHApachePort(n.mid(i, end - i)).value_or(0);
}

QStringView LHServerNameHost(QStringView name)
{
    const qsizetype scheme = name.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        name = name.mid(scheme + 3);
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon < 0)
        return name;
    const QStringView host = name.left(colon);
    const QStringView port = name.mid(colon + 1);
    const bool digits = std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    // A colon inside an unbracketed IPv6 address is no port separator.
    if (!digits || (host.contains(u':') && !host.endsWith(u']')))
        return name;
    return host;
}

QStringView LHDirectiveValue(QStringView text, QLatin1String lowerDirective)
{
    return LHDirectiveValueOfUncommented(LHUncomment(text), lowerDirective);
}

QStringView LHDirectiveValueOfUncommented(QStringView u, QLatin1String lowerDirective)
{
    if (!LHStartsWithLower(u, lowerDirective))
        return {};
    QStringView value = LHTrimWhite(u.mid(lowerDirective.size()));
    if (value.size() > 1 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

QString LHJoinLines(const QList<QStringView>& lines)
{
    qsizetype size = lines.isEmpty() ? 0 : lines.size() - 1;
    for (const QStringView line : lines)
        size += line.size();
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text.append(u'\n');
        text.append(lines[i]);
    }
    return text;
}
