#include "updates/stack/LHUpdateCheck.h"

#include <QStringList>

#include <limits>

namespace {

// The leading integer of a field the way a C library reads it: blanks skipped, an optional sign,
// then digits; saturated at the 64-bit bounds instead of wrapping.
qint64 leadingInteger(QStringView field)
{
    qsizetype i = 0;
    while (i < field.size() && field[i].isSpace())
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == QLatin1Char('+') || field[i] == QLatin1Char('-'))) {
        negative = field[i] == QLatin1Char('-');
        ++i;
    }
    constexpr quint64 limit = static_cast<quint64>(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    for (; i < field.size() && field[i].unicode() >= '0' && field[i].unicode() <= '9'; ++i) {
        const quint64 digit = field[i].unicode() - '0';
        value = value > (limit + 1 - digit) / 10 ? limit + 1 : value * 10 + digit;
    }
    if (negative)
        return value > limit ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(value);
    return value > limit ? std::numeric_limits<qint64>::max() : static_cast<qint64>(value);
}

}  // namespace

int LHUpdateCheck::compareVersion(const QString& a, const QString& b)
{
    const QList<QStringView> left = QStringView(a).split(QLatin1Char('.'));
    const QList<QStringView> right = QStringView(b).split(QLatin1Char('.'));
    const qsizetype n = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 x = i < left.size() ? leadingInteger(left[i]) : 0;
        const qint64 y = i < right.size() ? leadingInteger(right[i]) : 0;
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}
