#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cmath>

namespace nolv::test {

// A WAV file as the recorder writes it: 44-byte header, 16-bit little-endian PCM, mono,
// 24000 Hz, here holding a 440 Hz tone of `ms` milliseconds.
inline QByteArray toneWav(qint64 ms)
{
    const qint64 samples = ms * 24;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (qint64 i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440.0 * double(i) / 24000.0)), pcm.data() + 2 * i);
    QByteArray header;
    const auto u32 = [&header](quint32 v) { char b[4]; qToLittleEndian(v, b); header.append(b, 4); };
    const auto u16 = [&header](quint16 v) { char b[2]; qToLittleEndian(v, b); header.append(b, 2); };
    header.append("RIFF");
    u32(quint32(36 + pcm.size()));
    header.append("WAVEfmt ");
    u32(16);
    u16(1);     // PCM
    u16(1);     // mono
    u32(24000); // sample rate
    u32(48000); // bytes per second
    u16(2);     // block align
    u16(16);    // bits per sample
    header.append("data");
    u32(quint32(pcm.size()));
    return header + pcm;
}

} // namespace nolv::test
