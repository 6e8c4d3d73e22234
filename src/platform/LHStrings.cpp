/*
 * Loads JSON string tables for English and the interface language on first use, all under one
 * mutex, and answers lookups with the chosen table, then English, then the key. It also fills
 * printf-like formats and picks the interface language from a forced code, the defaults or the
 * system locale. The test setters and LHResetStringTables clear the loaded tables so the next
 * lookup reloads them. The UTF-8 helpers decode strictly and treat unreadable bytes like
 * unreadable files.
 */
#include "platform/LHStrings.h"

#include "platform/LHDefaults.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QLocale>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <mutex>

namespace {

using Table = QHash<QString, QString>;

// A null folder selects the built-in ":/strings" resources.
QString& tablesFolder()
{
    static QString folder;
    return folder;
}

QString& forcedLanguage()
{
    static QString code;
    return code;
}

// A missing file, JSON that fails to parse (parse without exceptions answers a discarded value) or
// a non-object root give an empty table. Non-string values are skipped.
Table loadTable(const QString& language)
{
    Table table;
    const QString folder = tablesFolder().isNull() ? QStringLiteral(":/strings") : tablesFolder();
    QFile file(QStringLiteral("%1/%2.json").arg(folder, language));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    const QByteArray bytes = file.readAll();
    auto root = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!root.is_object())
        return table;
    for (auto it = root.begin(); it != root.end(); ++it)
        if (it.value().is_string())
            table.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    return table;
}

// chosen stays empty when the language is English, so lookups fall straight through to english.
struct Tables {
    bool loaded = false;
    Table chosen;
    Table english;
    QString letters;  // made on first use
};

std::mutex& tablesMutex()
{
    static std::mutex m;
    return m;
}

Tables& tables()
{
    static Tables t;
    return t;
}

// '@' uses the variant's text, 'f' defaults to six decimals, 'u' is unsigned and 'd' or 'i'
// signed. For example, 3.14159 with precision 2 gives "3.14".
QString formatArgument(const QVariant& arg, QChar conversion, int precision)
{
    if (conversion == QLatin1Char('@'))
        return arg.toString();
    if (conversion == QLatin1Char('f'))
        return QString::number(arg.toDouble(), 'f', precision < 0 ? 6 : precision);
    if (conversion == QLatin1Char('u'))
        return QString::number(arg.toULongLong());
    return QString::number(arg.toLongLong());
}

}  // namespace

const QList<LHLanguage>& LHLanguages()
{
    // Codes and names are fixed texts: each language is named in its own words.
    static const QList<LHLanguage> languages{
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("es"), QStringLiteral("Espa\u00f1ol")},
        {QStringLiteral("fr"), QStringLiteral("Fran\u00e7ais")},
        {QStringLiteral("pt-BR"), QStringLiteral("Portugu\u00eas (Brasil)")},
        {QStringLiteral("ro"), QStringLiteral("Rom\u00e2n\u0103")},
        {QStringLiteral("hu"), QStringLiteral("Magyar")},
        {QStringLiteral("pl"), QStringLiteral("Polski")},
        {QStringLiteral("ru"), QStringLiteral("\u0420\u0443\u0441\u0441\u043a\u0438\u0439")},
        {QStringLiteral("tr"), QStringLiteral("T\u00fcrk\u00e7e")},
        {QStringLiteral("ja"), QStringLiteral("\u65e5\u672c\u8a9e")},
        {QStringLiteral("zh-Hans"), QStringLiteral("\u7b80\u4f53\u4e2d\u6587")},
        {QStringLiteral("zh-Hant"), QStringLiteral("\u7e41\u9ad4\u4e2d\u6587")},
        {QStringLiteral("ur"), QStringLiteral("\u0627\u0631\u062f\u0648")},
    };
    return languages;
}

// This is a plain, case-sensitive string prefix: "en-GB" matches "en", but "EN-gb" matches
// nothing.
QString LHLanguageCodeWithPrefixOf(const QString& preferred)
{
    for (const LHLanguage& language : LHLanguages())
        if (preferred.startsWith(language.code))
            return language.code;
    return {};
}

QString LHLanguageCodeEqualTo(const QString& code)
{
    for (const LHLanguage& language : LHLanguages())
        if (code == language.code)
            return language.code;
    return {};
}

QString LHLanguageNativeName(const QString& code)
{
    for (const LHLanguage& language : LHLanguages())
        if (code == language.code)
            return language.nativeName;
    return {};
}

QString LHLanguageCodeFromDefaults()
{
    // Only the first entry counts; a first entry that is not a string leaves the choice to the
    // system locale.
    if (auto langs = LHDefaults::standard().listValue(QStringLiteral("AppleLanguages"))) {
        if (!langs->isEmpty() && langs->first().typeId() == QMetaType::QString)
            return LHLanguageCodeWithPrefixOf(langs->first().toString());
    }
    return {};
}

QString LHInterfaceLanguage()
{
    // Null means not forced; a forced code is returned as is, without being checked against the
    // fifteen.
    if (!forcedLanguage().isNull())
        return forcedLanguage();
    if (const QString code = LHLanguageCodeFromDefaults(); !code.isNull())
        return code;
    // The system's first preferred language in the form the tables are named ("pt-BR", "zh-Hant").
    const QStringList system = QLocale::system().uiLanguages();
    if (!system.isEmpty()) {
        // Only Chinese and Portuguese get a suffix. "zh-Hant-TW" gives "zh-Hant" and "pt-BR" gives
        // "pt-BR", while "pt-PT" matches no table and falls to "en". "de-AT" gives just "de".
        QLocale locale(system.first());
        QString name = QLocale::languageToCode(locale.language());
        if (locale.language() == QLocale::Chinese)
            name += locale.script() == QLocale::TraditionalChineseScript ? QStringLiteral("-Hant") : QStringLiteral("-Hans");
        else if (locale.language() == QLocale::Portuguese)
            name += QLatin1Char('-') + QLocale::territoryToCode(locale.territory());
        const QString code = LHLanguageCodeEqualTo(name);
        if (!code.isNull())
            return code;
    }
    return QStringLiteral("en");
}

bool LHInterfaceIsRightToLeft()
{
    // Among the fifteen, only "ur" is written right to left.
    return LHInterfaceLanguage() == QLatin1String("ur");
}

void LHSetStringTablesFolderForTesting(const QString& folder)
{
    std::lock_guard lock(tablesMutex());
    // Clearing the tables sets loaded to false, so the next lookup reads from the new folder.
    tablesFolder() = folder;
    tables() = Tables{};
}

void LHSetInterfaceLanguageForTesting(const QString& code)
{
    std::lock_guard lock(tablesMutex());
    forcedLanguage() = code;
    tables() = Tables{};
}

void LHResetStringTables()
{
    std::lock_guard lock(tablesMutex());
    tables() = Tables{};
}

namespace {

// The tables, loaded on first use; with the tables' lock held.
Tables& loadedTables()
{
    Tables& t = tables();
    if (!t.loaded) {
        // loaded is set before reading, so a failed load is not retried; the empty tables stay
        // until a reset.
        t.loaded = true;
        t.english = loadTable(QStringLiteral("en"));
        const QString lang = LHInterfaceLanguage();
        if (lang != QLatin1String("en"))
            t.chosen = loadTable(lang);
    }
    return t;
}

}  // namespace

QString LHInterfaceLetters()
{
    std::lock_guard lock(tablesMutex());
    Tables& t = loadedTables();
    // The result is cached in the tables and cleared with them; when every table is empty, it is
    // rebuilt on each call.
    if (t.letters.isEmpty()) {
        QSet<char32_t> seen;
        for (const Table* table : {&t.english, &t.chosen}) {
            for (const QString& text : *table) {
                // toUcs4 counts a character outside the Basic Multilingual Plane once, not as two
                // surrogates.
                for (const char32_t c : text.toUcs4()) {
                    if (QChar::isLetterOrNumber(c) && !seen.contains(c)) {
                        seen.insert(c);
                        t.letters += QString::fromUcs4(&c, 1);
                    }
                }
            }
        }
    }
    return t.letters;
}

QString LHLocalized(const QString& key)
{
    std::lock_guard lock(tablesMutex());
    Tables& t = loadedTables();
    auto it = t.chosen.constFind(key);
    if (it != t.chosen.constEnd())
        return *it;
    it = t.english.constFind(key);
    if (it != t.english.constEnd())
        return *it;
    return key;
}

QString LHFormat(const QString& format, const QVariantList& args)
{
    QString out;
    out.reserve(format.size() + 16);
    int next = 0;
    const int n = static_cast<int>(format.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        // A lone trailing '%' is copied as is.
        if (c != QLatin1Char('%') || i + 1 >= n) {
            out.append(c);
            continue;
        }
        if (format.at(i + 1) == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            ++i;
            continue;
        }
        // %[N$][.P][l|ll](@|d|i|u|f)
        int j = i + 1;
        int position = -1;
        int k = j;
        while (k < n && format.at(k).isDigit())
            ++k;
        // Digits count as a position only when '$' follows, and positions start at 1: "%2$@" gives
        // index 1. "%0$@" gives -1 and so takes the next sequential argument.
        if (k > j && k < n && format.at(k) == QLatin1Char('$')) {
            position = format.mid(j, k - j).toInt() - 1;
            j = k + 1;
        }
        int precision = -1;
        if (j < n && format.at(j) == QLatin1Char('.')) {
            int p = j + 1;
            while (p < n && format.at(p).isDigit())
                ++p;
            // "%.f" has no digits and gives precision 0.
            precision = format.mid(j + 1, p - j - 1).toInt();
            j = p;
        }
        // Length modifiers are skipped; the variant's own conversion decides the value.
        while (j < n && format.at(j) == QLatin1Char('l'))
            ++j;
        if (j >= n) {
            out.append(c);
            continue;
        }
        const QChar conv = format.at(j);
        const bool known = conv == QLatin1Char('@') || conv == QLatin1Char('d') || conv == QLatin1Char('i')
                           || conv == QLatin1Char('u') || conv == QLatin1Char('f');
        // For an unknown conversion, the '%' is copied and scanning resumes at the next character,
        // so the rest of the specifier appears as written.
        if (!known) {
            out.append(c);
            continue;
        }
        // Positional forms do not advance next: in "%2$@ %@" the first uses index 1 and the second
        // index 0. An index out of range appends nothing but still consumes the specifier.
        const int index = position >= 0 ? position : next++;
        if (index >= 0 && index < args.size())
            out.append(formatArgument(args.at(index), conv, precision));
        // The loop's ++i then steps past the conversion character.
        i = j;
    }
    return out;
}

QString LHLocalizedFormat(const QString& key, const QVariantList& args)
{
    return LHFormat(LHLocalized(key), args);
}

namespace {

std::optional<QString> decodeUtf8(const QByteArray& bytes, QStringDecoder::Flags flags)
{
    QStringDecoder decoder(QStringDecoder::Utf8, flags);
    QString text = decoder.decode(bytes);
    // hasError marks any invalid sequence, so a partly valid input gives nullopt rather than a
    // text with replacement characters.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

}  // namespace

std::optional<QString> LHDecodeUtf8(const QByteArray& bytes)
{
    // Without ConvertInitialBom the decoder drops a leading byte-order mark from the text.
    return decodeUtf8(bytes, QStringDecoder::Flag::Stateless);
}

std::optional<QString> LHReadUtf8File(const QString& path)
{
    const std::optional<QByteArray> bytes = readFile(path);
    // An unreadable file and bytes that are not UTF-8 both give nullopt and cannot be told apart.
    return bytes ? LHDecodeUtf8(*bytes) : std::nullopt;
}

std::optional<QString> LHDecodeUtf8KeepingMark(const QByteArray& bytes)
{
    return decodeUtf8(bytes, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
}

std::optional<QString> LHReadUtf8FileKeepingMark(const QString& path)
{
    const std::optional<QByteArray> bytes = readFile(path);
    return bytes ? LHDecodeUtf8KeepingMark(*bytes) : std::nullopt;
}
