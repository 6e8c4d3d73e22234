// The string formatter. Input: the format, then arguments, separated by NUL bytes; an argument
// that reads as a whole number is passed as a number.
#include "FuzzSupport.h"

#include "platform/LHStrings.h"

#include <QRegularExpression>
#include <QVariantList>

FUZZ_SET_UP

namespace {

// The program's formats are its own constants, whose precisions have a digit or two. The formatter
// writes every digit a precision asks for, so one of nine digits is gigabytes of text: no format of
// ours, and no finding.
bool hasHugePrecision(const QString& format)
{
    static const QRegularExpression precision(QStringLiteral("%([0-9]+\\$)?\\.[0-9]{3,}"));
    return format.contains(precision);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts = LHFuzz::parts(data, size);
    const QString format = QString::fromUtf8(parts.value(0));
    if (hasHugePrecision(format))
        return 0;
    QVariantList args;
    for (qsizetype i = 1; i < parts.size() && i < 12; ++i) {
        bool number = false;
        const qlonglong value = parts[i].toLongLong(&number);
        if (number)
            args.append(value);
        else if (parts[i].startsWith('.'))
            args.append(parts[i].mid(1).toDouble());
        else
            args.append(QString::fromUtf8(parts[i]));
    }
    const QString once = LHFormat(format, args);
    FUZZ_CHECK(once == LHFormat(format, args), "the same format and arguments give the same text");
    // Substituted text is never read again: a format without any "%" is its own result.
    if (!format.contains(QLatin1Char('%')))
        FUZZ_CHECK(once == format, "a format without placeholders is unchanged");
    return 0;
}
