#include "stack/apache/LHExposure.h"

#include "foundation/LHApachePort.h"
#include "foundation/LHPaths.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHApacheText.h"
#include "stack/apache/LHCloseScan.h"
#include "stack/apache/LHLogicalLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#include <fnmatch.h>

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

QStringView withoutReturn(QStringView s)
{
    if (s.endsWith(QLatin1Char('\r')))
        s.chop(1);
    return s;
}

// The address and the port text of a Listen argument, split at its last ":"; no ":" gives an empty
// address and the whole value as the port text.
QPair<QString, QString> addressAndPort(const QString& value)
{
    const qsizetype colon = value.lastIndexOf(u':');
    if (colon < 0)
        return {QString(""), value};
    return {value.left(colon), value.mid(colon + 1)};
}

bool isWord(QStringView word, QLatin1String lower)
{
    return word.size() == lower.size() && LHStartsWithAsciiCaseless(word, lower);
}

// Whether a line may open or close a section: its first non-blank character is "<", or a quote
// (Apache reads a quoted name too). Only such lines are classified, which keeps the rewrite of a
// long file cheap.
bool startsSection(QStringView line)
{
    for (const QChar c : line) {
        if (!LHIsCloseBlank(c))
            return c == QLatin1Char('<') || c == QLatin1Char('"') || c == QLatin1Char('\'');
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

// Which listeners, given in Apache's reading order, repeat another one that is read whenever they
// are: one in fewer enclosing sections, or an earlier one in the same sections. Every one left out
// is thereby covered by one that stays.
std::vector<bool> repeatedListeners(const std::vector<const Listener*>& listeners)
{
    std::vector<bool> repeated(listeners.size(), false);
    std::vector<size_t> order(listeners.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return listeners[a]->port < listeners[b]->port; });
    for (size_t g = 0; g < order.size();) {
        size_t h = g + 1;
        while (h < order.size() && listeners[order[h]]->port == listeners[order[g]]->port)
            ++h;
        for (size_t x = g; x < h; ++x) {
            const size_t i = order[x];
            const Listener& l = *listeners[i];
            for (size_t y = g; y < h && !repeated[i]; ++y) {
                const size_t j = order[y];
                const Listener& m = *listeners[j];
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

// LHListenOf on the parts of a logical line. The name and the argument are words as Apache reads
// them: the name may be quoted ("Listen" 80) and only Apache's white space separates them.
template <class Lines>
std::optional<LHListenLine> listenOf(qsizetype first, qsizetype last, QStringView text, const Lines& physicalLines)
{
    const QStringView s = withoutReturn(text);
    // Cheap refusal first: most lines are no Listen directive.
    qsizetype n = 0;
    while (n < s.size() && LHIsApacheSpace(s[n]))
        ++n;
    if (n == s.size())
        return std::nullopt;
    const QChar lead = s[n];
    if (lead != u'l' && lead != u'L' && lead != u'"' && lead != u'\'')
        return std::nullopt;
    // Read from the line as Apache reads it; what follows the argument, blanks at the end included,
    // stays as written.
    const QStringView words = LHApacheLineWords(s);
    const LHConfigWord name = LHReadConfigWord(words, n);
    if (!LHEqualsLower(LHDirectiveName(name), QLatin1String("listen")))
        return std::nullopt;
    const LHConfigWord argument = LHReadConfigWord(words, name.next);
    if (argument.isEmpty())
        return std::nullopt;

    LHListenLine listen;
    listen.indent = s.left(n).toString();
    listen.first = s.mid(argument.start, argument.end - argument.start).toString();
    // Everything after the argument stays as written, trailing blanks included: after a
    // backslash they are what keeps the line from continuing onto the next one.
    listen.suffix = s.mid(argument.end).toString();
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
        if (const std::optional<LHListenLine> listen = listenOf(first, last, logical, lines))
            result.append(addressAndPort(LHReadConfigWord(listen->first).value()));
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
            const std::optional<int> port = LHApachePort(portText);
            if (port && !ports.contains(*port))
                ports.append(*port);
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
        opaque = line.contains(QLatin1String("${")) || isWord(LHDirectiveName(line), QLatin1String("use"));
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

namespace {

// Where httpd.conf reads another file: the absolute path or pattern of an Include line and the
// sections around that line.
struct Inclusion {
    QString pattern;
    QList<int> sections;
};

// One file's text with its Listen directives rewritten, before repeated listeners are left out.
struct Scanned {
    QString output;
    bool changed = false;
    std::vector<Listener> listeners;
};

// ServerRoot and Include lines of httpd.conf, which say where Apache reads the other files.
void noteInclusion(QStringView logical, const QList<int>& sections, QString& serverRoot, std::vector<Inclusion>& inclusions)
{
    const QStringView t = LHApacheLineWords(logical);
    const LHConfigWord name = LHReadConfigWord(t);
    const QStringView word = LHDirectiveName(name);
    const bool include = isWord(word, QLatin1String("include")) || isWord(word, QLatin1String("includeoptional"));
    if (!include && !isWord(word, QLatin1String("serverroot")))
        return;
    const QString value = LHReadConfigWord(t, name.next).value();
    if (value.isEmpty())
        return;
    if (!include) {
        if (QDir::isAbsolutePath(value))
            serverRoot = QDir::cleanPath(value);
        return;
    }
    const QString path = QDir::isAbsolutePath(value) ? value : serverRoot + QLatin1Char('/') + value;
    inclusions.push_back({QDir::cleanPath(path), sections});
}

// Whether an Include pattern names the file: the file itself, a folder above it (Apache reads a
// folder's files) or a wildcard pattern that matches it.
bool includes(const QString& pattern, const QString& file)
{
    if (pattern == file || file.startsWith(pattern + QLatin1Char('/')))
        return true;
    if (!pattern.contains(u'*') && !pattern.contains(u'?') && !pattern.contains(u'['))
        return false;
    return ::fnmatch(QFile::encodeName(pattern).constData(), QFile::encodeName(file).constData(),
                     FNM_PATHNAME | FNM_PERIOD) == 0;
}

// Rewrites every Listen directive of one text for the scope and notes where each listener ends up;
// `outer` are the sections the whole text is read in. With `inclusions`, the text is httpd.conf and
// its Include lines are noted as well.
Scanned scan(const QString& text, int toScope, const QList<int>& outer, int& sectionCount,
             std::vector<Inclusion>* inclusions)
{
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    Scanned scanned;
    QString& output = scanned.output;
    output.reserve(text.size() + 64);
    bool firstLine = true;
    QList<int> sections = outer;
    QString serverRoot = inclusions ? QDir::cleanPath(LHPaths::installRoot()) : QString();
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
                else if (kind == LHLogicalLine::IfClose && sections.size() > outer.size())
                    sections.removeLast();
            } else if (inclusions) {
                noteInclusion(logical, sections, serverRoot, *inclusions);
            }
            keep();
            return;
        }
        // The argument as Apache reads it: a word, quoted or not.
        const LHConfigWord argument = LHReadConfigWord(listen->first);
        const QString value = argument.value();
        const QString port = addressAndPort(value).second;
        const std::optional<int> number = LHApachePort(port);
        if (!number) {
            keep();  // Apache refuses this port: the line is not the rewrite's to change
            return;
        }
        Listener listener;
        listener.port = *number;
        listener.sections = sections;
        listener.start = output.size();
        listener.leading = firstLine;
        const QString wanted = toScope == LHExposure::ThisMac ? LHFormat(QStringLiteral("%@:%@"), {kLoopback, port}) : port;
        if (wanted == value) {
            keep();
            listener.end = output.size();
        } else {
            // A quoted argument stays quoted as it was.
            const QString quote = argument.quote.isNull() ? QString() : QString(argument.quote);
            const QString written = quote + wanted + (argument.closed ? quote : QString());
            put(LHFormat(QStringLiteral("%@Listen %@%@%@"),
                         {listen->indent, written, listen->suffix, listen->crlf ? QStringLiteral("\r") : QString()}));
            listener.end = output.size();
            if (listen->atEnd)
                put(QStringView());
            scanned.changed = true;
        }
        scanned.listeners.push_back(std::move(listener));
    });
    return scanned;
}

// The scanned text without its repeated listeners; std::nullopt when that is the text as it was.
std::optional<QString> withoutRepeats(const Scanned& scanned, const std::vector<bool>& repeated)
{
    if (std::find(repeated.cbegin(), repeated.cend(), true) == repeated.cend()) {
        if (!scanned.changed)
            return std::nullopt;
        return scanned.output;
    }
    // Apache refuses a second listener on the same address and port: the repeats go.
    const QString& output = scanned.output;
    QString kept;
    kept.reserve(output.size());
    qsizetype from = 0;
    for (size_t i = 0; i < scanned.listeners.size(); ++i) {
        if (!repeated[i])
            continue;
        const Listener& listener = scanned.listeners[i];
        qsizetype start = listener.start;
        qsizetype end = listener.end;
        // Lines are joined by the "\n" before each one. A listener on the text's first line, or
        // one right below removed lines that took the "\n" before it, takes the "\n" after it.
        if (listener.leading || start < from) {
            start = from;
            if (end < output.size())
                ++end;
        }
        kept.append(QStringView(output).mid(from, start - from));
        from = end;
    }
    kept.append(QStringView(output).mid(from));
    return kept;
}

}  // namespace

std::optional<QString> LHExposure::rewrite(const QString& text, int toScope)
{
    if ((toScope != ThisMac && toScope != Network) || cannotRead(text))
        return std::nullopt;
    int sectionCount = 0;
    const Scanned scanned = scan(text, toScope, {}, sectionCount, nullptr);
    std::vector<const Listener*> listeners;
    for (const Listener& listener : scanned.listeners)
        listeners.push_back(&listener);
    return withoutRepeats(scanned, repeatedListeners(listeners));
}

QMap<QString, QString> LHExposure::rewriteConfigurations(const QList<QPair<QString, QString>>& files, int toScope)
{
    QMap<QString, QString> rewritten;
    if (toScope != ThisMac && toScope != Network)
        return rewritten;
    for (const auto& file : files) {
        if (cannotRead(file.second))
            return rewritten;
    }

    // httpd.conf is read first; each other file where an Include line of httpd.conf names it, inside
    // that line's sections. A file included in no way understood here is read last, inside a
    // section of its own: it is then never taken to open what another file needs.
    const QString mainFile = QDir::cleanPath(configurationFiles().first());
    int sectionCount = 0;
    std::vector<Scanned> scanned(files.size());
    std::vector<Inclusion> inclusions;
    std::vector<size_t> order;  // the files in the order Apache reads them
    for (size_t i = 0; i < size_t(files.size()) && order.empty(); ++i) {
        if (QDir::cleanPath(files[i].first) == mainFile) {
            scanned[i] = scan(files[i].second, toScope, {}, sectionCount, &inclusions);
            order.push_back(i);
        }
    }
    struct Place {
        size_t file;
        size_t inclusion;  // inclusions.size(): none understood
    };
    std::vector<Place> places;
    for (size_t i = 0; i < size_t(files.size()); ++i) {
        if (!order.empty() && order.front() == i)
            continue;
        const QString path = QDir::cleanPath(files[i].first);
        size_t at = 0;
        while (at < inclusions.size() && !includes(inclusions[at].pattern, path))
            ++at;
        places.push_back({i, at});
    }
    // Files named by the same Include line are read in the order of their paths.
    std::stable_sort(places.begin(), places.end(), [&](const Place& a, const Place& b) {
        if (a.inclusion != b.inclusion)
            return a.inclusion < b.inclusion;
        return a.inclusion < inclusions.size() && QDir::cleanPath(files[a.file].first) < QDir::cleanPath(files[b.file].first);
    });
    for (const Place& place : places) {
        const QList<int> outer = place.inclusion < inclusions.size() ? inclusions[place.inclusion].sections
                                                                     : QList<int>{++sectionCount};
        scanned[place.file] = scan(files[place.file].second, toScope, outer, sectionCount, nullptr);
        order.push_back(place.file);
    }

    std::vector<const Listener*> listeners;
    for (const size_t file : order) {
        for (const Listener& listener : scanned[file].listeners)
            listeners.push_back(&listener);
    }
    const std::vector<bool> repeated = repeatedListeners(listeners);
    size_t next = 0;
    for (const size_t file : order) {
        const size_t count = scanned[file].listeners.size();
        const std::vector<bool> own(repeated.begin() + next, repeated.begin() + next + count);
        next += count;
        if (std::optional<QString> text = withoutRepeats(scanned[file], own))
            rewritten.insert(files[file].first, *text);
    }
    return rewritten;
}

QString LHExposure::nameForScope(int scope)
{
    static const char* const keys[] = {"exposure.mixed", "exposure.thisMac", "exposure.network",
                                       "exposure.internet", "exposure.unreadable"};
    if (scope < 0 || scope > 4)
        return QString("");
    return LHLocalized(QString::fromLatin1(keys[scope]));
}
