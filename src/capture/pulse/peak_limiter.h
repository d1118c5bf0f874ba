#pragma once

#include <QtGlobal>

namespace nolv::capture::pulse {

// Keeps interleaved float frames within ±ceiling without flattening their tops: a frame whose
// loudest channel would pass the ceiling lowers the gain at once (for all channels alike), and
// the gain recovers smoothly afterwards. Audio that stays below the ceiling passes unchanged
// once the gain has recovered.
class PeakLimiter
{
public:
    // Half a decibel below full scale.
    static constexpr float defaultCeiling = 0.944f;

    PeakLimiter(int channels, int releaseFrames, float ceiling = defaultCeiling);

    void process(float *samples, qsizetype frames);
    void reset() { m_gain = 1.0f; }
    float gain() const { return m_gain; }
    float ceiling() const { return m_ceiling; }

private:
    int m_channels;
    float m_ceiling;
    float m_release; // share of the distance to the target gain recovered per frame
    float m_gain = 1.0f;
};

} // namespace nolv::capture::pulse
