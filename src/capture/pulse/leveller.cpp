/*
 * Levels the microphone in blocks of about 10 ms. process cuts the interleaved buffer into blocks.
 * Each block first updates the speech-level estimate from its own RMS, then ramps the gain from
 * the previous block's value to the new one across its frames.
 */
#include "capture/pulse/leveller.h"

#include <algorithm>
#include <cmath>

namespace nolv::capture::pulse {

// Rate and channels are kept at 1 or more, so a block has at least one frame: at 48000 Hz, 480
// frames.
Leveller::Leveller(int sampleRate, int channels)
    : m_rate(std::max(1, sampleRate))
    , m_channels(std::max(1, channels))
    , m_blockFrames(std::max<qsizetype>(1, m_rate / 100))
{
}

float Leveller::gainDb() const
{
    return 20.0f * std::log10(m_gain);
}

void Leveller::process(float *samples, qsizetype frames)
{
    for (qsizetype done = 0; done < frames;) {
        const qsizetype block = std::min(m_blockFrames, frames - done);
        processBlock(samples + done * m_channels, block);
        done += block;
    }
}

void Leveller::processBlock(float *samples, qsizetype frames)
{
    const std::size_t count = std::size_t(frames) * std::size_t(m_channels);
    double energy = 0;
    for (std::size_t i = 0; i < count; ++i)
        energy += double(samples[i]) * samples[i];
    const float rmsDb = energy > 0 ? float(10.0 * std::log10(energy / double(count))) : -200.0f;
    if (rmsDb > gateDb) {
        // A piece of any length moves the estimate as far as that much time would.
        const float seconds = float(frames) / float(m_rate);
        const float tau = rmsDb > m_levelDb ? riseSeconds : fallSeconds;
        // One-pole smoothing scaled by the block's duration: a 10 ms block rising with a 0.2 s
        // time constant closes 1 - e^-0.05, about 4.9%, of the gap.
        m_levelDb += (rmsDb - m_levelDb) * (1.0f - std::exp(-seconds / tau));
    }
    // An estimate of -35 dB wants +15 dB, which is within bounds; one of -10 dB wants -10 dB,
    // which is clamped to -6.
    const float wantedDb = std::clamp(targetDb - m_levelDb, minGainDb, maxGainDb);
    const float wanted = std::pow(10.0f, wantedDb / 20.0f);
    const float from = m_gain;
    for (qsizetype f = 0; f < frames; ++f) {
        // With (f + 1) / frames the last frame reaches `wanted` exactly, so the next block starts
        // from the gain this one ended on.
        const float gain = from + (wanted - from) * float(f + 1) / float(frames);
        for (int c = 0; c < m_channels; ++c)
            samples[f * m_channels + c] *= gain;
    }
    m_gain = wanted;
}

} // namespace nolv::capture::pulse
