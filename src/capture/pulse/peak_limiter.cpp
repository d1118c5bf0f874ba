/*
 * Runs a per-frame gain that drops at once to ceiling/peak when a frame would pass the ceiling.
 * Otherwise the gain eases back toward 1 by m_release of the remaining distance per frame and
 * snaps to the target once that distance is below 1e-4.
 */
#include "capture/pulse/peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace nolv::capture::pulse {

PeakLimiter::PeakLimiter(int channels, int releaseFrames, float ceiling)
    : m_channels(std::max(1, channels))
    , m_ceiling(ceiling)
    , m_release(1.0f - std::exp(-1.0f / float(std::max(1, releaseFrames))))
{
}

void PeakLimiter::process(float *samples, qsizetype frames)
{
    for (qsizetype f = 0; f < frames; ++f) {
        float *frame = samples + f * m_channels;
        float peak = 0.0f;
        for (int c = 0; c < m_channels; ++c)
            peak = std::max(peak, std::fabs(frame[c]));
        const float target = peak > m_ceiling ? m_ceiling / peak : 1.0f;
        if (target < m_gain)
            m_gain = target;
        else if (m_gain < 1.0f)
            m_gain = target - m_gain < 1e-4f ? target : m_gain + (target - m_gain) * m_release;
        if (m_gain < 1.0f) {
            for (int c = 0; c < m_channels; ++c)
                frame[c] *= m_gain;
        }
    }
}

} // namespace nolv::capture::pulse
