/*
 * Checks LHApachePort's reading of the port text in a Listen directive against a table of cases.
 * When Apache is available, it also checks each case against Apache's own config check. The text
 * goes on one Listen line. If the reader accepts a port, a second Listen on that port must be
 * refused as a duplicate listener, showing Apache read the same number. If the reader refuses the
 * text, Apache must fail on that line.
 */
#include "foundation/LHApachePort.h"
#include "testmain/LHApacheCheck.h"
#include "testmain/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct PortTextCase {
    const char* name;
    const char* text;
    std::optional<int> port;
};

class LHApachePortText : public ::testing::TestWithParam<PortTextCase> {};

TEST_P(LHApachePortText, ReadsThePortAsApacheDoes)
{
    // std::nullopt stands for a text the reader refuses.
    EXPECT_EQ(LHApachePort(QString::fromUtf8(GetParam().text)), GetParam().port);
}

// Apache itself, on one Listen line per text: it refuses the texts the reader refuses, and for the
// others a second Listen on the port the reader names is refused as the same listener.
TEST_P(LHApachePortText, AgreesWithApache)
{
    // The comparison with Apache is skipped when no usable Apache is found, with the reason shown.
    const QString why = LHApacheCheck::unavailableReason();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const PortTextCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString main = dir.filePath(QStringLiteral("httpd.conf"));
    QString text = LHApacheCheck::preamble() + QStringLiteral("Listen 127.0.0.1:%1\n").arg(QString::fromUtf8(c.text));
    if (c.port)
        text += QStringLiteral("Listen 127.0.0.1:%1\n").arg(*c.port);
    ASSERT_TRUE(LHTestSupport::writeFile(main, text.toUtf8()));
    const QString error = LHApacheCheck::syntaxError(dir.path(), main);
    if (c.port) {
        EXPECT_TRUE(error.contains(QLatin1String("line 6")) && error.contains(QLatin1String("multiple Listeners")))
            << error.toStdString();
    } else {
        EXPECT_TRUE(error.contains(QLatin1String("line 5"))) << error.toStdString();
    }
}

// Worked wraps: 4294967376 is 2^32 + 80, giving 80; 8589942784 is 2·2^32 + 8192, giving 8192;
// 4294967296 leaves 0, which is refused like "0"; and 2147483648 reads as a negative int.
INSTANTIATE_TEST_SUITE_P(
    Cases, LHApachePortText,
    ::testing::Values(PortTextCase{"Plain", "8080", 8080},
                      PortTextCase{"LeadingZeros", "0000008080", 8080},
                      PortTextCase{"ManyLeadingZeros", "00000000000000000000000000008080", 8080},
                      PortTextCase{"Lowest", "1", 1},
                      PortTextCase{"Highest", "65535", 65535},
                      PortTextCase{"AboveTheHighest", "65536", std::nullopt},
                      PortTextCase{"Zero", "0", std::nullopt},
                      PortTextCase{"Zeros", "0000", std::nullopt},
                      PortTextCase{"Plus", "+80", std::nullopt},
                      PortTextCase{"Minus", "-80", std::nullopt},
                      PortTextCase{"Empty", "", std::nullopt},
                      PortTextCase{"TrailingLetters", "8080abc", std::nullopt},
                      PortTextCase{"Hexadecimal", "0x50", std::nullopt},
                      PortTextCase{"Fraction", "80.0", std::nullopt},
                      PortTextCase{"ArabicIndicDigits", "\xD9\xA8\xD9\xA0", std::nullopt},
                      // Apache keeps the low 32 bits of the number it read.
                      PortTextCase{"WrapsToAPort", "4294967376", 80},
                      PortTextCase{"WrapsTwice", "8589942784", 8192},
                      PortTextCase{"WrapsToZero", "4294967296", std::nullopt},
                      PortTextCase{"NegativeAsAnInt", "2147483648", std::nullopt},
                      // The number stops at the largest long, whose low 32 bits are -1.
                      PortTextCase{"BeyondTheLargestLong", "99999999999999999999", std::nullopt},
                      PortTextCase{"LargestLong", "9223372036854775807", std::nullopt}),
    LHCaseName());

}  // namespace
