#pragma once

#include "audiofile/pcm_source.h"

#include <QByteArray>
#include <QFile>

namespace nolv::audiofile {

// A RIFF/WAVE file of 16-bit PCM (plain or extensible format), any rate and channel count;
// channels are averaged into one. A data chunk that claims more bytes than the file holds
// (a recording cut short) is read up to the file's end.
class WavReader : public PcmSource
{
public:
    // Throws AudioFileError when the file is not such a WAV file.
    explicit WavReader(const QString &path);

    static bool looksLikeWav(const QByteArray &firstBytes);

    int sampleRate() const override { return m_sampleRate; }
    qint64 frameCount() const override { return m_frameCount; }
    int channels() const { return m_channels; }
    void seek(qint64 frame) override;
    qint64 read(qint16 *frames, qint64 maxFrames) override;

private:
    QFile m_file;
    int m_sampleRate = 0;
    int m_channels = 0;
    qint64 m_dataOffset = 0;
    qint64 m_frameCount = 0;
    qint64 m_position = 0;
    QByteArray m_buffer;
};

} // namespace nolv::audiofile
