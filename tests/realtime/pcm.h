#pragma once

#include <QByteArray>

namespace nolv::test {

// `bytes` of s16le PCM alternating +amplitude and -amplitude: its RMS is `amplitude`.
inline QByteArray squareWave(qsizetype bytes, qint16 amplitude)
{
    QByteArray pcm(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i + 1 < bytes; i += 2) {
        const qint16 sample = (i / 2) % 2 ? qint16(-amplitude) : amplitude;
        pcm[i] = char(quint16(sample) & 0xff);
        pcm[i + 1] = char(quint16(sample) >> 8);
    }
    if (bytes % 2)
        pcm[bytes - 1] = 0;
    return pcm;
}

constexpr qsizetype kChunk = 4800; // 100 ms
constexpr qint16 kLoud = 1000;
constexpr qint16 kMid = 300; // neither loud nor quiet, in speech or not
constexpr qint16 kQuiet = 0;

inline QByteArray loud(qsizetype bytes = kChunk) { return squareWave(bytes, kLoud); }
inline QByteArray mid(qsizetype bytes = kChunk) { return squareWave(bytes, kMid); }
inline QByteArray quiet(qsizetype bytes = kChunk) { return squareWave(bytes, kQuiet); }

} // namespace nolv::test
