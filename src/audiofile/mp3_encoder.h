#pragma once

#include "audiofile/pcm_source.h"

#include <QByteArray>

class QIODevice;
struct lame_global_struct;

namespace nolv::audiofile {

// Mono MP3 for speech, encoded by LAME: constant bit rate, no VBR tag frame, the input's rate
// kept when MP3 has it (8 to 48 kHz), otherwise the nearest one LAME picks.
class Mp3Encoder
{
public:
    static constexpr int defaultBitrateKbps = 48;

    // Throws AudioFileError when LAME refuses the settings.
    explicit Mp3Encoder(int sampleRate, int bitrateKbps = defaultBitrateKbps);
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder &) = delete;
    Mp3Encoder &operator=(const Mp3Encoder &) = delete;

    // The MP3 bytes that `frames` mono samples complete (possibly none yet).
    QByteArray encode(const qint16 *frames, qint64 count);
    // The rest; the encoder takes nothing more after it.
    QByteArray finish();

private:
    lame_global_struct *m_lame = nullptr;
    QByteArray m_out;
};

// Encodes frames [from, to) of `source` and writes the MP3 to `out` as it is made; returns the
// bytes written. Throws AudioFileError when reading or writing fails.
qint64 encodeMp3(PcmSource &source, qint64 from, qint64 to, QIODevice &out, int bitrateKbps = Mp3Encoder::defaultBitrateKbps);

} // namespace nolv::audiofile
