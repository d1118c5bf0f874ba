#pragma once

#include <QByteArray>

#include <cmath>
#include <cstdint>

namespace nolv::bench {

// Deterministic speech-like PCM (24 kHz, mono, s16le): phrases of one to four seconds made of
// syllables of 120 to 400 ms (a voiced tone between 110 and 260 Hz with noise, under an
// envelope), separated by pauses of 250 to 1200 ms of faint room noise.
inline QByteArray speechLikePcm(qint64 bytes, std::uint32_t seed = 12345)
{
    std::uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (next() >> 8) / double(1u << 24); };

    QByteArray pcm(bytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<std::int16_t *>(pcm.data());
    const qint64 samples = bytes / 2;
    qint64 i = 0;
    constexpr double rate = 24000.0;
    while (i < samples) {
        // A phrase.
        const qint64 phraseEnd = std::min<qint64>(samples, i + qint64(uniform(1.0, 4.0) * rate));
        while (i < phraseEnd) {
            const qint64 syllable = std::min<qint64>(phraseEnd - i, qint64(uniform(0.12, 0.4) * rate));
            const double pitch = uniform(110, 260);
            const double loudness = uniform(1500, 7000);
            for (qint64 k = 0; k < syllable; ++k) {
                const double envelope = std::sin(M_PI * double(k) / double(syllable));
                const double tone = std::sin(2 * M_PI * pitch * double(k) / rate) + 0.3 * std::sin(6 * M_PI * pitch * double(k) / rate);
                const double noise = uniform(-0.2, 0.2);
                out[i + k] = std::int16_t(std::lround(loudness * envelope * (tone + noise) / 1.5));
            }
            i += syllable;
        }
        // A pause.
        const qint64 pauseEnd = std::min<qint64>(samples, i + qint64(uniform(0.25, 1.2) * rate));
        for (; i < pauseEnd; ++i)
            out[i] = std::int16_t(std::lround(uniform(-60, 60)));
    }
    if (bytes % 2)
        pcm[bytes - 1] = 0;
    return pcm;
}

} // namespace nolv::bench
