/*
 * Encodes a WAV file to MP3 on a worker thread. Failures are sorted into UnusableRecording, which
 * the caller treats as final, and plain Exception, which it retries.
 */
#include "converter/wav_to_mp3.h"

#include "audiofile/mp3_encoder.h"
#include "audiofile/wav_reader.h"
#include "retranscribe/off_thread.h"

#include <QFile>

#include <functional>
#include <memory>

#include <unistd.h>

namespace nolv::converter {

QCoro::Task<qint64> encodeWavToMp3(QString wav, QString mp3, int bitrateKbps)
{
    // A named function, not a lambda temporary inside the co_await (see RemovedOnExit).
    std::function<qint64()> work = [wav, mp3, bitrateKbps]() -> qint64 {
        std::unique_ptr<audiofile::WavReader> source;
        try {
            source = std::make_unique<audiofile::WavReader>(wav);
        } catch (const audiofile::AudioFileError &error) {
            throw UnusableRecording(error.message());
        }
        // A readable file with zero frames is also final.
        if (source->frameCount() == 0)
            throw UnusableRecording(QStringLiteral("the recording holds no audio"));
        QFile out(mp3);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Exception(QStringLiteral("cannot write %1: %2").arg(mp3, out.errorString()));
        qint64 bytes = 0;
        try {
            bytes = audiofile::encodeMp3(*source, 0, source->frameCount(), out, bitrateKbps);
        } catch (const audiofile::AudioFileError &error) {
            throw UnusableRecording(error.message());
        }
        // flush() empties Qt's buffer and fsync() puts the data on disk before the size is
        // returned. Open and sync failures are plain Exception, because a full disk can clear.
        if (!out.flush() || ::fsync(out.handle()) != 0)
            throw Exception(QStringLiteral("cannot write %1: %2").arg(mp3, out.errorString()));
        return bytes;
    };
    co_return co_await retranscribe::detail::offThread(std::move(work));
}

} // namespace nolv::converter
