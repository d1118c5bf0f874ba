#pragma once

#include <QtGlobal>

namespace nolv::capture::pulse {

// Brings a microphone's sound, slowly and within bounds, to the level of ordinary playback:
// a quiet microphone is raised (at most maxGainDb) so that the user's voice stands beside the
// system audio in a mix and is loud enough to start a segment on its own; a hot one is lowered
// a little (at most -minGainDb). Only sound above the gate moves the estimate of the speech
// level, so silence and a microphone's hiss between words never raise the gain, and the
// ceiling on the gain keeps an ordinary noise floor below what counts as sound. The gain
// glides within each 10 ms block (no steps); peaks are the limiter's job, after the mix.
class Leveller
{
public:
    static constexpr float targetDb = -20.0f; // RMS, dB of full scale
    static constexpr float minGainDb = -6.0f;
    static constexpr float maxGainDb = 18.0f;
    static constexpr float gateDb = -50.0f;
    // How fast the estimate follows a louder and a quieter level.
    static constexpr float riseSeconds = 0.2f;
    static constexpr float fallSeconds = 1.0f;

    Leveller(int sampleRate, int channels);

    // Interleaved float frames, in place.
    void process(float *samples, qsizetype frames);
    float gainDb() const;
    float levelDb() const { return m_levelDb; }

private:
    void processBlock(float *samples, qsizetype frames);

    int m_rate;
    int m_channels;
    qsizetype m_blockFrames;
    float m_levelDb = targetDb; // estimate of the speech level before the gain
    float m_gain = 1.0f;        // linear, at the end of the last block
};

} // namespace nolv::capture::pulse
