#pragma once

#include <QString>

#include <functional>

// Turns a note line of the update engine ("<kind> <argument>") into a sentence in the user's
// language; a note it does not recognise, or one without a translation, comes back unchanged.
class LHUpdateNote {
public:
    LHUpdateNote() = delete;

    using Lookup = std::function<QString(const QString& key)>;

    static QString localizedNote(const QString& note);
    // The same with another string table: `lookup` answers the key itself (or empty) when it has none.
    static QString localizedNote(const QString& note, const Lookup& lookup);
};
