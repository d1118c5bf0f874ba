/*
 * Maps one chunk of 16-bit little-endian PCM to a meter level from 0 to 1, from its RMS in dBFS.
 */
#include "session/input_level.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace nolv::session {

double inputLevel(const QByteArray &pcm)
{
    // An odd last byte is ignored, and a chunk of fewer than two bytes gives 0.
    const qsizetype samples = pcm.size() / 2;
    if (samples == 0)
        return 0;
    const auto *data = reinterpret_cast<const uchar *>(pcm.constData());
    double sum = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        const double s = qFromLittleEndian<qint16>(data + 2 * i);
        sum += s * s;
    }
    const double rms = std::sqrt(sum / double(samples)) / 32768.0;
    // Pure silence would make log10 diverge, so it returns 0 directly.
    if (rms <= 0)
        return 0;
    constexpr double floorDb = -60.0;
    const double db = 20.0 * std::log10(rms);
    // Example: RMS 0.1 is -20 dBFS, giving (-20 + 60) / 60 ≈ 0.67.
    return std::clamp((db - floorDb) / -floorDb, 0.0, 1.0);
}

} // namespace nolv::session
