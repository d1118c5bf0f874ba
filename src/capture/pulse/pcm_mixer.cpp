/*
 * Runs the mixer's timeline. append and appendSilence first call place to fix where a piece lands,
 * then store it in the input's pending buffer. takeChunks asks readyEnd how far the live inputs
 * reach. mixUntil sums that span, limits it and converts it to s16le in m_partial, and takeChunks
 * cuts whole chunks from that. An input is erased once it is finished and drained, either in
 * finish or in mixUntil.
 */
#include "capture/pulse/pcm_mixer.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace nolv::capture::pulse {

namespace {

// Consumed samples are dropped from the front of an input once they outweigh what is left.
constexpr std::size_t compactAfter = 8192;

} // namespace

PcmMixer::PcmMixer(int channels, int chunkFrames, int lagFrames, int limiterReleaseFrames)
    : m_channels(std::max(1, channels))
    , m_chunkFrames(std::max(1, chunkFrames))
    , m_lagFrames(std::max(0, lagFrames))
    , m_limiter(m_channels, limiterReleaseFrames)
{
}

void PcmMixer::append(std::uint32_t id, const float *samples, qsizetype frames, int sourceChannels)
{
    // Empty pieces and a zero channel count return before place, so they never move an input's
    // placement.
    if (frames <= 0 || sourceChannels <= 0)
        return;
    auto &input = m_inputs[id];
    place(id, input, frames);
    const std::size_t at = input.samples.size();
    input.samples.resize(at + std::size_t(frames) * std::size_t(m_channels));
    float *out = input.samples.data() + at;
    if (sourceChannels == m_channels) {
        std::memcpy(out, samples, std::size_t(frames) * std::size_t(m_channels) * sizeof(float));
        return;
    }
    for (qsizetype f = 0; f < frames; ++f) {
        const float *in = samples + f * sourceChannels;
        float mean = 0.0f;
        for (int c = 0; c < sourceChannels; ++c)
            mean += in[c];
        mean /= float(sourceChannels);
        // Mono is the mean of every channel (it cannot be louder than the loudest of them);
        // a channel the source lacks gets that mean too.
        for (int c = 0; c < m_channels; ++c)
            out[f * m_channels + c] = m_channels > 1 && c < sourceChannels ? in[c] : mean;
    }
}

void PcmMixer::appendSilence(std::uint32_t id, qsizetype frames)
{
    if (frames <= 0)
        return;
    auto &input = m_inputs[id];
    place(id, input, frames);
    // The zeros go in after place, so a hole keeps the audio after it at its position on the
    // timeline.
    input.samples.resize(input.samples.size() + std::size_t(frames) * std::size_t(m_channels), 0.0f);
}

void PcmMixer::finish(std::uint32_t id)
{
    auto it = m_inputs.find(id);
    if (it == m_inputs.end())
        return;
    // An input with nothing pending goes now. Otherwise mixUntil erases it once it is drained,
    // unless an append clears `finished` first.
    it->second.finished = true;
    if (it->second.pendingFrames(m_channels) == 0)
        m_inputs.erase(it);
}

void PcmMixer::clear()
{
    m_inputs.clear();
    m_partial.clear();
    m_position = 0;
    m_limiter.reset();
}

qint64 PcmMixer::leaderEnd(std::uint32_t except) const
{
    // Starting from m_position, the result is never before what is already mixed, even when no
    // other input is placed.
    qint64 end = m_position;
    for (const auto &[id, input] : m_inputs) {
        if (id != except && input.placed)
            end = std::max(end, input.end(m_channels));
    }
    return end;
}

void PcmMixer::place(std::uint32_t id, Input &input, qsizetype frames)
{
    input.finished = false;
    const qint64 leader = leaderEnd(id);
    if (input.placed) {
        const qint64 end = input.end(m_channels);
        // With lag 48000, an input that ends at 10000 and gets 480 frames still continues while
        // the leader ends at 50000 (10480 ≥ 2000). If the leader ends at 70000, it is dry (10480 <
        // 22000) and is placed again.
        if (end >= m_position && end + frames >= leader - m_lagFrames)
            return; // the next piece of a live input
    }
    // New, or back after running dry: the piece just arrived, like the leader's latest one, so
    // it ends where the leader ends (and never before what is already mixed).
    const qint64 start = std::max(m_position, leader - qint64(frames));
    // While unmixed frames remain, they keep their place and zeros fill up to start. Otherwise the
    // buffer restarts at start.
    if (input.placed && input.pendingFrames(m_channels) > 0) {
        const qint64 end = input.end(m_channels);
        if (start > end)
            input.samples.resize(input.samples.size() + std::size_t(start - end) * std::size_t(m_channels), 0.0f);
    } else {
        input.samples.clear();
        input.head = 0;
        input.origin = start;
    }
    input.placed = true;
}

qint64 PcmMixer::readyEnd() const
{
    qint64 maxEnd = m_position;
    for (const auto &[id, input] : m_inputs)
        maxEnd = std::max(maxEnd, input.end(m_channels));
    // Only unfinished inputs within lagFrames of the furthest end hold the mix back, at the
    // earliest of their ends. Ends 1000 and 900 with lag 500 give 900. Ends 1000 and 400 leave the
    // second dry and give 1000.
    qint64 ready = std::numeric_limits<qint64>::max();
    bool live = false;
    for (const auto &[id, input] : m_inputs) {
        const qint64 end = input.end(m_channels);
        if (!input.finished && end >= maxEnd - m_lagFrames) {
            ready = std::min(ready, end);
            live = true;
        }
    }
    // With no live input left, what the ended or dry ones hold goes out now.
    return live ? std::max(ready, m_position) : maxEnd;
}

void PcmMixer::mixUntil(qint64 end)
{
    const qint64 frames = end - m_position;
    if (frames <= 0)
        return;
    const int ch = m_channels;
    m_sum.assign(std::size_t(frames * ch), 0.0f);
    for (auto it = m_inputs.begin(); it != m_inputs.end();) {
        auto &input = it->second;
        // Each input adds only its part of [m_position, end); one whose pending audio starts later
        // adds from its origin.
        const qint64 from = std::max(input.origin, m_position);
        const qint64 to = std::min(input.end(ch), end);
        if (to > from) {
            const float *src = input.samples.data() + input.head + std::size_t((from - input.origin) * ch);
            float *dst = m_sum.data() + std::size_t((from - m_position) * ch);
            const std::size_t count = std::size_t((to - from) * ch);
            for (std::size_t i = 0; i < count; ++i)
                dst[i] += src[i];
        }
        // Frames before m_position are consumed without being summed, so audio that falls in the
        // mix's past is dropped. Origin follows head, so end stays the same.
        if (to > input.origin) {
            input.head += std::size_t((to - input.origin) * ch);
            input.origin = to;
            if (input.head == input.samples.size()) {
                input.samples.clear();
                input.head = 0;
            } else if (input.head >= compactAfter && input.head * 2 >= input.samples.size()) {
                input.samples.erase(input.samples.begin(), input.samples.begin() + std::ptrdiff_t(input.head));
                input.head = 0;
            }
        }
        if (input.finished && input.pendingFrames(ch) == 0)
            it = m_inputs.erase(it);
        else
            ++it;
    }
    // The limiter works on the float sum before conversion, and its gain carries across calls.
    m_limiter.process(m_sum.data(), frames);

    const qsizetype at = m_partial.size();
    m_partial.resize(at + qsizetype(m_sum.size()) * 2);
    auto *out = reinterpret_cast<uchar *>(m_partial.data() + at);
    for (std::size_t i = 0; i < m_sum.size(); ++i) {
        // 0.25 becomes 8192 (lrint of 8191.75). The clamp catches sums past full scale. Each
        // sample is written as two little-endian bytes.
        const long value = std::lrint(m_sum[i] * 32767.0f);
        qToLittleEndian<qint16>(qint16(std::clamp<long>(value, -32768, 32767)), out + 2 * i);
    }
    m_position = end;
}

void PcmMixer::takeChunks(std::deque<QByteArray> &chunks)
{
    mixUntil(readyEnd());
    // With 480 stereo frames a chunk is 1920 bytes: 4500 bytes in m_partial give two chunks and
    // leave 660.
    const qsizetype bytes = chunkBytes();
    qsizetype offset = 0;
    for (; m_partial.size() - offset >= bytes; offset += bytes)
        chunks.push_back(m_partial.mid(offset, bytes));
    // The handed-out bytes are removed from the front in one step after the loop.
    if (offset > 0)
        m_partial.remove(0, offset);
}

} // namespace nolv::capture::pulse
