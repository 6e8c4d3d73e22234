#include "stack/apache/LHExposure.h"

#include "foundation/LHPaths.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHApacheText.h"
#include "stack/apache/LHCloseScan.h"
#include "stack/apache/LHLogicalLines.h"

#include <QFile>
#include <QHash>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <vector>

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

// The port of a Listen argument's port text when Apache accepts it (decimal, 1 to 65535).
std::optional<int> portNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (!LHIsPort(value))
        return std::nullopt;
    return value;
}

// Whether a line may open or close a section: its first non-blank character is "<". Only such
// lines are classified, which keeps the rewrite of a long file cheap.
bool startsSection(QStringView line)
{
    for (const QChar c : line) {
        if (!LHIsCloseBlank(c))
            return c == QLatin1Char('<');
    }
    return false;
}

// A valid Listen directive met by the rewrite: its port (every listener a rewrite writes has the
// same address), the sections around it (each named by a number of its own) and the characters
// of its lines in the output, with the "\n" that joins them to the line before.
struct Listener {
    int port = 0;
    QList<int> sections;
    qsizetype start = 0;
    qsizetype end = 0;
    bool leading = false;  // the text's first line: no "\n" before it
};

// Whether `outer`, a list of enclosing sections, is read whenever `inner` is.
bool encloses(const QList<int>& outer, const QList<int>& inner)
{
    return outer.size() <= inner.size() && std::equal(outer.cbegin(), outer.cend(), inner.cbegin());
}

// Which listeners repeat another one that is read whenever they are: a port in `given`, one in
// fewer enclosing sections, or an earlier one in the same sections. Every one left out is thereby
// covered by one that stays.
std::vector<bool> repeatedListeners(const std::vector<Listener>& listeners, const QSet<int>& given)
{
    std::vector<bool> repeated(listeners.size(), false);
    std::vector<size_t> order(listeners.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return listeners[a].port < listeners[b].port; });
    for (size_t g = 0; g < order.size();) {
        size_t h = g + 1;
        while (h < order.size() && listeners[order[h]].port == listeners[order[g]].port)
            ++h;
        for (size_t x = g; x < h; ++x) {
            const size_t i = order[x];
            const Listener& l = listeners[i];
            if (given.contains(l.port)) {
                repeated[i] = true;
                continue;
            }
            for (size_t y = g; y < h && !repeated[i]; ++y) {
                const size_t j = order[y];
                const Listener& m = listeners[j];
                if (j != i && encloses(m.sections, l.sections) && (m.sections.size() < l.sections.size() || j < i))
                    repeated[i] = true;
            }
        }
        g = h;
    }
    return repeated;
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
    const QStringView rest = s.mid(n + 6);
    if (!rest.isEmpty() && !LHIsCloseBlank(rest.front()))
        return std::nullopt;
    qsizetype start = n + 6;
    while (start < s.size() && LHIsWhite(s[start]))
        ++start;
    const QStringView a = LHTrimWhite(s.mid(start));
    if (a.isEmpty())
        return std::nullopt;

    LHListenLine listen;
    listen.indent = s.left(n).toString();
    const qsizetype blank = firstBlank(a);
    const QStringView argument = blank < 0 ? a : a.left(blank);
    listen.first = argument.toString();
    // Everything after the argument stays as written, trailing blanks included: after a
    // backslash they are what keeps the line from continuing onto the next one.
    listen.suffix = s.mid(start + argument.size()).toString();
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
                text = LHDecodeUtf8KeepingMark(bytes);  // the mark goes back with the rewritten text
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
        const std::optional<QString> text = LHReadUtf8FileKeepingMark(path);
        if (!text)
            continue;
        for (const auto& [address, portText] : listenLinesIn(*text)) {
            const int port = portValue(portText);
            if (LHIsPort(port) && !ports.contains(port))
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
    return rewrite(text, toScope, {}, nullptr);
}

std::optional<QString> LHExposure::rewrite(const QString& text, int toScope, const QSet<int>& given,
                                           QSet<int>* opened)
{
    if ((toScope != ThisMac && toScope != Network) || cannotRead(text))
        return std::nullopt;
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    QString output;
    output.reserve(text.size() + 64);
    bool changed = false;
    bool firstLine = true;
    // The conditional sections around the current line, each named by a number of its own, and
    // each listener with the sections around it and its place in the output.
    QList<int> sections;
    int sectionCount = 0;
    std::vector<Listener> listeners;
    LHForEachLogicalLine(lines, [&](qsizetype first, qsizetype last, QStringView logical) {
        const auto put = [&](QStringView line) {
            if (!firstLine)
                output.append(u'\n');
            output.append(line);
            firstLine = false;
        };
        const auto keep = [&] {
            for (qsizetype i = first; i <= last; ++i)
                put(lines[i]);
        };
        const std::optional<LHListenLine> listen = listenOf(first, last, logical, lines);
        if (!listen) {
            if (startsSection(logical)) {
                const int kind = LHLogicalLineKind(logical);
                if (kind == LHLogicalLine::IfOpen)
                    sections.append(++sectionCount);
                else if (kind == LHLogicalLine::IfClose && !sections.isEmpty())
                    sections.removeLast();
            }
            keep();
            return;
        }
        const qsizetype colon = listen->first.lastIndexOf(u':');
        const QString port = colon < 0 ? listen->first : listen->first.mid(colon + 1);
        const std::optional<int> number = portNumber(port);
        if (!number) {
            keep();  // Apache refuses this port: the line is not the rewrite's to change
            return;
        }
        Listener listener;
        listener.port = *number;
        listener.sections = sections;
        listener.start = output.size();
        listener.leading = firstLine;
        const QString wanted = toScope == ThisMac ? LHFormat(QStringLiteral("%@:%@"), {kLoopback, port}) : port;
        if (wanted == listen->first) {
            keep();
            listener.end = output.size();
        } else {
            put(LHFormat(QStringLiteral("%@Listen %@%@%@"),
                          {listen->indent, wanted, listen->suffix, listen->crlf ? QStringLiteral("\r") : QString()}));
            listener.end = output.size();
            if (listen->atEnd)
                put(QStringView());
            changed = true;
        }
        listeners.push_back(std::move(listener));
    });

    const std::vector<bool> repeated = repeatedListeners(listeners, given);
    if (opened) {
        for (size_t i = 0; i < listeners.size(); ++i) {
            if (!repeated[i] && listeners[i].sections.isEmpty())
                opened->insert(listeners[i].port);
        }
    }
    if (std::find(repeated.cbegin(), repeated.cend(), true) != repeated.cend()) {
        // Apache refuses a second listener on the same address and port: the repeats go.
        QString kept;
        kept.reserve(output.size());
        qsizetype from = 0;
        for (size_t i = 0; i < listeners.size(); ++i) {
            if (!repeated[i])
                continue;
            qsizetype end = listeners[i].end;
            // Lines are joined by the "\n" before each one; the first line takes the one after it.
            if (listeners[i].leading && end < output.size())
                ++end;
            kept.append(QStringView(output).mid(from, listeners[i].start - from));
            from = end;
        }
        kept.append(QStringView(output).mid(from));
        return kept;
    }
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
