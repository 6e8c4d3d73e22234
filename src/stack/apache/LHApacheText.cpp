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
    // Apache reads the addresses after the tag's name up to the tag's last ">", as words split at
    // its own white space only; a tag without either has no address.
    const LHConfigWord name = LHReadConfigWord(text);
    const QStringView args = text.mid(name.next);
    const qsizetype close = args.lastIndexOf(u'>');
    if (close < 0)
        return std::nullopt;
    const LHConfigWord first = LHReadConfigWord(args.left(close));
    if (first.isEmpty())
        return std::nullopt;
    const QString address = first.value();

    int depth = 0;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < address.size() && colon < 0; ++i) {
        const QChar c = address[i];
        if (c == u'[')
            ++depth;
        else if (c == u']')
            depth = depth > 0 ? depth - 1 : 0;
        else if (c == u':' && depth == 0)
            colon = i;
    }
    if (colon < 0)
        return std::nullopt;
    const QStringView n = QStringView(address).mid(colon + 1);
    if (n.startsWith(u'-')) {
        // A negative number is no port at all; "-0" is still port 0.
        for (qsizetype i = 1; i < n.size() && n[i] >= u'0' && n[i] <= u'9'; ++i) {
            if (n[i] != u'0')
                return std::nullopt;
        }
        return 0;
    }
    // Apache ignores an address whose port it does not read (such as "*:" before a blank, or a
    // port followed by another character): such a block serves nothing (port 0).
    return LHApachePort(n).value_or(0);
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
