#include "platform/LHStrings.h"
#include "testmain/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Table = std::map<std::string, std::string>;

// The table built into the program for `code`; `problem` says why there is none.
Table loadTable(const QString& code, std::string* problem)
{
    Table table;
    QFile file(QStringLiteral(":/strings/%1.json").arg(code));
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = "no table";
        return table;
    }
    const QByteArray bytes = file.readAll();
    auto root = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!root.is_object()) {
        *problem = "not a JSON object";
        return table;
    }
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it.value().is_string()) {
            *problem = "a value that is not text: " + it.key();
            return table;
        }
        table.emplace(it.key(), it.value().get<std::string>());
    }
    return table;
}

// The arguments a text takes, as (position, conversion) pairs in position order: "%@ %@" and
// "%2$@ %1$@" take the same ones; "%%" takes none.
std::vector<std::pair<int, QChar>> placeholders(const std::string& text)
{
    static const QRegularExpression specifier(QStringLiteral("%%|%(?:(\\d+)\\$)?(?:\\.\\d+)?(?:ll|l)?([@diuf])"));
    std::vector<std::pair<int, QChar>> out;
    int next = 0;
    auto it = specifier.globalMatch(QString::fromStdString(text));
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.captured(0) == QLatin1String("%%"))
            continue;
        const int position = m.captured(1).isEmpty() ? ++next : m.captured(1).toInt();
        QChar conversion = m.captured(2).at(0);
        if (conversion == QLatin1Char('i'))
            conversion = QLatin1Char('d');
        out.emplace_back(position, conversion);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LHStringTablePlaceholders, CountPositionsAndConversions)
{
    using P = std::vector<std::pair<int, QChar>>;
    EXPECT_EQ(placeholders("%@ and %@"), placeholders("%2$@ und %1$@"));
    EXPECT_EQ(placeholders("100%% of %ld"), (P{{1, QLatin1Char('d')}}));
    EXPECT_NE(placeholders("%@ of %ld"), placeholders("%@ of %@"));
    EXPECT_NE(placeholders("%@"), placeholders("%@ %@"));
}

// Every interface language the setup wizard offers has a whole table: each English key, a text
// that is not empty, the same arguments, no key English lacks, and not mostly English.
TEST(LHStringTables, EachLanguageHoldsEveryKeyTranslatedWithTheSameArguments)
{
    std::string problem;
    const Table english = loadTable(QStringLiteral("en"), &problem);
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_FALSE(english.empty());
    ASSERT_EQ(LHLanguages().size(), 15);
    for (const LHLanguage& language : LHLanguages()) {
        if (language.code == QLatin1String("en"))
            continue;
        SCOPED_TRACE(language.code.toStdString());
        const Table table = loadTable(language.code, &problem);
        ASSERT_TRUE(problem.empty()) << problem;
        std::size_t sameAsEnglish = 0;
        for (const auto& [key, text] : english) {
            auto found = table.find(key);
            if (found == table.end()) {
                ADD_FAILURE() << "lacks " << key;
                continue;
            }
            EXPECT_FALSE(QString::fromStdString(found->second).trimmed().isEmpty()) << key;
            EXPECT_EQ(placeholders(found->second), placeholders(text))
                << key << ": \"" << found->second << "\" against \"" << text << "\"";
            if (found->second == text)
                ++sameAsEnglish;
        }
        for (const auto& entry : table)
            EXPECT_TRUE(english.count(entry.first)) << "a key English lacks: " << entry.first;
        // Names and codes stay as they are; a table mostly equal to English was never translated.
        EXPECT_LT(sameAsEnglish * 10, english.size()) << sameAsEnglish << " texts are English";
    }
}

}  // namespace
