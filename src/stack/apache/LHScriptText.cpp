/*
 * Reads script text from the built-in ":/scripts/" resources and fills its "@NAME@" tokens in one
 * left-to-right pass. Text between tokens is copied unchanged, and each value is appended but
 * never searched again.
 */
#include "stack/apache/LHScriptText.h"

#include <QFile>

QString LHScriptResource(const QString& path)
{
    QFile file(QStringLiteral(":/scripts/") + path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString LHFillScript(const QString& text, const QMap<QString, QString>& words, const QMap<QString, QString>& lines)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('@'), i);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('@'), open + 1);
        if (close < 0)
            break;
        const QString name = text.mid(open + 1, close - open - 1);
        // A line token must begin a line and be followed at once by "\n". A token on a last line
        // with no line end can only be filled as a word.
        const bool lineStart = open == 0 || text.at(open - 1) == QLatin1Char('\n');
        const bool lineEnd = close + 1 < text.size() && text.at(close + 1) == QLatin1Char('\n');
        if (lineStart && lineEnd && lines.contains(name)) {
            out += QStringView(text).mid(i, open - i);
            out += lines.value(name);
            // This skips the closing '@' and its "\n" as well, because a line value brings its own
            // line ends.
            i = close + 2;
        } else if (words.contains(name)) {
            out += QStringView(text).mid(i, open - i);
            out += words.value(name);
            i = close + 1;
        } else {
            // Not a token (a Perl array, "$@"): the second '@' may open the next one.
            out += QStringView(text).mid(i, close - i);
            // Example "a $@ x @PORT@": the pair "@ x @" names nothing, so the text is copied up to
            // its second '@'. That '@' then opens "@PORT@".
            i = close;
        }
    }
    out += QStringView(text).mid(i);
    return out;
}
