// The transcript's time texts and the width of its time column.
#include "transcript/time_format.h"
#include "transcript/transcript_view.h"
#include "transcript/ts_box_width.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace nolv::transcript;

namespace {

const QString nbsp(QChar(0x00A0));
const QString arrow(QChar(0x2192));

} // namespace

TEST(TimeFormat, Clock)
{
    const struct
    {
        qint64 ms;
        const char16_t *text;
    } cases[] = {
        {0, u"00:00:00"},
        {999, u"00:00:00"},
        {3723000, u"01:02:03"},
        {3725500, u"01:02:05"},
        {86399999, u"23:59:59"},
        {360000000, u"100:00:00"}, // hours are not wrapped
        {-1, u"\u2014:\u2014:\u2014"},
        {-5000, u"\u2014:\u2014:\u2014"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fmtClock(c.ms), QString::fromUtf16(c.text)) << c.ms;
}

TEST(TimeFormat, MinutesAndSeconds)
{
    EXPECT_EQ(fmtMmSs(61900), QStringLiteral("01:01"));
    EXPECT_EQ(fmtMmSs(75 * 60 * 1000), QStringLiteral("75:00")); // minutes are not wrapped
    EXPECT_EQ(fmtMmSs(0), QStringLiteral("00:00"));
    EXPECT_EQ(fmtMmSs(59999), QStringLiteral("00:59"));
    EXPECT_EQ(fmtMmSs(-1), QStringLiteral("00:00"));
}

TEST(TimeFormat, RowTimeTextKeepsTheArrowBetweenNoBreakSpaces)
{
    EXPECT_EQ(timeRangeText(3723000, 3725500), QStringLiteral("01:02:03") + nbsp + arrow + nbsp + QStringLiteral("01:02:05"));
    EXPECT_EQ(timeRangeText(-1, 2000), QString::fromUtf16(u"\u2014:\u2014:\u2014") + nbsp + arrow + nbsp + QStringLiteral("00:00:02"));
    EXPECT_FALSE(timeRangeText(0, 0).contains(u' '));
    EXPECT_EQ(liveTimeSample(), QStringLiteral("00:00:00") + nbsp + arrow + nbsp + QStringLiteral("00:00:00"));
}

// The contract's worked examples: a 130-pixel time text in rows of 600, 350 and 300 pixels.
TEST(TimeColumn, WorkedExamples)
{
    const struct
    {
        qreal textWidth, maxWidth, expected;
    } cases[] = {
        {130, 600, 144},  // avail 352, cap min(352, 228): the text's width + 14
        {130, 350, 102},  // avail 102 is not below 97.5; cap min(102, 133): scaled down to 102
        {130, 300, -1},   // avail 52 < 97.5: the narrow form
        {130, 248, -1},   // no room at all beside the 240-pixel text
        {0, 248, 0},      // an empty time text in a row with nothing to spare
        {100, 2000, 114}, // wide rows: the column is as wide as its text needs
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(tsBoxWidthFor(c.textWidth, c.maxWidth), c.expected) << c.textWidth << " in " << c.maxWidth;
}

TEST(TimeColumn, MeasuresTheTextInTheTimeFont)
{
    const QFont font = TranscriptView::timeFont();
    const QString text = timeRangeText(3723000, 3725500);
    const qreal tw = QFontMetricsF(font).horizontalAdvance(text);
    ASSERT_GT(tw, 50);
    EXPECT_DOUBLE_EQ(computeTsBoxWidth(font, text, 1000), tw + 14);
    EXPECT_EQ(computeTsBoxWidth(font, text, 250), -1);
    TranscriptView view;
    EXPECT_DOUBLE_EQ(view.timeColumnWidth(text, 1000), tw + 14);
    EXPECT_DOUBLE_EQ(view.liveColumnWidth(1000), QFontMetricsF(font).horizontalAdvance(liveTimeSample()) + 14);
}

// The column does not wobble as times change: every digit takes the same width.
TEST(TimeColumn, DigitsHaveEqualWidth)
{
    const QFontMetricsF metrics(TranscriptView::timeFont());
    const qreal zero = metrics.horizontalAdvance(QStringLiteral("0"));
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QString(QChar(digit))), zero) << char(digit);
}
