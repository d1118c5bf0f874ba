#pragma once

#include "capture/pulse/peak_limiter.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace nolv::capture::pulse {

// Mixes the record streams of one capture into 16-bit PCM chunks of a fixed size, placing
// every stream's samples by their position in that stream, not by when they arrive.
//
// The mix has one timeline, counted in frames. An input's pieces follow one another on it
// without gaps, so a single input comes out sample for sample: nothing is cut after a stall,
// nothing is inserted when it has been quiet. A new input (or one coming back after it went
// dry) starts where the others have got to. The mix advances as far as every live input has
// delivered; an input that has fallen more than `lagFrames` behind the leader is dry and no
// longer holds the others back; when it delivers again, the part it missed stays out of the
// mix, and its new pieces again line up with the others. Time when no input delivers is not
// on the timeline at all: the chunks hold the audio that was played, nothing else.
//
// The sum is kept below full scale by a peak limiter, so that loud inputs never clip.
class PcmMixer
{
public:
    PcmMixer(int channels, int chunkFrames, int lagFrames, int limiterReleaseFrames);

    int channels() const { return m_channels; }
    int chunkFrames() const { return m_chunkFrames; }
    int chunkBytes() const { return m_chunkFrames * m_channels * 2; }

    // Adds `frames` frames of `sourceChannels` interleaved float samples to `input`, mixed down
    // (or up) to the mixer's channels: mono is the mean of the source channels.
    void append(std::uint32_t input, const float *samples, qsizetype frames, int sourceChannels);
    // A hole in the input's stream: that many frames of silence at their place.
    void appendSilence(std::uint32_t input, qsizetype frames);
    // No more data for `input`; what it holds is still mixed.
    void finish(std::uint32_t input);
    void clear();

    // Mixes what is ready and moves every complete chunk (s16le) to `chunks`.
    void takeChunks(std::deque<QByteArray> &chunks);

    // Frames mixed so far, and frames of the mix not yet handed out in a chunk.
    qint64 position() const { return m_position; }
    qsizetype partialFrames() const { return m_partial.size() / (2 * m_channels); }
    bool hasInput(std::uint32_t input) const { return m_inputs.count(input) > 0; }

private:
    struct Input
    {
        std::vector<float> samples; // pending, interleaved; the first `head` are consumed
        std::size_t head = 0;
        qint64 origin = 0; // timeline frame of the first pending frame
        bool placed = false;
        bool finished = false;

        qint64 pendingFrames(int channels) const { return qint64(samples.size() - head) / channels; }
        qint64 end(int channels) const { return origin + pendingFrames(channels); }
    };

    // Where the next `frames` frames of `input` go: straight after its last piece, unless that
    // lies in the past of the mix or far behind the others.
    void place(std::uint32_t id, Input &input, qsizetype frames);
    qint64 leaderEnd(std::uint32_t except) const;
    qint64 readyEnd() const;
    void mixUntil(qint64 end);

    int m_channels;
    int m_chunkFrames;
    int m_lagFrames;
    PeakLimiter m_limiter;
    std::map<std::uint32_t, Input> m_inputs;
    qint64 m_position = 0;
    std::vector<float> m_sum;
    QByteArray m_partial; // mixed s16le bytes short of a chunk
};

} // namespace nolv::capture::pulse
