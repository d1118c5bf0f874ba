#pragma once

#include "core/exception.h"

#include <QString>

#include <memory>

namespace nolv::audiofile {

// A recording read as mono signed 16-bit PCM, one stretch at a time, so that a file of any
// length is never held in memory. Positions and counts are in frames (one sample each).
class PcmSource
{
public:
    virtual ~PcmSource() = default;

    virtual int sampleRate() const = 0;
    virtual qint64 frameCount() const = 0;

    // Moves the read position; a position past the end reads nothing.
    virtual void seek(qint64 frame) = 0;
    // Reads up to `maxFrames` frames into `frames`; returns how many, 0 at the end. Throws
    // AudioFileError when the file cannot be read.
    virtual qint64 read(qint16 *frames, qint64 maxFrames) = 0;

    qint64 durationMs() const;
    qint64 frameAtMs(qint64 ms) const;
    qint64 msAtFrame(qint64 frame) const;
};

// A file that is not audio this code reads, or that cannot be read.
class AudioFileError : public Exception
{
public:
    using Exception::Exception;
};

// Opens a WAV (16-bit PCM, any rate, channels mixed down) or an MP3 file, told apart by their
// content, not their name. Throws AudioFileError for anything else.
std::unique_ptr<PcmSource> openPcmSource(const QString &path);

} // namespace nolv::audiofile
