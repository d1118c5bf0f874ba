// The live session's pieces that need no peer: final rows, the partial batcher, the log line,
// the level meter, and how a transcript is cut into documents.
#include "support/await.h"

#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "session/final_row.h"
#include "session/input_level.h"
#include "session/partial_batcher.h"
#include "session/session_log.h"
#include "session/transcript_parts.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::session;
using namespace nolv::test;
using namespace std::chrono_literals;

// The expected values imply 62.5 ms per UTF-16 code unit, rounded half away from zero, then
// clamped to the range 600 to 4000 ms. For example, 10 units give exactly 625, 4 units give 250
// which is raised to 600, and 100 units give 6250 which is lowered to 4000.
TEST(FinalRows, FallbackDurations)
{
    const struct
    {
        qsizetype length;
        qint64 duration;
    } cases[] = {
        {4, 600},    // 250, raised
        {9, 600},    // 562.5 rounds to 563, raised
        {10, 625},
        {20, 1250},
        {63, 3938},  // 3937.5 rounds away from zero
        {64, 4000},
        {100, 4000}, // 6250, lowered
    };
    for (const auto &c : cases)
        EXPECT_EQ(fallbackDurationMs(c.length), c.duration) << c.length;
}

TEST(FinalRows, TimesKeptOrReplaced)
{
    // The trailing newline makes 21 code units, but the row keeps 20 after trimming. Every
    // fallback end below is therefore 20 × 62.5 = 1250 ms past the start; 21 units would have
    // given 1313.
    const QString twenty = QStringLiteral("twenty code units ok\n");
    // Times count as usable only when the start is not negative and the end is not before the
    // start. Otherwise both are replaced: the row starts at lastEnd and lasts the fallback
    // duration, for example 8000 to 9250. A start of -1 replaces a usable end too, as in the
    // 0..1250 case.
    const struct
    {
        qint64 start, end, lastEnd;
        qint64 rowStart, rowEnd;
    } cases[] = {
        {-1, -1, 8000, 8000, 9250},     // unusable times follow the last row
        {1000, 1000, 0, 1000, 1000},    // end equal to start is kept
        {3000, 2000, 500, 500, 1750},   // end before start
        {-1, 5000, 0, 0, 1250},         // the first row of a session starts at 0
        {2000, -1, 7000, 7000, 8250},
        {100, 1900, 99999, 100, 1900},  // usable times are kept whatever came before
    };
    for (const auto &c : cases) {
        // rowForFinal returns an optional so that blank text can produce no row at all; here the
        // text is never blank, so a row is required.
        const std::optional<TranscriptRow> row = rowForFinal(c.start, c.end, twenty, c.lastEnd);
        ASSERT_TRUE(row) << c.start;
        EXPECT_EQ(row->startMs, c.rowStart) << c.start << ".." << c.end;
        EXPECT_EQ(row->endMs, c.rowEnd) << c.start << ".." << c.end;
        EXPECT_EQ(row->text, QStringLiteral("twenty code units ok"));
        // Rows built from finals never carry a speaker, whatever the times were.
        EXPECT_FALSE(row->speaker);
    }
}

// Only trailing whitespace is trimmed. Text that is all whitespace, or empty, gives no row rather
// than a row with empty text.
TEST(FinalRows, OnlyTrailingSpaceIsRemoved)
{
    EXPECT_EQ(rowForFinal(0, 1, QStringLiteral("  leading stays \t\n"), 0)->text, QStringLiteral("  leading stays"));
    EXPECT_FALSE(rowForFinal(0, 1, QStringLiteral(" \n\t "), 0));
    EXPECT_FALSE(rowForFinal(0, 1, QString(), 0));
    // Length in UTF-16 code units: an emoji counts two.
    EXPECT_EQ(rowForFinal(-1, -1, QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("abcdefgh"), 0)->endMs, 625);
}

// The line is the local time with milliseconds in ISO form, then the tag in brackets, then the
// message after one space.
TEST(SessionLog, LineForm)
{
    const QDateTime time(QDate(2025, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime);
    EXPECT_EQ(sessionLogLine(time, QStringLiteral("START"), QStringLiteral("Begin.")), QStringLiteral("[2025-03-04T05:06:07.089][START] Begin."));
}

// The level is in dBFS mapped linearly so that -60 dB and below read 0 and 0 dB reads 1. For
// example, 3277/32767 is about 0.1, which is -20 dB, so the level is (60 − 20)/60 ≈ 0.667. An
// amplitude of 16 is about -66 dB, which clamps to 0.
TEST(InputLevel, DecibelScale)
{
    // Builds 2400 little-endian 16-bit samples (4800 bytes) alternating between −amplitude and
    // +amplitude. For this square wave the peak and the RMS are the same value.
    const auto chunkOf = [](qint16 amplitude) {
        QByteArray pcm(4800, Qt::Uninitialized);
        for (int i = 0; i < 2400; ++i)
            qToLittleEndian<qint16>(i % 2 ? amplitude : qint16(-amplitude), pcm.data() + 2 * i);
        return pcm;
    };
    EXPECT_EQ(inputLevel(QByteArray()), 0);
    EXPECT_EQ(inputLevel(chunkOf(0)), 0);
    EXPECT_EQ(inputLevel(chunkOf(16)), 0); // below -60 dBFS
    EXPECT_NEAR(inputLevel(chunkOf(3277)), 40.0 / 60.0, 0.01); // -20 dBFS
    EXPECT_NEAR(inputLevel(chunkOf(32767)), 1.0, 0.001);
}

// The batcher flushes at most once per 30 ms interval. Each flushed string lands in shown, so the
// tests can count how many deliveries happened and what each held.
class Partials : public ::testing::Test
{
protected:
    QStringList shown;
    PartialBatcher batcher{[this](const QString &text) { shown << text; }, 30ms};

    // The predicate is never true, so this simply runs the event loop for 120 ms, four intervals,
    // which lets any pending flush timer fire.
    void settle() { waitUntil([] { return false; }, 120ms); }
};

// Deltas are concatenated in arrival order and handed over as one string only after the interval.
// Nothing is delivered from inside add().
TEST_F(Partials, DeltasAreShownTogetherOncePerInterval)
{
    batcher.add(QStringLiteral("hel"));
    batcher.add(QStringLiteral("lo "));
    batcher.add(QStringLiteral("world"));
    EXPECT_TRUE(shown.isEmpty());
    settle();
    EXPECT_EQ(shown, QStringList{QStringLiteral("hello world")});
    // After a flush the next batch starts empty, so only the new delta is shown, not the earlier
    // text again.
    batcher.add(QStringLiteral("!"));
    settle();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("hello world"), QStringLiteral("!")}));
}

// A final (or a close, or Stop) within the interval: the partial text is never shown.
TEST_F(Partials, DiscardedTextIsNeverShown)
{
    // discard() must both empty the pending text and stop a flush that is already scheduled from
    // showing anything.
    batcher.add(QStringLiteral("replaced by the row"));
    batcher.discard();
    EXPECT_TRUE(batcher.pending().isEmpty());
    settle();
    EXPECT_TRUE(shown.isEmpty());
    // Text after the final starts a new batch under the new epoch, and is shown.
    batcher.add(QStringLiteral("next"));
    settle();
    EXPECT_EQ(shown, QStringList{QStringLiteral("next")});
}

namespace {

// Rows are contiguous 1800 ms slices with no gaps, so each row ends where the next begins. Each
// row's text is one letter repeated, cycling a to z.
SessionTranscript sessionWithRows(int count, int textLength)
{
    SessionTranscript session;
    session.uid = QStringLiteral("alice");
    session.languageCode = QStringLiteral("en");
    session.sourceId = QStringLiteral("app:42");
    // The same stamp appears in the expected source recording path of the first parts test.
    session.recordingStamp = cloud::model::RecordingStamp::parse(u"1700000000123");
    for (int i = 0; i < count; ++i)
        session.rows.append(TranscriptRow{i * 1800LL, i * 1800LL + 1800, QString(textLength, QChar(char16_t(u'a' + i % 26))), std::nullopt});
    return session;
}

// A function-local static counter makes ids unique across every test in the program. The number is
// zero-padded to 17 digits, so each id is 20 characters, such as doc00000000000000001.
QString counterId()
{
    static int next = 0;
    return QStringLiteral("doc%1").arg(++next, 17, 10, QLatin1Char('0'));
}

} // namespace

// These are the fields a cloud create would write for one part; the parts tests both inspect them
// and measure their stored size.
cloud::FieldMap fieldsOf(const QString &uid, const store::SessionPart &part)
{
    return cloud::model::newTranscriptCreate(uid, part.id, part.transcript).fields;
}

TEST(TranscriptParts, AShortSessionIsOneDocumentWithThePlainTitle)
{
    // A session that fits in one document keeps the caller's id and gets the default title, with
    // no part suffix.
    const QList<store::SessionPart> parts = transcriptParts(sessionWithRows(3, 20), QStringLiteral("draft"), counterId);
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].id, QStringLiteral("draft"));
    EXPECT_EQ(parts[0].transcript.title, QStringLiteral("New Transcription"));
    EXPECT_EQ(parts[0].transcript.rows.size(), 3);
    const cloud::FieldMap fields = fieldsOf(QStringLiteral("alice"), parts[0]);
    EXPECT_EQ(fields.at(QStringLiteral("title")).toString(), QStringLiteral("New Transcription"));
    EXPECT_TRUE(fields.at(QStringLiteral("createdAt")).isServerTimestamp());
    EXPECT_EQ(fields.at(QStringLiteral("recordingSrcPath")).toString(), QStringLiteral("users/alice/recordings_src/rec_1700000000123.wav"));
    // Live rows carry exactly start, end and text.
    EXPECT_EQ(fields.at(QStringLiteral("segments")).toArray().at(0).toMap().size(), 3u);
}

// The session is far beyond one document's budget, so it must be cut into several parts, each
// measured with the same size rules the budget uses.
TEST(TranscriptParts, ALongSessionIsCutIntoPartsUnderTheLimit)
{
    // About 25 hours of continuous speech: 50,000 rows of 60 characters.
    SessionTranscript session = sessionWithRows(50000, 60);
    session.title = QStringLiteral("Interrupted transcription of 2026-12-17 09:05");
    const QList<store::SessionPart> parts = transcriptParts(session, QStringLiteral("draft"), counterId);
    // Only a lower bound on the count is checked, so a change in per-row overhead does not break
    // the test.
    ASSERT_GE(parts.size(), 4);
    EXPECT_EQ(parts[0].id, QStringLiteral("draft"));
    qsizetype rows = 0;
    QSet<QString> ids;
    for (int i = 0; i < parts.size(); ++i) {
        const store::SessionPart &part = parts[i];
        // Each part is measured at its real path, because the document name counts toward the
        // stored size.
        const qint64 size = storedDocumentSize(cloud::model::transcriptDocPath(session.uid, part.id), fieldsOf(session.uid, part));
        EXPECT_LE(size, kDocumentBudgetBytes) << i;
        // Once a session is split, every part's title gets a 1-based "(part i of n)" suffix.
        EXPECT_EQ(part.transcript.title, QStringLiteral("Interrupted transcription of 2026-12-17 09:05 (part %1 of %2)").arg(i + 1).arg(parts.size()));
        EXPECT_EQ(part.transcript.recordingStamp, session.recordingStamp);
        EXPECT_EQ(part.transcript.sourceId, session.sourceId);
        ids.insert(part.id);
        rows += part.transcript.rows.size();
        // Every part except the last must be over 90% of the budget, which shows that rows are
        // packed in greedily rather than spread evenly.
        if (i < parts.size() - 1) {
            EXPECT_GT(size, kDocumentBudgetBytes * 9 / 10) << i; // parts are full but the last
        }
    }
    EXPECT_EQ(rows, session.rows.size()); // nothing lost, nothing twice, in order
    // Because the rows are contiguous, this equality shows that no row was skipped or repeated at
    // the first cut.
    EXPECT_EQ(parts[1].transcript.rows.first().startMs, parts[0].transcript.rows.last().endMs);
    // The first part reuses the caller's id and the others draw theirs from counterId, so every id
    // must be distinct.
    EXPECT_EQ(ids.size(), parts.size());
}

// The sizes the test pins down are as follows. A string is its UTF-8 bytes plus 1, so "héllo" is 6
// + 1 = 7. An integer and a server timestamp are 8 each, and null is 1. A map entry is its key
// plus 1, then its value: 2 + 1 = 3. An array is the sum of its elements: 8 + 3 = 11.
TEST(TranscriptParts, StoredSizeFollowsFirestoresRules)
{
    using cloud::FieldMap;
    using cloud::FieldValue;
    // Name: "users"(6) + "alice"(6) + "transcriptions"(15) + "d"(2) + 16 = 45; plus 32.
    EXPECT_EQ(storedDocumentSize(QStringLiteral("users/alice/transcriptions/d"), {}), 77);
    EXPECT_EQ(storedValueSize(FieldValue(QStringLiteral("héllo"))), 7);
    EXPECT_EQ(storedValueSize(FieldValue(qint64(5))), 8);
    EXPECT_EQ(storedValueSize(FieldValue()), 1);
    EXPECT_EQ(storedValueSize(FieldValue::serverTimestamp()), 8);
    EXPECT_EQ(storedValueSize(FieldValue(FieldMap{{QStringLiteral("k"), true}})), 3);
    EXPECT_EQ(storedValueSize(FieldValue(cloud::FieldArray{FieldValue(1), FieldValue(QStringLiteral("ab"))})), 11);
}
