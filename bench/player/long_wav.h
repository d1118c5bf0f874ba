#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cmath>
#include <cstdio>

namespace nolv::bench {

// Writes a recording of `minutes` minutes as the recorder makes them (24 kHz mono 16-bit WAV)
// holding a quiet tone, a second at a time: an hour is 173 MB. False, said on stderr, when the
// file cannot be written.
inline bool writeLongWav(const QString &path, int minutes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    const quint32 dataBytes = quint32(minutes) * 60 * 48000;
    QByteArray header;
    const auto u32 = [&header](quint32 v) { char b[4]; qToLittleEndian(v, b); header.append(b, 4); };
    const auto u16 = [&header](quint16 v) { char b[2]; qToLittleEndian(v, b); header.append(b, 2); };
    header.append("RIFF");
    u32(36 + dataBytes);
    header.append("WAVEfmt ");
    u32(16), u16(1), u16(1), u32(24000), u32(48000), u16(2), u16(16);
    header.append("data");
    u32(dataBytes);
    file.write(header);
    QByteArray second(48000, Qt::Uninitialized);
    for (int i = 0; i < 24000; ++i)
        qToLittleEndian<qint16>(qint16(2000 * std::sin(2 * M_PI * 440.0 * i / 24000.0)), second.data() + 2 * i);
    for (int s = 0; s < minutes * 60; ++s)
        file.write(second);
    return true;
}

} // namespace nolv::bench
