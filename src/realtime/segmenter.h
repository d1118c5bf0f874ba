#pragma once

#include "core/pcm_format.h"
#include "realtime/segment_buffer.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace nolv::realtime {

// Root mean square of the whole s16le samples of `chunk` (an odd last byte is ignored);
// nullopt-like -1 when there is no whole sample.
double pcmRms(const QByteArray &chunk);

// Cuts the captured PCM stream into speech segments of about one to two seconds: at short
// pauses once a segment is long enough, at the end of an utterance, or at a hard cap. The
// pause that caused a cut is carried over to the next segment. Each segment gets a slot number
// and a span on the sent-audio timeline (the sum of the durations of the segments before it).
class Segmenter
{
public:
    // Loudness of a chunk (RMS of its samples): below kQuietRms it is quiet; at least
    // kLoudRmsToStart starts an utterance, at least kLoudRmsInSpeech keeps one going.
    static constexpr double kQuietRms = 250;
    static constexpr double kLoudRmsToStart = 480;
    static constexpr double kLoudRmsInSpeech = 320;
    // A segment may be cut at a pause once it is this long ("armed") ...
    static constexpr qint64 kArmMs = 1000;
    // ... and the pause is at least this much quiet audio.
    static constexpr qint64 kBoundaryQuietMs = 100;
    // This much audio that is not loud after the last loud chunk ends the utterance.
    static constexpr qint64 kEndOfUtteranceQuietMs = 700;
    // No segment grows longer than this.
    static constexpr qint64 kHardCapMs = 1800;
    // The smallest remainder sent at the end of an utterance; less is dropped.
    static constexpr qint64 kMinEosBytes = pcm::bytesForMs(300);
    // The shortest segment registered; shorter heads are dropped.
    static constexpr qint64 kMinHeadMs = 160;
    // A "[debug]" line each time this many more bytes have arrived.
    static constexpr qint64 kReceivedReportBytes = 256 * 1024;

    struct Segment
    {
        qint64 slot = 0;
        qint64 startMs = 0;
        qint64 durMs = 0;
        QByteArray bytes;
    };

    // `onSegment` registers and queues a segment; `onLog` receives every line.
    Segmenter(std::function<void(Segment)> onSegment, std::function<void(const QString &)> onLog);

    // Back to the start of a session: counters, timeline and slots at 0, buffers empty.
    void reset();
    // The per-chunk step.
    void addChunk(const QByteArray &chunk);
    // At the end of a session: the audio still in the current segment goes out as a last
    // segment when it is long enough to be sent.
    void flush();

    bool isQuiet(const QByteArray &chunk) const;
    bool isLoud(const QByteArray &chunk) const;

    qint64 captureBytes() const { return m_captureBytes; }
    qint64 audioCursorMs() const { return m_audioCursorMs; }
    qint64 nextSlot() const { return m_nextSlot; }
    bool inSpeech() const { return m_inSpeech; }
    qint64 quietSinceSpeechMs() const { return m_quietSinceSpeechMs; }
    qint64 segmentMs() const { return m_segmentMs; }
    qint64 quietRunMs() const { return m_quietRunMs; }
    bool armed() const { return m_armed; }
    qsizetype currentLength() const { return m_current.length(); }

private:
    void cutAndSwap(qint64 keepTailBytes, const QString &reason = QStringLiteral("cut"));
    void enqueueHead(QByteArray bytes);
    void log(const QString &line) const;

    std::function<void(Segment)> m_onSegment;
    std::function<void(const QString &)> m_onLog;

    qint64 m_captureBytes = 0;
    qint64 m_audioCursorMs = 0;
    qint64 m_nextSlot = 0;
    bool m_inSpeech = false;
    qint64 m_quietSinceSpeechMs = 0;

    detail::SegmentBuffer m_current;
    detail::SegmentBuffer m_spare;
    qint64 m_segmentMs = 0;
    qint64 m_quietRunMs = 0;
    bool m_armed = false;
};

} // namespace nolv::realtime
