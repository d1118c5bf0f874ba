/*
 * Encodes mono 16-bit PCM into constant-bit-rate MP3 through LAME. An Mp3Encoder is set up once in
 * its constructor, fed any number of times through encode(), and closed by finish(), which flushes
 * the frames LAME still holds. m_out is a scratch buffer that encode() and finish() reuse for each
 * call's output. encodeMp3 drives one encoder over a range of a PcmSource and writes each chunk to
 * the device as soon as it is made.
 */
#include "audiofile/mp3_encoder.h"

#include <lame/lame.h>

#include <QIODevice>

#include <vector>

namespace nolv::audiofile {
namespace {

// Caps how many frames go into one LAME call. It also sizes the read buffer in encodeMp3.
constexpr qint64 kBlockFrames = 8192;

// LAME's own bound for its output buffer: 1.25 × samples + 7200.
qsizetype outputBound(qint64 frames)
{
    // For a full block of 8192 frames this gives 8192 + 2048 + 7200 = 17440 bytes.
    return qsizetype(frames + frames / 4 + 7200);
}

} // namespace

Mp3Encoder::Mp3Encoder(int sampleRate, int bitrateKbps)
    : m_lame(lame_init())
{
    if (!m_lame)
        throw AudioFileError(QStringLiteral("Cannot start the MP3 encoder"));
    lame_set_num_channels(m_lame, 1);
    lame_set_mode(m_lame, MONO);
    lame_set_in_samplerate(m_lame, sampleRate);
    lame_set_brate(m_lame, bitrateKbps);
    lame_set_VBR(m_lame, vbr_off);
    lame_set_quality(m_lame, 5);
    lame_set_bWriteVbrTag(m_lame, 0);
    // A destructor does not run when a constructor throws. The handle is therefore closed and
    // nulled here before the exception leaves.
    if (lame_init_params(m_lame) < 0) {
        lame_close(m_lame);
        m_lame = nullptr;
        throw AudioFileError(QStringLiteral("The MP3 encoder refused %1 Hz at %2 kbit/s").arg(sampleRate).arg(bitrateKbps));
    }
}

Mp3Encoder::~Mp3Encoder()
{
    if (m_lame)
        lame_close(m_lame);
}

QByteArray Mp3Encoder::encode(const qint16 *frames, qint64 count)
{
    QByteArray result;
    // Splits the input into blocks of at most 8192 frames, which keeps the int casts and the
    // output bound small. For example, 20000 frames go in as 8192, 8192 and 3616.
    for (qint64 done = 0; done < count;) {
        const qint64 block = std::min(kBlockFrames, count - done);
        m_out.resize(outputBound(block));
        // Mono input: the right channel is ignored.
        const int written = lame_encode_buffer(m_lame, const_cast<short *>(frames + done), nullptr, int(block),
                                               reinterpret_cast<unsigned char *>(m_out.data()), int(m_out.size()));
        // A negative return is a LAME error code. Zero is normal while LAME is still buffering,
        // and appends nothing.
        if (written < 0)
            throw AudioFileError(QStringLiteral("MP3 encoding failed (%1)").arg(written));
        result.append(m_out.constData(), written);
        done += block;
    }
    return result;
}

QByteArray Mp3Encoder::finish()
{
    // The flush buffer is 7200 bytes, the fixed part of the same bound.
    m_out.resize(7200);
    const int written = lame_encode_flush(m_lame, reinterpret_cast<unsigned char *>(m_out.data()), int(m_out.size()));
    if (written < 0)
        throw AudioFileError(QStringLiteral("MP3 encoding failed (%1)").arg(written));
    // Copies only the bytes LAME wrote. The rest of the scratch buffer is left out.
    return m_out.left(written);
}

// Seeks to `from` and reads until `to`, or until the source returns 0 frames earlier. A range at
// or past the end therefore writes only what finish() returns.
qint64 encodeMp3(PcmSource &source, qint64 from, qint64 to, QIODevice &out, int bitrateKbps)
{
    Mp3Encoder encoder(source.sampleRate(), bitrateKbps);
    std::vector<qint16> block(kBlockFrames);
    qint64 written = 0;
    // Skips empty chunks and throws on a short write. `written` counts only bytes the device
    // accepted.
    const auto put = [&](const QByteArray &bytes) {
        if (bytes.isEmpty())
            return;
        if (out.write(bytes) != bytes.size())
            throw AudioFileError(QStringLiteral("Cannot write the MP3 file: %1").arg(out.errorString()));
        written += bytes.size();
    };
    source.seek(from);
    for (qint64 position = from; position < to;) {
        const qint64 got = source.read(block.data(), std::min(kBlockFrames, to - position));
        if (got == 0)
            break;
        put(encoder.encode(block.data(), got));
        position += got;
    }
    put(encoder.finish());
    return written;
}

} // namespace nolv::audiofile
