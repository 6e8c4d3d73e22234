/*
 * Checks the layout-direction helpers against the application-wide direction: LHIsRTL, mirroring
 * of x coordinates, the natural paragraph style and the isolation of left-to-right text. Each test
 * starts left to right and switches with rightToLeft() where needed, and TearDown sets left to
 * right back, because the direction is global to the QGuiApplication and would otherwise carry
 * into later tests. Two tests go past returned values and lay out or draw real text to see where
 * the glyphs land.
 */
#include "foundation/LHLayoutDirection.h"
#include "testmain/TestSupport.h"

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <utility>

namespace {

class LHLayoutDirectionTest : public ::testing::Test {
protected:
    void TearDown() override { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
    static void rightToLeft() { QGuiApplication::setLayoutDirection(Qt::RightToLeft); }
};

TEST_F(LHLayoutDirectionTest, IsRTLReadsTheDirectionAtEachCall)
{
    EXPECT_FALSE(LHIsRTL());
    rightToLeft();
    EXPECT_TRUE(LHIsRTL());
}

struct MirrorCase {
    const char* name;
    qreal container;
    QRectF rect;
    qreal mirroredX;
};

class LHMirrorTest : public LHLayoutDirectionTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(LHMirrorTest, ReplacesXOnlyRightToLeft)
{
    const MirrorCase& c = GetParam();
    // Left to right, both helpers return their input unchanged.
    EXPECT_EQ(LHMirror(c.container, c.rect), c.rect);
    EXPECT_EQ(LHMirrorX(c.rect.x(), c.rect.width(), c.container), c.rect.x());
    rightToLeft();
    const QRectF mirrored = LHMirror(c.container, c.rect);
    // Right to left only x changes, to container - x - width: Basic gives 200 - 10 - 30 = 160,
    // Fractional 100.5 - 0.25 - 10 = 90.25.
    EXPECT_EQ(mirrored, QRectF(c.mirroredX, c.rect.y(), c.rect.width(), c.rect.height()));
    EXPECT_EQ(LHMirrorX(c.rect.x(), c.rect.width(), c.container), c.mirroredX);
}

// WiderThanContainer shows the result can go negative (50 - 0 - 80 = -30), and ZeroWidth that a
// zero-width rect lands at container - x (100 - 25 = 75).
INSTANTIATE_TEST_SUITE_P(
    Cases, LHMirrorTest,
    ::testing::Values(MirrorCase{"Basic", 200, QRectF(10, 5, 30, 20), 160},
                      MirrorCase{"FlushRight", 200, QRectF(170, 0, 30, 8), 0},
                      MirrorCase{"ZeroWidth", 100, QRectF(25, 3, 0, 4), 75},
                      MirrorCase{"WiderThanContainer", 50, QRectF(0, 0, 80, 10), -30},
                      MirrorCase{"Fractional", 100.5, QRectF(0.25, 1, 10, 1), 90.25}),
    LHCaseName());

TEST_F(LHLayoutDirectionTest, MirroringTwiceGivesTheRectangleBack)
{
    rightToLeft();
    const QRectF r(12, 4, 33, 9);
    // Mirroring undoes itself in a fixed container: x goes to 140 - 12 - 33 = 95, then back to 140
    // - 95 - 33 = 12.
    EXPECT_EQ(LHMirror(140, LHMirror(140, r)), r);
}

TEST_F(LHLayoutDirectionTest, NaturalParagraphStyleFollowsTheDirection)
{
    LHParagraphStyle ltr = LHNaturalParagraphStyle(LHLineBreakMode::TruncateTail);
    EXPECT_EQ(ltr.direction, Qt::LeftToRight);
    // The alignment is AlignLeading in both directions; only the text direction decides which edge
    // is leading.
    EXPECT_EQ(ltr.alignment, Qt::AlignLeading);
    EXPECT_EQ(ltr.elideMode(), Qt::ElideRight);
    EXPECT_EQ(ltr.textOption().wrapMode(), QTextOption::NoWrap);
    EXPECT_EQ(ltr.textOption().textDirection(), Qt::LeftToRight);

    rightToLeft();
    LHParagraphStyle rtl = LHNaturalParagraphStyle(LHLineBreakMode::TruncateTail);
    EXPECT_EQ(rtl.direction, Qt::RightToLeft);
    EXPECT_EQ(rtl.alignment, Qt::AlignLeading);
    EXPECT_EQ(rtl.textOption().textDirection(), Qt::RightToLeft);
    // Without AlignAbsolute, Qt takes leading as the right edge in a right-to-left option.
    EXPECT_FALSE(rtl.textOption().alignment() & Qt::AlignAbsolute);

    // Each line-break mode maps to one wrap or elide setting: the wrapping modes wrap, the
    // truncating ones elide at head, middle or tail, and Clip does neither.
    EXPECT_EQ(LHNaturalParagraphStyle(LHLineBreakMode::WordWrap).textOption().wrapMode(), QTextOption::WordWrap);
    EXPECT_EQ(LHNaturalParagraphStyle(LHLineBreakMode::CharWrap).textOption().wrapMode(), QTextOption::WrapAnywhere);
    EXPECT_EQ(LHNaturalParagraphStyle(LHLineBreakMode::TruncateHead).elideMode(), Qt::ElideLeft);
    EXPECT_EQ(LHNaturalParagraphStyle(LHLineBreakMode::TruncateMiddle).elideMode(), Qt::ElideMiddle);
    EXPECT_EQ(LHNaturalParagraphStyle(LHLineBreakMode::Clip).elideMode(), Qt::ElideNone);
}

// Which half of a wide box the text lands in when drawn with the natural style.
bool inkOnRightHalf()
{
    // Starts fully transparent, so any pixel with alpha above zero is ink from the drawn text.
    QImage image(200, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        QFont font;
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, 200, 20), QStringLiteral("abc"),
                         LHNaturalParagraphStyle(LHLineBreakMode::TruncateTail).textOption());
    }
    int left = 0, right = 0;
    // Counts inked pixels per half; x < 100 is the left half of the 200-wide box.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                (x < 100 ? left : right)++;
    // Fails when nothing was drawn, since then the comparison below would mean nothing.
    EXPECT_GT(left + right, 0);
    return right > left;
}

TEST_F(LHLayoutDirectionTest, NaturalAlignmentIsTheLeadingEdge)
{
    EXPECT_FALSE(inkOnRightHalf());
    rightToLeft();
    EXPECT_TRUE(inkOnRightHalf());
}

// A left-to-right text set in a right-to-left line keeps its order: each of its lines is isolated,
// right to left only, and the marks come off again for what is copied.
TEST_F(LHLayoutDirectionTest, LeftToRightTextIsIsolatedLineByLineOnlyRightToLeft)
{
    // U+2066 opens a left-to-right isolate and U+2069 closes it.
    const QString lri(QChar(0x2066));
    const QString pdi(QChar(0x2069));
    const struct {
        const char* name;
        QString text;
        QString rightToLeft;
    } cases[] = {
        {"path", QStringLiteral("/Applications/NORBA/norbafiles/www/projects/demo/"),
         lri + QStringLiteral("/Applications/NORBA/norbafiles/www/projects/demo/") + pdi},
        {"linesOfOutput", QStringLiteral("AH00558: httpd: Could not reliably determine\n\nSyntax OK."),
         lri + QStringLiteral("AH00558: httpd: Could not reliably determine") + pdi + QStringLiteral("\n\n") + lri
             + QStringLiteral("Syntax OK.") + pdi},
        {"empty", QStringLiteral(""), QStringLiteral("")},
        {"null", QString(), QString()},
    };
    // In the multi-line case each non-empty line gets its own pair of marks and the empty line
    // between them none.
    for (const auto& c : cases) {
        EXPECT_EQ(LHLeftToRightText(c.text), c.text) << c.name;
        rightToLeft();
        EXPECT_EQ(LHLeftToRightText(c.text), c.rightToLeft) << c.name;
        EXPECT_EQ(LHWithoutLeftToRightMarks(LHLeftToRightText(c.text)), c.text) << c.name;
        // Set back inside the loop so the next case's first check runs left to right again.
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }
    // Null input stays null, not merely empty.
    EXPECT_TRUE(LHLeftToRightText(QString()).isNull());
}

// The x at which the first "/" of `text` is drawn, set right to left in a line 400 wide, and the x
// of its first letter.
std::pair<qreal, qreal> slashAndLetter(const QString& text, qsizetype letter)
{
    QTextLayout layout(text, QFont());
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(400);
    layout.endLayout();
    const auto xOf = [&](qsizetype at) {
        // -1 stands for no glyph at that position.
        const QList<QGlyphRun> runs = layout.glyphRuns(static_cast<int>(at), 1);
        return runs.isEmpty() || runs.first().positions().isEmpty() ? -1.0 : runs.first().positions().first().x();
    };
    return {xOf(text.indexOf(QLatin1Char('/'))), xOf(letter)};
}

// Set right to left, a bare path has its leading slash at its right end; an isolated one keeps it
// before its first letter, at the left.
TEST_F(LHLayoutDirectionTest, AnIsolatedPathKeepsItsSlashBeforeItsFirstLetter)
{
    const QString path = QStringLiteral("/Applications/NORBA/www/");
    // Unmarked, the slash is drawn to the right of the first letter, at index 1.
    const auto [bareSlash, bareLetter] = slashAndLetter(path, 1);
    EXPECT_GT(bareSlash, bareLetter);
    rightToLeft();
    const QString isolated = LHLeftToRightText(path);
    // The LRI mark shifts the first letter to index 2, so it is found by its character instead.
    const auto [slash, letter] = slashAndLetter(isolated, isolated.indexOf(QLatin1Char('A')));
    EXPECT_LT(slash, letter);
}

}  // namespace
