#include "platform/LHDefaults.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The former identifier is joined from pieces when the program runs; the built program holds
// only the pieces.
TEST(LHLegacyIdentifier, IsJoinedAtRunTimeAndStandsNowhereWholeInTheProgram)
{
    const QString identifier = LHDefaults::legacyIdentifier();
    ASSERT_TRUE(identifier.startsWith(QStringLiteral("it.corvastra.")));
    QFile program(QStringLiteral(NORBA_BINARY));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains(identifier.toLatin1()));
    // QStringLiteral keeps its text as UTF-16.
    const QByteArray utf16(reinterpret_cast<const char*>(identifier.utf16()), identifier.size() * 2);
    EXPECT_FALSE(bytes.contains(utf16));
}

}  // namespace
