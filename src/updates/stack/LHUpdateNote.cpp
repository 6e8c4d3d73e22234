/*
 * Turns an engine note of the form "<kind> <argument>" into a localized sentence. It picks a
 * string key for each known kind and formats the argument into the looked-up text. Counts must be
 * plain digits, and the other arguments are wrapped as left-to-right text. An unknown kind, a
 * malformed argument or a missing translation returns the note unchanged, so the user still sees
 * the engine's own words.
 */
#include "updates/stack/LHUpdateNote.h"

#include "foundation/LHLayoutDirection.h"
#include "platform/LHStrings.h"

#include <QVariantList>

namespace {

const QString kDashboardSuffix = QStringLiteral(" files left to git");

// 1 to 15 ASCII digits: always fits a signed 64-bit integer.
bool isCount(QStringView text)
{
    // Fifteen digits is at most 999,999,999,999,999, far below 2^63, so toLongLong cannot
    // overflow.
    if (text.isEmpty() || text.size() > 15)
        return false;
    for (const QChar c : text)
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    return true;
}

}  // namespace

QString LHUpdateNote::localizedNote(const QString& note)
{
    return localizedNote(note, [](const QString& key) { return LHLocalized(key); });
}

QString LHUpdateNote::localizedNote(const QString& note, const Lookup& lookup)
{
    // Only the first blank splits the note: in "replaced-local a b" the kind is "replaced-local"
    // and the argument is "a b".
    const qsizetype blank = note.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return note;
    const QString kind = note.left(blank);
    const QString argument = note.mid(blank + 1);
    if (argument.isEmpty())
        return note;
    QString key;
    QVariant value;
    if (kind == QLatin1String("dashboard-git")) {
        if (!argument.endsWith(kDashboardSuffix))
            return note;
        // E.g. "3 files left to git" chops to "3", which then fills the translated text as a
        // number.
        const QStringView count = QStringView(argument).chopped(kDashboardSuffix.size());
        if (!isCount(count))
            return note;
        key = QStringLiteral("update.note.dashboardGit");
        value = QVariant::fromValue<qlonglong>(count.toLongLong());
    } else if (kind == QLatin1String("stale-lock")) {
        if (!isCount(argument))
            return note;
        key = QStringLiteral("update.note.staleLock");
        value = QVariant::fromValue<qlonglong>(argument.toLongLong());
    } else if (kind == QLatin1String("replaced-local")) {
        key = QStringLiteral("update.note.replacedLocal");
        value = LHLeftToRightText(argument);
    } else if (kind == QLatin1String("removed-local")) {
        key = QStringLiteral("update.note.removedLocal");
        value = LHLeftToRightText(argument);
    } else if (kind == QLatin1String("leftover")) {
        key = QStringLiteral("update.note.leftover");
        value = LHLeftToRightText(argument);
    } else {
        return note;
    }
    const QString format = lookup ? lookup(key) : QString();
    // A lookup that returns the key itself means no translation exists, following the Lookup
    // contract.
    if (format.isEmpty() || format == key)
        return note;
    return LHFormat(format, {value});
}
