#include "platform/LHDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class LHDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { LHDefaults::setFolderForTesting(m_dir.path()); }
    void TearDown() override { LHDefaults::setFolderForTesting(m_previous); }

    QTemporaryDir m_dir;
    QString m_previous = QFileInfo(LHDefaults::standard().filePath()).absolutePath();
};

TEST_F(LHDefaultsTest, KeepsTypesApartAcrossAReload)
{
    auto& d = LHDefaults::standard();
    const QDateTime when = QDateTime::fromString(QStringLiteral("2026-12-16T10:11:12.345Z"), Qt::ISODateWithMs);
    ASSERT_TRUE(d.setValue(QStringLiteral("flag"), true));
    ASSERT_TRUE(d.setValue(QStringLiteral("count"), 1));
    ASSERT_TRUE(d.setValue(QStringLiteral("ratio"), 1.0));
    ASSERT_TRUE(d.setValue(QStringLiteral("name"), QStringLiteral("1")));
    ASSERT_TRUE(d.setValue(QStringLiteral("when"), when));
    ASSERT_TRUE(d.setValue(QStringLiteral("langs"), QVariantList{QStringLiteral("it")}));
    d.reload();

    EXPECT_EQ(d.boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(d.integerValue(QStringLiteral("count")), 1);
    EXPECT_FALSE(d.integerValue(QStringLiteral("ratio")).has_value()) << "1.0 must stay a double";
    EXPECT_EQ(d.doubleValue(QStringLiteral("ratio")), 1.0);
    EXPECT_FALSE(d.integerValue(QStringLiteral("name")).has_value()) << "text is not a number";
    EXPECT_FALSE(d.boolValue(QStringLiteral("count")).has_value()) << "1 is not a boolean";
    EXPECT_EQ(d.dateValue(QStringLiteral("when")), when);
    EXPECT_EQ(d.listValue(QStringLiteral("langs")), (QVariantList{QStringLiteral("it")}));
}

TEST_F(LHDefaultsTest, RemoveAndAbsentKeys)
{
    auto& d = LHDefaults::standard();
    EXPECT_FALSE(d.contains(QStringLiteral("gone")));
    d.setValue(QStringLiteral("gone"), 2);
    d.remove(QStringLiteral("gone"));
    d.reload();
    EXPECT_FALSE(d.contains(QStringLiteral("gone")));
}

TEST_F(LHDefaultsTest, ACorruptFileStartsEmptyAndIsReplacedOnSave)
{
    auto& d = LHDefaults::standard();
    {
        QFile f(d.filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{not json");
    }
    d.reload();
    EXPECT_FALSE(d.contains(QStringLiteral("x")));
    ASSERT_TRUE(d.setValue(QStringLiteral("x"), 5));
    d.reload();
    EXPECT_EQ(d.integerValue(QStringLiteral("x")), 5);
}

TEST_F(LHDefaultsTest, LegacyDomainIsSeparate)
{
    LHDefaults::legacy().setValue(QStringLiteral("ThemePreference"), 2);
    EXPECT_FALSE(LHDefaults::standard().contains(QStringLiteral("ThemePreference")));
    EXPECT_NE(LHDefaults::legacy().filePath(), LHDefaults::standard().filePath());
}

}  // namespace
