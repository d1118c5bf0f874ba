/*
 * Checks the transcript exporters: the clock text used for times, the TXT, SubRip and WebVTT
 * renderings of a list of TranscriptRow values, and the file-type group a save dialog gets from a
 * suggested name. Rows carry a start and an end in milliseconds, the text and an optional speaker,
 * and -1 marks a missing time. Each table case renders its rows and compares the whole output byte
 * for byte. TXT shows a missing time as dashes, while SRT and VTT fill it in from the neighbouring
 * cues.
 */
#include "export/file_type_group.h"
#include "export/transcript_clock.h"
#include "export/transcript_render.h"
#include "transcript/time_format.h"

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::exporting;

namespace {

// The speaker defaults to none, so most cases pass only times and text.
TranscriptRow row(qint64 start, qint64 end, const char *text, std::optional<QString> speaker = std::nullopt)
{
    return TranscriptRow{start, end, QString::fromUtf8(text), std::move(speaker)};
}

} // namespace

// The TXT clock is the one that labels rows on screen.
TEST(ExportClock, ClockAndSrtTimeForms)
{
    // appendClock and fmtClock must give the same text for every case, because the TXT clock is
    // the one that labels rows on screen.
    struct Case { qint64 ms; const char *clock; const char *srt; };
    // 3723004 ms is 1 h 2 min 3 s 4 ms, which gives 01:02:03,004. 999 ms drops to 00:00:00 rather
    // than rounding up. 360000000 ms shows the hours growing past two digits to 100. A negative
    // time becomes dashes in the clock but zeros in SRT.
    const Case cases[] = {
        {0, "00:00:00", "00:00:00,000"},
        {999, "00:00:00", "00:00:00,999"},
        {3723004, "01:02:03", "01:02:03,004"},
        {360000000, "100:00:00", "100:00:00,000"},
        {59999, "00:00:59", "00:00:59,999"},
        {-1, "\u2014:\u2014:\u2014", "00:00:00,000"},
    };
    for (const Case &c : cases) {
        QByteArray clock;
        appendClock(clock, c.ms);
        EXPECT_EQ(clock, QByteArray(c.clock)) << c.ms;
        EXPECT_EQ(transcript::fmtClock(c.ms), QString::fromUtf8(c.clock)) << c.ms;
        EXPECT_EQ(fmtSrtTime(c.ms), QString::fromUtf8(c.srt)) << c.ms;
    }
}

TEST(ExportFormats, TxtLines)
{
    struct Case { QList<TranscriptRow> rows; const char *expected; };
    // Trailing whitespace, including blank trailing lines, is trimmed while leading spaces are
    // kept. A line break inside the text stays, the speaker never appears in TXT, and each row
    // ends with one newline.
    const Case cases[] = {
        {{}, ""},
        {{row(0, 999, "Hello")}, "[00:00:00 \u2192 00:00:00] Hello\n"},
        {{row(3723004, 360000000, "Late")}, "[01:02:03 \u2192 100:00:00] Late\n"},
        {{row(-1, 2000, "No start")}, "[\u2014:\u2014:\u2014 \u2192 00:00:02] No start\n"},
        {{row(1000, -1, "No end")}, "[00:00:01 \u2192 \u2014:\u2014:\u2014] No end\n"},
        {{row(0, 1000, "trailing  \n\t \n")}, "[00:00:00 \u2192 00:00:01] trailing\n"},
        {{row(0, 1000, "two\nlines ")}, "[00:00:00 \u2192 00:00:01] two\nlines\n"},
        {{row(0, 1000, "  leading kept")}, "[00:00:00 \u2192 00:00:01]   leading kept\n"},
        {{row(0, 1000, "Bonjour, ça va ?", QStringLiteral("A"))}, "[00:00:00 \u2192 00:00:01] Bonjour, ça va ?\n"},
        {{row(0, 1000, "a"), row(1000, 2000, "b")}, "[00:00:00 \u2192 00:00:01] a\n[00:00:01 \u2192 00:00:02] b\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(renderTxt(c.rows), QByteArray(c.expected)) << c.expected;
}

TEST(ExportFormats, SrtEntries)
{
    struct Case { const char *name; QList<TranscriptRow> rows; const char *expected; };
    // Cues are numbered from 1 and each is followed by a blank line. Inner blank lines are dropped
    // and CRLF becomes LF.
    const Case cases[] = {
        {"empty", {}, ""},
        {"one", {row(0, 999, "Hello")}, "1\n00:00:00,000 --> 00:00:00,999\nHello\n\n"},
        {"three numbered, speakers dropped",
         {row(0, 1000, "a", QStringLiteral("A")), row(3723004, 3724000, "b "), row(360000000, 360000500, "c\n")},
         "1\n00:00:00,000 --> 00:00:01,000\na\n\n"
         "2\n01:02:03,004 --> 01:02:04,000\nb\n\n"
         "3\n100:00:00,000 --> 100:00:00,500\nc\n\n"},
        {"inner line break kept", {row(0, 1000, "one\ntwo")}, "1\n00:00:00,000 --> 00:00:01,000\none\ntwo\n\n"},
        {"inner blank lines dropped", {row(0, 1000, "one\n\n  \r\ntwo\r\nthree")},
         "1\n00:00:00,000 --> 00:00:01,000\none\ntwo\nthree\n\n"},
        {"missing start of first cue is 0", {row(-1, 1500, "x")}, "1\n00:00:00,000 --> 00:00:01,500\nx\n\n"},
        {"missing start follows the previous end", {row(1000, 2000, "a"), row(-1, 2500, "b")},
         "1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:02,000 --> 00:00:02,500\nb\n\n"},
        {"missing end runs to the next start", {row(1000, -1, "a"), row(4000, 5000, "b")},
         "1\n00:00:01,000 --> 00:00:04,000\na\n\n2\n00:00:04,000 --> 00:00:05,000\nb\n\n"},
        {"missing end of the last cue is its start", {row(7000, -1, "a")}, "1\n00:00:07,000 --> 00:00:07,000\na\n\n"},
        {"both missing, chained", {row(1000, 2000, "a"), row(-1, -1, "b"), row(-1, -1, "c")},
         "1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:02,000 --> 00:00:02,000\nb\n\n3\n00:00:02,000 --> 00:00:02,000\nc\n\n"},
    };
    // Tracing the gap filling: for rows (1000, -1) and (4000, 5000) the first end becomes the next
    // start, 4000. In the chained case b's start is a's end, 2000; its end has no next start to
    // take, so it falls back to its own start. The same then happens to c, giving 2000 for both of
    // its times.
    for (const Case &c : cases)
        EXPECT_EQ(renderSrt(c.rows), QByteArray(c.expected)) << c.name;
}

TEST(ExportFormats, VttCues)
{
    struct Case { const char *name; QList<TranscriptRow> rows; const char *expected; };
    // The WEBVTT header appears even with no rows, and times use a dot instead of a comma. A
    // speaker becomes a voice span, but a speaker made only of spaces is left out. The characters
    // <, > and & are escaped in both text and speaker, so "-->" in the text cannot be read as a
    // timing line. Missing times are filled exactly as in SubRip.
    const Case cases[] = {
        {"empty", {}, "WEBVTT\n\n"},
        {"speaker as a voice span",
         {row(0, 1000, "a", QStringLiteral("Speaker 1")), row(3723004, 3724000, "b "), row(360000000, 360000500, "c", QStringLiteral(" "))},
         "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n<v Speaker 1>a\n\n"
         "01:02:03.004 --> 01:02:04.000\nb\n\n"
         "100:00:00.000 --> 100:00:00.500\nc\n\n"},
        {"markup and an arrow stay text", {row(0, 1000, "<b>x</b> & a --> b", QStringLiteral("<A&B>"))},
         "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n<v &lt;A&amp;B&gt;>&lt;b&gt;x&lt;/b&gt; &amp; a --&gt; b\n\n"},
        {"inner blank lines dropped", {row(0, 1000, "one\n\ntwo")}, "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\none\ntwo\n\n"},
        {"missing times as in SubRip", {row(-1, -1, "a"), row(4000, 5000, "b")},
         "WEBVTT\n\n00:00:00.000 --> 00:00:04.000\na\n\n00:00:04.000 --> 00:00:05.000\nb\n\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(renderVtt(c.rows), QByteArray(c.expected)) << c.name;
}

TEST(ExportFormats, TypeGroupFollowsTheSuggestedExtension)
{
    // One name gives the dialog its label, its extension list, the platform type identifier and
    // the filter string built from label and extension.
    const FileTypeGroup srt = FileTypeGroup::forSuggestedName(QStringLiteral("nolv_1700000000000.srt"));
    EXPECT_EQ(srt.label, QStringLiteral("SubRip Subtitle"));
    EXPECT_EQ(srt.extensions, QStringList{QStringLiteral("srt")});
    EXPECT_EQ(srt.uniformTypeIdentifiers, QStringList{QStringLiteral("public.plain-text")});
    EXPECT_EQ(srt.nameFilter(), QStringLiteral("SubRip Subtitle (*.srt)"));

    EXPECT_EQ(FileTypeGroup::forSuggestedName(QStringLiteral("nolv_1.vtt")).nameFilter(), QStringLiteral("WebVTT Subtitle (*.vtt)"));

    // The extension is matched regardless of case. An unknown extension falls back to the Text
    // label with no type identifiers.
    const FileTypeGroup txt = FileTypeGroup::forSuggestedName(QStringLiteral("nolv_1.TXT"));
    EXPECT_EQ(txt.label, QStringLiteral("Text"));
    EXPECT_EQ(txt.extensions, QStringList{QStringLiteral("txt")});

    const FileTypeGroup other = FileTypeGroup::forSuggestedName(QStringLiteral("notes.md"));
    EXPECT_EQ(other.label, QStringLiteral("Text"));
    EXPECT_TRUE(other.uniformTypeIdentifiers.isEmpty());
}
