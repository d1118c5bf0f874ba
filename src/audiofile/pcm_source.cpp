/*
 * Implements the time conversions shared by every PcmSource, and the factory that picks a reader
 * from a file's first 12 bytes.
 */
#include "audiofile/pcm_source.h"

#include "audiofile/mp3_reader.h"
#include "audiofile/wav_reader.h"

#include <QFile>

namespace nolv::audiofile {

qint64 PcmSource::durationMs() const
{
    return msAtFrame(frameCount());
}

qint64 PcmSource::frameAtMs(qint64 ms) const
{
    // Integer arithmetic truncates toward zero. For example, 1500 ms at 44100 Hz gives 66150
    // frames, and frame 66151 maps back to 1500 ms.
    return ms * sampleRate() / 1000;
}

qint64 PcmSource::msAtFrame(qint64 frame) const
{
    // A rate of zero yields 0 ms instead of a division by zero.
    return sampleRate() > 0 ? frame * 1000 / sampleRate() : 0;
}

std::unique_ptr<PcmSource> openPcmSource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AudioFileError(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    const QByteArray head = file.read(12);
    file.close();
    // Anything without the RIFF/WAVE header goes to Mp3Reader, whose constructor throws when the
    // file holds no MPEG audio.
    if (WavReader::looksLikeWav(head))
        return std::make_unique<WavReader>(path);
    return std::make_unique<Mp3Reader>(path);
}

} // namespace nolv::audiofile
