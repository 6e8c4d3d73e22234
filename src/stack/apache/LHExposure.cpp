#include "stack/apache/LHExposure.h"

#include "foundation/LHPaths.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHApacheText.h"
#include "stack/apache/LHCloseScan.h"
#include "stack/apache/LHLogicalLines.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

QStringView withoutReturn(QStringView s)
{
    if (s.endsWith(QLatin1Char('\r')))
        s.chop(1);
    return s;
}

qsizetype firstBlank(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (LHIsCloseBlank(s[i]))
            return i;
    }
    return -1;
}

// The integer value of a port text read the usual way (leading blanks, sign, digits; else 0).
int portValue(QStringView s)
{
    s = LHTrimWhite(s);
    bool negative = false;
    if (!s.isEmpty() && (s.front() == QLatin1Char('-') || s.front() == QLatin1Char('+'))) {
        negative = s.front() == QLatin1Char('-');
        s = s.mid(1);
    }
    long long value = 0;
    for (const QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = std::min<long long>(value * 10 + (c.unicode() - '0'), INT_MAX);
    }
    return negative ? -static_cast<int>(value) : static_cast<int>(value);
}

}  // namespace

namespace {

// LHListenOf on the parts of a logical line.
template <class Lines>
std::optional<LHListenLine> listenOf(qsizetype first, qsizetype last, QStringView text, const Lines& physicalLines)
{
    const QStringView s = withoutReturn(text);
    // Cheap refusal first: most lines are no Listen directive.
    qsizetype n = 0;
    while (n < s.size() && LHIsWhite(s[n]))
        ++n;
    if (!LHStartsWithAsciiCaseless(s.mid(n), QLatin1String("listen")))
        return std::nullopt;
    const QStringView t = LHTrimWhite(s);
    if (t.size() > 6 && !LHIsCloseBlank(t[6]))
        return std::nullopt;
    const QStringView a = LHTrimWhite(t.mid(6));
    if (a.isEmpty())
        return std::nullopt;

    LHListenLine listen;
    listen.indent = s.left(n).toString();
    const qsizetype blank = firstBlank(a);
    listen.first = (blank < 0 ? a : a.left(blank)).toString();
    listen.suffix = blank < 0 ? QString() : a.mid(blank).toString();
    listen.atEnd = last > first && last == physicalLines.size() - 1 && QStringView(physicalLines[last]).isEmpty();
    const qsizetype endLine = listen.atEnd ? last - 1 : last;
    listen.crlf = QStringView(physicalLines[endLine]).endsWith(u'\r');
    return listen;
}

}  // namespace

std::optional<LHListenLine> LHListenOf(const LHLogicalLine& line, const QStringList& physicalLines)
{
    return listenOf(line.first, line.last, line.text, physicalLines);
}

QStringList LHExposure::configurationFiles()
{
    return {LHPaths::root(QStringLiteral("etc/httpd.conf")), LHPaths::root(QStringLiteral("etc/extra/httpd-ssl.conf")),
            LHPaths::root(QStringLiteral("etc/extra/httpd-vhosts.conf"))};
}

std::optional<QList<QPair<QString, QString>>> LHExposure::readConfigurations(QString* unreadable, bool* notOpened)
{
    if (unreadable)
        *unreadable = QString();
    if (notOpened)
        *notOpened = false;
    QList<QPair<QString, QString>> texts;
    for (const QString& path : configurationFiles()) {
        if (!QFileInfo::exists(path))
            continue;
        QFile file(path);
        bool opened = file.open(QIODevice::ReadOnly);
        std::optional<QString> text;
        if (opened) {
            const QByteArray bytes = file.readAll();
            opened = file.error() == QFileDevice::NoError;
            if (opened)
                text = LHDecodeUtf8(bytes);
        }
        if (!text || cannotRead(*text)) {
            if (unreadable)
                *unreadable = path;
            if (notOpened)
                *notOpened = !opened;
            return std::nullopt;
        }
        texts.append({path, *text});
    }
    return texts;
}

QString LHExposure::unreadableConfigurationFile()
{
    QString path;
    if (readConfigurations(&path, nullptr))
        return {};
    return QFileInfo(path).fileName();
}

QList<QPair<QString, QString>> LHExposure::listenLinesIn(const QString& text)
{
    QList<QPair<QString, QString>> result;
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    LHForEachLogicalLine(lines, [&](qsizetype first, qsizetype last, QStringView logical) {
        const std::optional<LHListenLine> listen = listenOf(first, last, logical, lines);
        if (!listen)
            return;
        const qsizetype colon = listen->first.lastIndexOf(u':');
        if (colon < 0)
            result.append({QString(""), listen->first});
        else
            result.append({listen->first.left(colon), listen->first.mid(colon + 1)});
    });
    return result;
}

QList<int> LHExposure::listenedPorts()
{
    QList<int> ports;
    for (const QString& path : configurationFiles()) {
        const std::optional<QString> text = LHReadUtf8File(path);
        if (!text)
            continue;
        for (const auto& [address, portText] : listenLinesIn(*text)) {
            const int port = portValue(portText);
            if (port > 0 && !ports.contains(port))
                ports.append(port);
        }
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

int LHExposure::currentScope()
{
    return currentScope(nullptr);
}

int LHExposure::currentScope(QString* unreadableFile)
{
    if (unreadableFile)
        *unreadableFile = QString();
    QString path;
    const std::optional<QList<QPair<QString, QString>>> read = readConfigurations(&path, nullptr);
    if (!read) {
        if (unreadableFile)
            *unreadableFile = QFileInfo(path).fileName();
        return Unreadable;
    }
    QStringList texts;
    for (const auto& pair : *read)
        texts.append(pair.second);
    return scopeOfConfigurations(texts);
}

bool LHExposure::hasStrayControl(const QString& text)
{
    return LHCloseHasStrayControl(text);
}

bool LHExposure::hasOpaqueDirective(const QString& text)
{
    bool opaque = false;
    LHForEachLogicalLine(QStringView(text).split(u'\n'), [&](qsizetype, qsizetype, QStringView logical) {
        if (opaque)
            return;
        const QStringView line = withoutReturn(LHTrimWhite(logical));
        if (line.isEmpty() || line.startsWith(u'#'))
            return;
        const qsizetype blank = firstBlank(line);
        const QStringView word = blank < 0 ? line : line.left(blank);
        opaque = line.contains(QLatin1String("${"))
                 || (word.size() == 3 && LHStartsWithAsciiCaseless(word, QLatin1String("use")));
    });
    return opaque;
}

bool LHExposure::cannotRead(const QString& text)
{
    return hasStrayControl(text) || hasOpaqueDirective(text);
}

int LHExposure::scopeOfConfigurations(const QStringList& texts)
{
    int loopback = 0;
    int bare = 0;
    for (const QString& text : texts) {
        if (cannotRead(text))
            return Unreadable;
        for (const auto& [address, port] : listenLinesIn(text)) {
            if (address.isEmpty())
                ++bare;
            else if (address == kLoopback || address == QLatin1String("localhost"))
                ++loopback;
            else
                return Mixed;
        }
    }
    if (loopback == 0 && bare == 0)
        return Mixed;
    if (bare == 0)
        return ThisMac;
    if (loopback == 0)
        return Network;
    return Mixed;
}

QString LHExposure::listenDirectiveForPort(int port, int scope)
{
    if (scope == Network)
        return LHFormat(QStringLiteral("Listen %ld"), {port});
    return LHFormat(QStringLiteral("Listen %@:%ld"), {kLoopback, port});
}

std::optional<QString> LHExposure::rewrite(const QString& text, int toScope)
{
    if ((toScope != ThisMac && toScope != Network) || cannotRead(text))
        return std::nullopt;
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    QString output;
    output.reserve(text.size() + 64);
    bool changed = false;
    bool firstLine = true;
    LHForEachLogicalLine(lines, [&](qsizetype first, qsizetype last, QStringView logical) {
        const std::optional<LHListenLine> listen = listenOf(first, last, logical, lines);
        QString wanted;
        if (listen) {
            const qsizetype colon = listen->first.lastIndexOf(u':');
            const QString port = colon < 0 ? listen->first : listen->first.mid(colon + 1);
            wanted = toScope == ThisMac ? LHFormat(QStringLiteral("%@:%@"), {kLoopback, port}) : port;
        }
        const auto put = [&](QStringView line) {
            if (!firstLine)
                output.append(u'\n');
            output.append(line);
            firstLine = false;
        };
        if (!listen || wanted == listen->first) {
            for (qsizetype i = first; i <= last; ++i)
                put(lines[i]);
            return;
        }
        put(LHFormat(QStringLiteral("%@Listen %@%@%@"),
                      {listen->indent, wanted, listen->suffix, listen->crlf ? QStringLiteral("\r") : QString()}));
        if (listen->atEnd)
            put(QStringView());
        changed = true;
    });
    if (!changed)
        return std::nullopt;
    return output;
}

QString LHExposure::nameForScope(int scope)
{
    static const char* const keys[] = {"exposure.mixed", "exposure.thisMac", "exposure.network",
                                       "exposure.internet", "exposure.unreadable"};
    if (scope < 0 || scope > 4)
        return QString("");
    return LHLocalized(QString::fromLatin1(keys[scope]));
}
