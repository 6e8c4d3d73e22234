/*
 * Reads a port text the way Apache does: digits only, saturating at the largest 64-bit value, then
 * keeping the low 32 bits as a signed int.
 */
#include "foundation/LHApachePort.h"

#include <QtGlobal>

#include <limits>

std::optional<int> LHApachePort(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    constexpr quint64 kLongMax = static_cast<quint64>(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const unsigned digit = c.unicode() - u'0';
        // Checked before multiplying, so the value saturates instead of overflowing. Example: a
        // long run of nines saturates to 2^63 - 1, whose low 32 bits read as -1, which is refused.
        value = value > (kLongMax - digit) / 10 ? kLongMax : value * 10 + digit;
    }
    // The int Apache keeps is the low 32 bits, read as a signed number.
    const auto port = static_cast<qint32>(static_cast<quint32>(value));
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}
