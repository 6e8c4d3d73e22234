#pragma once

#include <QString>
#include <QVariantList>

#include <optional>

// The text of a localization key in the interface language; English when that language lacks it,
// the key itself when no table has it.
QString LHLocalized(const QString& key);

// Fills a format in one pass: %@ (text), %d %i %ld %lu %lld %llu (integers), %f and %.Nf (decimals),
// %% and positional forms such as %2$@. Substituted text is never read again.
QString LHFormat(const QString& format, const QVariantList& args);

// LHFormat of LHLocalized(key).
QString LHLocalizedFormat(const QString& key, const QVariantList& args);

// The interface language code ("en", "it", ...): the first "AppleLanguages" default, else the system's.
QString LHInterfaceLanguage();

// Forgets the loaded tables (tests, or after the language changed).
void LHResetStringTables();

// Decodes strict UTF-8; nullopt when the bytes are not valid UTF-8.
std::optional<QString> LHDecodeUtf8(const QByteArray& bytes);

// A whole file as strict UTF-8 text; nullopt when it cannot be read or is not UTF-8.
std::optional<QString> LHReadUtf8File(const QString& path);

// The same two, keeping a leading byte-order mark as U+FEFF at the start of the text: for files
// that are edited and written back, where every byte the edit does not touch must stay.
std::optional<QString> LHDecodeUtf8KeepingMark(const QByteArray& bytes);
std::optional<QString> LHReadUtf8FileKeepingMark(const QString& path);
