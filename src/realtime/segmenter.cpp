/*
 * Measures the loudness of s16le PCM chunks and cuts the captured stream into segments. Each
 * addChunk() appends the chunk to the current buffer and updates the speech and quiet counters
 * from one RMS value. It then makes at most one cut: at a pause once armed, at the end of an
 * utterance, or at the hard cap. A cut hands the head to enqueueHead(), which numbers it and
 * places it on the timeline. flush() sends what remains.
 */
#include "realtime/segmenter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nolv::realtime {

namespace {

// Sum of the squares of `count` s16le samples, exact.
quint64 sumOfSquares(const unsigned char *bytes, qsizetype count)
{
    quint64 sum = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight samples per step: pmaddwd gives s0² + s1² per 32-bit lane. That pair sum reaches
    // 2^31 only for two samples of -32768, which still fits the lane read as unsigned, so
    // the lanes are widened to 64 bits with zeros.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 2 * i));
        const __m128i pairs = _mm_madd_epi16(v, v);
        acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(pairs, zero));
        acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(pairs, zero));
    }
    quint64 lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), acc);
    sum = lanes[0] + lanes[1];
#endif
    // Takes the samples left over by the SSE loop (count modulo 8), or all of them without SSE,
    // each built little-endian from its two bytes.
    for (; i < count; ++i) {
        const qint32 s = qint16(quint16(bytes[2 * i]) | quint16(bytes[2 * i + 1]) << 8);
        sum += quint64(qint64(s) * s);
    }
    return sum;
}

} // namespace

double pcmRms(const QByteArray &chunk)
{
    // A trailing partial frame is left out; fewer bytes than one frame give the -1 that isQuiet()
    // counts as quiet and isLoud() as not loud.
    const qsizetype samples = chunk.size() / pcm::kBytesPerFrame;
    if (samples == 0)
        return -1;
    // Summed exactly in 64 bits; one conversion to double at the end.
    const quint64 sum = sumOfSquares(reinterpret_cast<const unsigned char *>(chunk.constData()), samples);
    return std::sqrt(double(sum) / double(samples));
}

Segmenter::Segmenter(std::function<void(Segment)> onSegment, std::function<void(const QString &)> onLog)
    : m_onSegment(std::move(onSegment))
    , m_onLog(std::move(onLog))
{
}

void Segmenter::reset()
{
    m_captureBytes = 0;
    m_inSpeech = false;
    m_quietSinceSpeechMs = 0;
    m_audioCursorMs = 0;
    m_nextSlot = 0;
    m_current.clear();
    m_spare.clear();
    m_segmentMs = 0;
    m_quietRunMs = 0;
    m_armed = false;
}

bool Segmenter::isQuiet(const QByteArray &chunk) const
{
    const double rms = pcmRms(chunk);
    return rms < 0 || rms < kQuietRms;
}

bool Segmenter::isLoud(const QByteArray &chunk) const
{
    const double rms = pcmRms(chunk);
    if (rms < 0)
        return false;
    // The bar is lower once speech has started: an RMS of 400 cannot start an utterance but keeps
    // one going.
    return rms >= (m_inSpeech ? kLoudRmsInSpeech : kLoudRmsToStart);
}

void Segmenter::log(const QString &line) const
{
    if (m_onLog)
        m_onLog(line);
}

void Segmenter::addChunk(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;

    const qint64 length = chunk.size();
    m_captureBytes += length;
    // True only when this chunk carried the total across a multiple of kReceivedReportBytes: from
    // 262000 to 263000 leaves 856, under the chunk's 1000, so one line is logged.
    if (m_captureBytes % kReceivedReportBytes < length)
        log(QStringLiteral("[debug] received ~%1KB from plugin").arg(m_captureBytes / 1024));

    m_current.add(chunk);
    const qint64 chunkMs = pcm::durationMs(length);

    // Both judged before this step changes inSpeech; one pass over the samples serves both.
    const double rms = pcmRms(chunk);
    const bool loud = rms >= 0 && rms >= (m_inSpeech ? kLoudRmsInSpeech : kLoudRmsToStart);
    const bool quiet = rms < 0 || rms < kQuietRms;

    if (loud) {
        m_inSpeech = true;
        m_quietSinceSpeechMs = 0;
        m_quietRunMs = 0;
    } else {
        if (m_inSpeech)
            m_quietSinceSpeechMs += chunkMs;
        // A chunk that is neither loud nor quiet shortens the pause by its own length instead of
        // ending it, so brief noise only delays a boundary; the floor keeps the run at 0 or more.
        if (quiet)
            m_quietRunMs += chunkMs;
        else
            m_quietRunMs = std::max<qint64>(0, m_quietRunMs - chunkMs);
    }

    m_segmentMs += chunkMs;
    if (!m_armed && m_segmentMs >= kArmMs) {
        m_armed = true;
        static_assert(kArmMs == 1000, "the line below names the threshold");
        log(QStringLiteral("[seg] armed (>= 1000ms)"));
    }

    // At most one of these cuts fires per chunk, in this order; a boundary cut keeps the pause
    // itself as the start of the next segment.
    if (m_armed && m_quietRunMs >= kBoundaryQuietMs) {
        cutAndSwap(pcm::bytesForMs(m_quietRunMs),
                   QStringLiteral("boundary cut @~%1ms (quiet %2ms)").arg(m_segmentMs).arg(m_quietRunMs));
        m_segmentMs = 0;
        m_quietRunMs = 0;
        m_armed = false;
    } else if (m_inSpeech && m_quietSinceSpeechMs >= kEndOfUtteranceQuietMs) {
        // A remainder under 300 ms is discarded rather than sent; either way every counter returns
        // to idle.
        if (m_current.length() < kMinEosBytes)
            m_current.clear();
        else
            cutAndSwap(0, QStringLiteral("EOS cut (quiet %1ms, seg ~%2ms)").arg(m_quietSinceSpeechMs).arg(m_segmentMs));
        m_segmentMs = 0;
        m_quietRunMs = 0;
        m_inSpeech = false;
        m_quietSinceSpeechMs = 0;
        m_armed = false;
    } else if (m_segmentMs >= kHardCapMs) {
        // Only the overshoot past the cap is carried over: at 1820 ms the last 20 ms stay for the
        // next segment.
        cutAndSwap(pcm::bytesForMs(std::max<qint64>(0, m_segmentMs - kHardCapMs)),
                   QStringLiteral("HARD CAP @~%1ms").arg(m_segmentMs));
        m_segmentMs = 0;
        m_quietRunMs = 0;
        m_armed = false;
    }
}

void Segmenter::cutAndSwap(qint64 keepTailBytes, const QString &reason)
{
    const qint64 keep = std::clamp<qint64>(keepTailBytes, 0, m_current.length());
    const qint64 headBytes = m_current.length() - keep;
    const qint64 headMs = pcm::durationMs(headBytes);
    // A head under kMinHeadMs is not cut at all; the audio stays in the current buffer.
    if (headBytes <= 0 || headMs < kMinHeadMs)
        return;

    // The kept tail moves into the spare buffer, which is swapped in as current, so the next
    // segment begins with the carried audio.
    QByteArray head = m_current.takeHeadKeepingTail(keepTailBytes);
    const QByteArray tail = m_current.drainBytes();
    m_current.swap(m_spare);
    m_current.add(tail);

    log(QStringLiteral("[seg] %1 → head=%2B (~%3ms), carry tail=%4B").arg(reason).arg(head.size()).arg(headMs).arg(tail.size()));
    enqueueHead(std::move(head));
}

void Segmenter::enqueueHead(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    const qint64 ms = pcm::durationMs(bytes.size());
    if (ms < kMinHeadMs) {
        log(QStringLiteral("[seg][skip] head too small (%1ms)").arg(ms));
        return;
    }
    // Slots and start times advance only for heads that pass the length check: heads of 1000 and
    // 800 ms start at 0 and 1000.
    const qint64 slot = m_nextSlot++;
    const qint64 startMs = m_audioCursorMs;
    m_audioCursorMs += ms;
    const qsizetype length = bytes.size();
    if (m_onSegment)
        m_onSegment(Segment{slot, startMs, ms, std::move(bytes)});
    log(QStringLiteral("[seg] enqueued slot=%1 %2B @%3ms (+%4ms)").arg(slot).arg(length).arg(startMs).arg(ms));
}

void Segmenter::flush()
{
    if (m_current.isEmpty())
        return;
    // The buffer is always emptied; enqueueHead() drops a rest under kMinHeadMs, which is why the
    // flush line is logged only for one long enough.
    QByteArray rest = m_current.drainBytes();
    const qint64 ms = pcm::durationMs(rest.size());
    if (ms >= kMinHeadMs)
        log(QStringLiteral("[seg] finish flush → head=%1B (~%2ms)").arg(rest.size()).arg(ms));
    enqueueHead(std::move(rest));
    m_segmentMs = 0;
    m_quietRunMs = 0;
    m_armed = false;
}

} // namespace nolv::realtime
