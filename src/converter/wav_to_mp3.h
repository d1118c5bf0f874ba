#pragma once

#include "core/exception.h"

#include <QCoroTask>
#include <QString>

namespace nolv::converter {

// A recording that is not a WAV file this code reads, or that holds no audio: trying again
// cannot help.
class UnusableRecording : public Exception
{
public:
    using Exception::Exception;
};

// Encodes the WAV file `wav` into the file `mp3` (mono, constant `bitrateKbps`, LAME) on a
// worker thread and returns the MP3's size; the MP3 is on disk (synced) when this returns.
// Throws UnusableRecording for a WAV file that cannot be read or holds no audio, Exception
// when the MP3 cannot be written. `mp3` is created or truncated; the caller removes it after a
// failure.
QCoro::Task<qint64> encodeWavToMp3(QString wav, QString mp3, int bitrateKbps);

} // namespace nolv::converter
