/*
 * Scans an Apache configuration strictly, one logical line at a time. It records each single-line
 * Listen with its port, and each <VirtualHost> block with the ports of its addresses, its opening
 * and closing physical lines, and whether it sits inside a section counted by IfOpen and IfClose
 * lines. Several cases clear result.ok while the scan goes on: anything the strict patterns or
 * address rules cannot read, a Listen or VirtualHost tag continued over several physical lines, a
 * nested or unclosed block, a close with no open block, and a Hidden line. LHCloseHasStrayControl
 * separately flags control characters in the raw text.
 */
#include "stack/apache/LHCloseScan.h"

#include "foundation/LHApachePort.h"
#include "stack/apache/LHLogicalLines.h"

#include <optional>

namespace {

// An empty string is not all digits, so an empty address never counts as a bare number.
bool allDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The port of one address of a <VirtualHost> tag, -1 without one Apache reads; nullopt for an
// address that is a bare number (Apache would read it as a name, not a port).
std::optional<int> portOfAddress(QStringView address)
{
    // The last colon separates the port, so "[::1]:8443" gives "8443". Without a colon the whole
    // word is tried as a port; for example "*" gives -1 when LHApachePort reads nothing from it.
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 0 && allDigits(address))
        return std::nullopt;
    const QStringView tail = colon < 0 ? address : address.mid(colon + 1);
    return LHApachePort(tail).value_or(-1);
}

}  // namespace

const QRegularExpression& LHStrictListenPort()
{
    static const QRegularExpression pattern(
        QStringLiteral("^listen[ \\t]+(?:(?:\\*|[A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\]):)?([0-9]+)"
                       "(?:[ \\t]+[A-Za-z0-9]+)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Captures the whole run of addresses. Each address is _default_, "*", a name or a bracketed
// address, optionally followed by ":digits" or ":*". For example, "<VirtualHost *:443 [::1]:8443>"
// captures " *:443 [::1]:8443".
const QRegularExpression& LHStrictVirtualHostPorts()
{
    static const QRegularExpression pattern(
        QStringLiteral("^<virtualhost((?:[ \\t]+(?:_default_|(?:\\*|[A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\]))"
                       "(?::(?:[0-9]+|\\*))?)+)[ \\t]*>$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

LHCloseScanResult LHCloseScan(const QList<QStringView>& physicalLines)
{
    LHCloseScanResult result;
    // depth counts the IfOpen sections still open, and open holds the block waiting for its close.
    int depth = 0;
    std::optional<LHActiveBlock> open;
    LHForEachLogicalLine(physicalLines, [&](qsizetype first, qsizetype last, QStringView text) {
        switch (LHLogicalLineKind(text)) {
        case LHLogicalLine::Listen: {
            const QRegularExpressionMatch match = LHStrictListenPort().match(LHCloseTrimView(text));
            const std::optional<int> port = match.hasMatch() ? LHApachePort(match.capturedView(1)) : std::nullopt;
            // A failed match, a port LHApachePort rejects, or a Listen continued over several
            // physical lines (first != last) fails the scan.
            if (!port || first != last) {
                result.ok = false;
                break;
            }
            // Recorded at its first physical line, together with whether it sits inside a counted
            // section.
            result.listens.append({first, *port, depth > 0});
            break;
        }
        case LHLogicalLine::VirtualHostOpen: {
            const QRegularExpressionMatch match = LHStrictVirtualHostPorts().match(LHCloseTrimView(text));
            if (!match.hasMatch()) {
                result.ok = false;
                break;
            }
            LHActiveBlock block;
            bool understood = true;
            const QStringView addresses = match.capturedView(1);
            qsizetype start = 0;
            // i runs up to addresses.size() so the last word is also handled. Each blank ends a
            // word, and empty words between blanks are skipped.
            for (qsizetype i = 0; i <= addresses.size(); ++i) {
                if (i < addresses.size() && !LHIsCloseBlank(addresses[i]))
                    continue;
                if (i > start) {
                    // A bare number makes the whole tag not understood, while an address whose
                    // port is not read still adds -1.
                    const std::optional<int> port = portOfAddress(addresses.mid(start, i - start));
                    if (port)
                        block.ports.append(*port);
                    else
                        understood = false;
                }
                start = i + 1;
            }
            // A continued tag, or one opened while another block is open, fails and is not
            // recorded, leaving any earlier open block in place.
            if (!understood || first != last || open) {
                result.ok = false;
                break;
            }
            block.open = first;
            block.insideIf = depth > 0;
            open = block;
            break;
        }
        case LHLogicalLine::VirtualHostClose:
            if (!open) {
                result.ok = false;
                break;
            }
            // The block ends at the last physical line of its closing logical line.
            open->close = last;
            result.blocks.append(*open);
            open.reset();
            break;
        case LHLogicalLine::IfOpen:
            ++depth;
            break;
        case LHLogicalLine::IfClose:
            // A stray close never takes the depth below zero.
            depth = depth > 0 ? depth - 1 : 0;
            break;
        case LHLogicalLine::Hidden:
            result.ok = false;
            break;
        default:
            break;
        }
    });
    // A block never closed by the end fails the scan and is not added to blocks.
    if (open)
        result.ok = false;
    return result;
}

LHCloseScanResult LHCloseScan(const QStringList& physicalLines)
{
    // The views point into the caller's strings, which outlive this call.
    QList<QStringView> views;
    views.reserve(physicalLines.size());
    for (const QString& line : physicalLines)
        views.append(line);
    return LHCloseScan(views);
}

// Returns true for any C0 control character or DEL other than tab, line feed, or a carriage return
// at the end or followed by a line feed. For example, "a\r\n" passes while "a\rb" is flagged.
bool LHCloseHasStrayControl(const QString& text)
{
    const qsizetype n = text.size();
    const QChar* data = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i].unicode();
        if (c >= 0x20 && c != 0x7F)
            continue;
        if (c == 0x09 || c == 0x0A)
            continue;
        if (c == 0x0D && (i + 1 == n || data[i + 1].unicode() == 0x0A))
            continue;
        return true;
    }
    return false;
}
