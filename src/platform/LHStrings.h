#pragma once

#include <QString>
#include <QList>
#include <QVariantList>

#include <optional>

// The text of a localization key in the interface language; English when that language lacks it,
// the key itself when no table has it.
QString LHLocalized(const QString& key);

// Fills a format in one pass: %@ (text), %d %i %ld %lu %lld %llu (integers), %f and %.Nf (decimals),
// %% and positional forms such as %2$@. Substituted text is never read again. Formats are the
// program's own constants: a precision is honoured as written, however many digits it asks for.
QString LHFormat(const QString& format, const QVariantList& args);

// LHFormat of LHLocalized(key).
QString LHLocalizedFormat(const QString& key, const QVariantList& args);

// One interface language offered to the user: its code and its name in its own language.
struct LHLanguage {
    QString code;
    QString nativeName;
};

// The fifteen interface languages, in the order the setup wizard offers them.
const QList<LHLanguage>& LHLanguages();
// The code of the first language (in table order) whose code is a prefix of `preferred` ("en-GB"
// gives "en", "zh-Hant-TW" gives "zh-Hant"); null when none is.
QString LHLanguageCodeWithPrefixOf(const QString& preferred);
// The code of the language whose code equals `code` exactly; null when none does.
QString LHLanguageCodeEqualTo(const QString& code);
// The native name of a language code; null when it is not one of the fifteen.
QString LHLanguageNativeName(const QString& code);

// The code (by prefix) of the first "AppleLanguages" default; null when there is none or it names
// none of the fifteen.
QString LHLanguageCodeFromDefaults();
// The interface language code, one of the fifteen: from the first "AppleLanguages" default (by
// prefix), else from the system's preferred languages (exactly), else "en".
QString LHInterfaceLanguage();
// Whether the interface language is written right to left.
bool LHInterfaceIsRightToLeft();
// Every letter and digit the texts of the interface language (and of English, which stands in for
// a missing text) are written with, each once, in no particular order: enough to know which fonts
// and how tall a line the interface's texts need.
QString LHInterfaceLetters();

// Forgets the loaded tables (tests, or after the language changed).
void LHResetStringTables();
// Tests and the gallery: read the tables from `<folder>/<code>.json` instead of the built-in ones
// (a null folder restores them), and force the interface language (null: from the defaults).
void LHSetStringTablesFolderForTesting(const QString& folder);
void LHSetInterfaceLanguageForTesting(const QString& code);

// Decodes strict UTF-8; nullopt when the bytes are not valid UTF-8.
std::optional<QString> LHDecodeUtf8(const QByteArray& bytes);

// A whole file as strict UTF-8 text; nullopt when it cannot be read or is not UTF-8.
std::optional<QString> LHReadUtf8File(const QString& path);

// The same two, keeping a leading byte-order mark as U+FEFF at the start of the text: for files
// that are edited and written back, where every byte the edit does not touch must stay.
std::optional<QString> LHDecodeUtf8KeepingMark(const QByteArray& bytes);
std::optional<QString> LHReadUtf8FileKeepingMark(const QString& path);
