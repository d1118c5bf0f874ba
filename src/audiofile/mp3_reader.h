#pragma once

#include "audiofile/pcm_source.h"

struct mpg123_handle_struct;

namespace nolv::audiofile {

// An MP3 file decoded by libmpg123 at its own rate, channels mixed into one. The file is
// scanned once when opened so that its length and seeks are exact.
class Mp3Reader : public PcmSource
{
public:
    // Throws AudioFileError when no MPEG audio can be read from the file.
    explicit Mp3Reader(const QString &path);
    ~Mp3Reader() override;
    Mp3Reader(const Mp3Reader &) = delete;
    Mp3Reader &operator=(const Mp3Reader &) = delete;

    int sampleRate() const override { return m_sampleRate; }
    qint64 frameCount() const override { return m_frameCount; }
    void seek(qint64 frame) override;
    qint64 read(qint16 *frames, qint64 maxFrames) override;

private:
    AudioFileError failure(const QString &what) const;

    QString m_path;
    mpg123_handle_struct *m_handle = nullptr;
    int m_sampleRate = 0;
    qint64 m_frameCount = 0;
    bool m_ended = false;
};

} // namespace nolv::audiofile
