#pragma once

#include "stack/apache/LHLogicalLines.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Small text rules shared by the virtual-host reader and editors.

// The tab and the Unicode space separators (no line breaks: a "\r" is not white space here).
inline bool LHIsWhite(QChar c)
{
    if (c.unicode() < 0x80)
        return c == QLatin1Char(' ') || c == QLatin1Char('\t');
    return c.category() == QChar::Separator_Space;
}

QStringView LHTrimWhite(QStringView text);

// s begins with the word (given in lower case) in ASCII case only: a look-alike letter never matches.
inline bool LHStartsWithAsciiCaseless(QStringView s, QLatin1String lower)
{
    if (s.size() < lower.size())
        return false;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        char16_t c = s[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + (u'a' - u'A'));
        if (c != static_cast<unsigned char>(lower.data()[i]))
            return false;
    }
    return true;
}

// A port Apache accepts: 1 to 65535. Anything else is neither a host's port nor a listened one.
inline bool LHIsPort(long long port)
{
    return port >= 1 && port <= 65535;
}

// The host part of a ServerName value, which may be written "[scheme://]host[:port]": the name
// without its scheme and its port. An IPv6 address keeps its brackets.
QStringView LHServerNameHost(QStringView serverName);

// The text trimmed, then every leading "#" removed with the white space after it.
QStringView LHUncomment(QStringView text);

// The trimmed text begins with "#".
bool LHIsCommentedLine(QStringView text);

// The lines joined with "\n", as the editors write a file back.
QString LHJoinLines(const QList<QStringView>& lines);

// The port of the first address of a <VirtualHost line, read as Apache reads it: the addresses are
// the words after the tag's name up to its last ">", and the port follows the first ":" outside
// square brackets of the first one. std::nullopt when the tag has no address or no such ":", or the
// number is negative; 0 when Apache reads no port there.
std::optional<int> LHPortOfVirtualHostLine(QStringView text);
