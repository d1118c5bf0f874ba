// Cutting the captured stream into segments: where cuts fall, what is carried over, what is
// dropped, and the slots and spans the segments get.
#include "qt_printers.h"
#include "pcm.h"

#include "realtime/segment_buffer.h"
#include "realtime/segmenter.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <vector>

using namespace nolv::realtime;
using namespace nolv::test;

namespace {

// Owns a Segmenter whose segment callback appends to `segments` and whose log callback appends to
// `lines`.
struct Recorder
{
    std::vector<Segmenter::Segment> segments;
    QStringList lines;
    Segmenter segmenter{[this](Segmenter::Segment s) { segments.push_back(std::move(s)); },
                        [this](const QString &line) { lines << line; }};

    // Passes the same chunk to addChunk `times` times.
    void feed(const QByteArray &chunk, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            segmenter.addChunk(chunk);
    }
};

// Bytes follow (i + seed) & 0x7f, so chunks made with different seeds can be told apart byte by
// byte.
QByteArray counting(qsizetype bytes, int seed)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i)
        data[i] = char((i + seed) & 0x7f);
    return data;
}

} // namespace

TEST(SegmentBuffer, SplitsChunksInPlaceAndJoinsHeadAndTail)
{
    detail::SegmentBuffer buffer;
    const QByteArray a = counting(10, 0), b = counting(6, 50), c = counting(4, 90);
    // Total 10 + 6 + 4 = 20 bytes, with the empty add contributing nothing.
    buffer.add(a);
    buffer.add(QByteArray()); // ignored
    buffer.add(b);
    buffer.add(c);
    ASSERT_EQ(buffer.length(), 20);

    // Keep the last 7 bytes: a whole, 3 bytes of b go to the head; b's rest stays as a view.
    EXPECT_EQ(buffer.takeHeadKeepingTail(7), a + b.left(3));
    // 20 − 13 = 7 bytes remain: the last 3 of b and all 4 of c.
    EXPECT_EQ(buffer.length(), 7);
    EXPECT_EQ(buffer.takeHeadKeepingTail(7), QByteArray()); // nothing before the tail
    EXPECT_EQ(buffer.takeHeadKeepingTail(50), QByteArray()); // keep clamps to the length
    EXPECT_EQ(buffer.takeHeadKeepingTail(-3), b.mid(3) + c); // a negative keep takes it all
    EXPECT_TRUE(buffer.isEmpty());
    // Draining an empty buffer yields an empty array.
    EXPECT_EQ(buffer.drainBytes(), QByteArray());

    buffer.add(a);
    buffer.add(b);
    // drainBytes returns everything in order and leaves the buffer empty.
    EXPECT_EQ(buffer.drainBytes(), a + b);
    EXPECT_EQ(buffer.length(), 0);
}

TEST(SegmentBuffer, HoldsChunksByReference)
{
    detail::SegmentBuffer buffer;
    const QByteArray a = counting(4800, 1), b = counting(4800, 2);
    buffer.add(a);
    buffer.add(b);
    const QByteArray head = buffer.takeHeadKeepingTail(4800);
    EXPECT_EQ(head.constData(), a.constData()); // a whole chunk is handed on, not copied
    const QByteArray tail = buffer.drainBytes();
    // The remaining whole chunk is handed on as the same data too.
    EXPECT_EQ(tail.constData(), b.constData());
}

TEST(Loudness, ThresholdsDependOnSpeech)
{
    struct Case
    {
        qint16 amplitude;
        bool quietOut, loudOut, loudIn;
    };
    // A square wave's RMS equals its amplitude. Out of speech, quiet is below 250 and loud is from
    // 480. In speech, loud is from 320, so kMid (300) is neither loud nor quiet either way.
    const Case cases[] = {
        {0, true, false, false},     {249, true, false, false},  {250, false, false, false},
        {319, false, false, false},  {320, false, false, true},  {479, false, false, true},
        {480, false, true, true},    {5000, false, true, true},
    };
    for (const Case &c : cases) {
        Recorder r;
        const QByteArray chunk = squareWave(kChunk, c.amplitude);
        EXPECT_EQ(r.segmenter.isQuiet(chunk), c.quietOut) << c.amplitude;
        EXPECT_EQ(r.segmenter.isLoud(chunk), c.loudOut) << c.amplitude;
        // One loud chunk is enough to enter speech, so isLoud is asked again under the in-speech
        // threshold.
        r.feed(loud()); // now in speech
        ASSERT_TRUE(r.segmenter.inSpeech());
        EXPECT_EQ(r.segmenter.isLoud(chunk), c.loudIn) << c.amplitude;
    }
    Recorder r;
    // A single byte holds no whole sample, so it counts as quiet and not loud.
    EXPECT_TRUE(r.segmenter.isQuiet(QByteArray(1, char(0x7f)))); // no whole sample
    EXPECT_FALSE(r.segmenter.isLoud(QByteArray(1, char(0x7f))));
    // An odd last byte is ignored.
    EXPECT_DOUBLE_EQ(pcmRms(squareWave(4, 1000) + QByteArray(1, char(0x7f))), 1000.0);
}

// 4800 bytes is 100 ms, so 48 bytes make 1 ms. 23/48 ≈ 0.48 gives 0, 24/48 = 0.5 gives 1, 7655/48
// ≈ 159.48 gives 159, and 7656/48 = 159.5 gives 160.
TEST(Segmenter, DurationsRoundHalvesAwayFromZero)
{
    using nolv::pcm::durationMs;
    EXPECT_EQ(durationMs(0), 0);
    EXPECT_EQ(durationMs(23), 0);
    EXPECT_EQ(durationMs(24), 1);
    EXPECT_EQ(durationMs(4800), 100);
    EXPECT_EQ(durationMs(7655), 159);
    EXPECT_EQ(durationMs(7656), 160);
}

TEST(Segmenter, ContinuousLoudAudioIsCutAtTheHardCap)
{
    Recorder r;
    // 54 chunks are 5400 ms. The 1800 ms cap is 86400 bytes, or 18 chunks, so exactly three
    // segments come out with nothing carried.
    r.feed(loud(), 54);
    ASSERT_EQ(r.segments.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.segments[i].slot, i);
        EXPECT_EQ(r.segments[i].startMs, 1800 * i);
        EXPECT_EQ(r.segments[i].durMs, 1800);
        EXPECT_EQ(r.segments[i].bytes.size(), 86400);
    }
    EXPECT_EQ(r.segmenter.currentLength(), 0); // nothing carried
    EXPECT_EQ(r.segmenter.audioCursorMs(), 5400);
    EXPECT_TRUE(r.lines.contains(QStringLiteral("[seg] armed (>= 1000ms)")));
    EXPECT_TRUE(r.lines.contains(QStringLiteral("[seg] HARD CAP @~1800ms → head=86400B (~1800ms), carry tail=0B")));
    EXPECT_TRUE(r.lines.contains(QStringLiteral("[seg] enqueued slot=1 86400B @1800ms (+1800ms)")));
}

TEST(Segmenter, PauseCutCarriesTheQuietIntoTheEndOfUtterance)
{
    Recorder r;
    // 500 ms loud, then 500 ms quiet: at ~1000 ms the loud head is cut and the quiet 24000 bytes
    // stay for the next segment.
    r.feed(loud(), 5);
    r.feed(quiet(), 5);
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_EQ(r.segments[0].bytes, loud(kChunk) + loud(kChunk) + loud(kChunk) + loud(kChunk) + loud(kChunk));
    EXPECT_EQ(r.segments[0].durMs, 500);
    EXPECT_EQ(r.segmenter.currentLength(), 24000); // the quiet, carried
    EXPECT_EQ(r.lines.filter(QStringLiteral("boundary cut")).value(0),
              QStringLiteral("[seg] boundary cut @~1000ms (quiet 500ms) → head=24000B (~500ms), carry tail=24000B"));

    // Quiet reaches 700 ms since speech, so the end-of-utterance cut sends the carried 500 ms plus
    // 200 ms as one 700 ms segment at 500.
    r.feed(quiet(), 2);
    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_EQ(r.segments[1].slot, 1);
    EXPECT_EQ(r.segments[1].startMs, 500);
    EXPECT_EQ(r.segments[1].durMs, 700);
    EXPECT_EQ(r.lines.filter(QStringLiteral("EOS cut")).value(0),
              QStringLiteral("[seg] EOS cut (quiet 700ms, seg ~200ms) → head=33600B (~700ms), carry tail=0B"));
    EXPECT_FALSE(r.segmenter.inSpeech());
    EXPECT_EQ(r.segmenter.quietSinceSpeechMs(), 0);
}

TEST(Segmenter, QuietFromTheStartGoesOutASecondAtATime)
{
    Recorder r;
    // Ten quiet chunks, one second, are all one quiet run, so nothing is cut.
    r.feed(quiet(), 10);
    EXPECT_TRUE(r.segments.empty()); // the whole buffer is the quiet run: nothing to cut
    EXPECT_EQ(r.segmenter.currentLength(), 48000);
    EXPECT_FALSE(r.segmenter.armed());
    // After twenty chunks one 1000 ms segment has gone out and one second is still buffered.
    r.feed(quiet(), 10);
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_EQ(r.segments[0].durMs, 1000);
    EXPECT_EQ(r.segmenter.currentLength(), 48000);
    r.feed(quiet(), 20);
    ASSERT_EQ(r.segments.size(), 3u);
    EXPECT_EQ(r.segments[1].startMs, 1000);
    EXPECT_EQ(r.segments[2].startMs, 2000);
    EXPECT_EQ(r.segments[2].durMs, 1000);
}

TEST(Segmenter, EndOfUtteranceRemainderBelow300msIsDropped)
{
    struct Case
    {
        int midChunks;
        int quietAfterCut; // until 700 ms have passed since the speech
        bool sent;
    };
    // loud 500 ms, then neither-loud-nor-quiet chunks, then quiet ones: a pause cut carries
    // 100 ms, and what is left when 700 ms have passed since the speech decides.
    for (const Case c : {Case{5, 1, false}, Case{4, 2, true}}) {
        Recorder r;
        r.feed(loud(), 5);
        // Chunks at kMid are neither loud nor quiet. They decide how much is left for the
        // end-of-utterance cut: below 300 ms it is dropped, at 300 ms it is sent.
        r.feed(mid(), c.midChunks);
        r.feed(quiet(), 1);
        ASSERT_EQ(r.segments.size(), 1u) << c.midChunks; // the pause cut
        // Taken after the pause cut, to show that a dropped remainder leaves the timeline where it
        // was.
        const qint64 cursor = r.segmenter.audioCursorMs();
        r.feed(quiet(), c.quietAfterCut);
        EXPECT_FALSE(r.segmenter.inSpeech()) << c.midChunks;
        // Sent or dropped, the buffer ends empty.
        EXPECT_EQ(r.segmenter.currentLength(), 0);
        if (c.sent) {
            ASSERT_EQ(r.segments.size(), 2u);
            EXPECT_EQ(r.segments[1].bytes.size(), 14400); // exactly 300 ms is still sent
        } else {
            EXPECT_EQ(r.segments.size(), 1u);
            EXPECT_EQ(r.segmenter.audioCursorMs(), cursor); // dropped audio does not move the timeline
        }
    }
}

TEST(Segmenter, HeadsAround160msAreRegisteredByTheirRoundedLength)
{
    // A loud head of `bytes`, then one second of quiet: the pause cut sends the head alone.
    for (const qsizetype bytes : {7655, 7656, 7679, 7680}) {
        Recorder r;
        r.feed(loud(bytes));
        r.feed(quiet(48000));
        // 7655 bytes round to 159 ms, below the smallest head that is cut. 7679 rounds to 160 and
        // is sent with all its bytes.
        if (bytes == 7655) {
            EXPECT_TRUE(r.segments.empty()); // 159 ms: not cut
            continue;
        }
        ASSERT_EQ(r.segments.size(), 1u) << bytes;
        EXPECT_EQ(r.segments[0].bytes.size(), bytes);
        EXPECT_EQ(r.segments[0].durMs, 160);
        // The cursor moves by the rounded 160 ms, not by the exact byte length.
        EXPECT_EQ(r.segmenter.audioCursorMs(), 160);
    }
}

TEST(Segmenter, EmptyChunkChangesNothing)
{
    Recorder r;
    r.feed(loud(), 3);
    // Twenty empty chunks leave the 14400 captured bytes and 300 ms unchanged.
    r.feed(QByteArray(), 20);
    EXPECT_EQ(r.segmenter.captureBytes(), 3 * kChunk);
    EXPECT_EQ(r.segmenter.segmentMs(), 300);
    EXPECT_TRUE(r.segments.empty());
}

TEST(Segmenter, ReportsEvery256KiBReceived)
{
    Recorder r;
    // 55 chunks are 264000 bytes, the first total past 262144, and 264000/1024 ≈ 257.8 prints as
    // ~257. 110 chunks give 528000/1024 ≈ 515.6, printed as ~515.
    r.feed(quiet(), 110); // 528000 bytes: crosses 262144 and 524288
    const QStringList debug = r.lines.filter(QStringLiteral("[debug]"));
    EXPECT_EQ(debug, (QStringList{QStringLiteral("[debug] received ~257KB from plugin"),
                                  QStringLiteral("[debug] received ~515KB from plugin")}));
}

TEST(Segmenter, FlushSendsTheBufferedRestWhenLongEnough)
{
    Recorder r;
    // 300 ms is long enough to be sent by flush.
    r.feed(loud(), 3);
    r.segmenter.flush();
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_EQ(r.segments[0].durMs, 300);
    EXPECT_TRUE(r.lines.contains(QStringLiteral("[seg] finish flush → head=14400B (~300ms)")));

    Recorder shortRest;
    // A 100 ms rest is skipped, and it is discarded rather than kept.
    shortRest.feed(loud(4800));
    shortRest.segmenter.flush();
    EXPECT_TRUE(shortRest.segments.empty());
    EXPECT_TRUE(shortRest.lines.contains(QStringLiteral("[seg][skip] head too small (100ms)")));
    EXPECT_EQ(shortRest.segmenter.currentLength(), 0);
}

TEST(Loudness, RmsIsExactForExtremeSamplesAndAnyLength)
{
    // Full-scale negative samples (the largest squares) and lengths around the 8-sample steps.
    for (const qsizetype samples : {1, 7, 8, 9, 17, 2400}) {
        QByteArray pcm(samples * 2, Qt::Uninitialized);
        double expectedSum = 0;
        for (qsizetype i = 0; i < samples; ++i) {
            // Every third sample is −32768. The others are spread over the range by i * 977 −
            // 20000.
            const qint16 s = i % 3 == 0 ? qint16(-32768) : qint16(i * 977 - 20000);
            pcm[2 * i] = char(quint16(s) & 0xff);
            pcm[2 * i + 1] = char(quint16(s) >> 8);
            expectedSum += double(s) * double(s);
        }
        // Compared against a sum of squares computed in double, sample by sample.
        EXPECT_DOUBLE_EQ(pcmRms(pcm), std::sqrt(expectedSum / double(samples))) << samples;
    }
}
