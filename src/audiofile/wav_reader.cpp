/*
 * Reads RIFF/WAVE files of 16-bit PCM as mono frames. The constructor walks the chunks until it
 * has a format chunk and then the data chunk, and fixes m_dataOffset, m_channels and m_frameCount.
 * seek() and read() keep m_position in step with the file position. read() decodes little-endian
 * samples in bounded blocks and averages the channels of each frame into one sample.
 */
#include "audiofile/wav_reader.h"

#include <QtEndian>

#include <algorithm>

namespace nolv::audiofile {
namespace {

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatExtensible = 0xFFFE;
// Caps each file read, so m_buffer never grows past 16384 × 2 × channels bytes.
constexpr qint64 kReadBlockFrames = 16384;

quint16 le16(const char *bytes)
{
    return qFromLittleEndian<quint16>(bytes);
}

quint32 le32(const char *bytes)
{
    return qFromLittleEndian<quint32>(bytes);
}

} // namespace

bool WavReader::looksLikeWav(const QByteArray &firstBytes)
{
    // Bytes 0–3 and 8–11 must match. The RIFF size in bytes 4–7 is not checked.
    return firstBytes.size() >= 12 && firstBytes.startsWith("RIFF") && firstBytes.mid(8, 4) == "WAVE";
}

WavReader::WavReader(const QString &path)
    : m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw AudioFileError(QStringLiteral("Cannot open %1: %2").arg(path, m_file.errorString()));
    const auto damaged = [&](const QString &why) { return AudioFileError(QStringLiteral("Not a readable WAV file (%1): %2").arg(why, path)); };
    if (!looksLikeWav(m_file.read(12)))
        throw damaged(QStringLiteral("no RIFF/WAVE header"));

    const qint64 fileSize = m_file.size();
    bool haveFormat = false;
    qint64 dataBytes = -1;
    qint64 offset = 12;
    // Each chunk is a 4-byte id and a little-endian 32-bit size, followed by its body. Chunks
    // other than "fmt " and "data" are skipped. The walk ends when fewer than 8 bytes remain.
    while (offset + 8 <= fileSize) {
        m_file.seek(offset);
        const QByteArray chunk = m_file.read(8);
        if (chunk.size() != 8)
            break;
        const QByteArray id = chunk.left(4);
        const qint64 size = le32(chunk.constData() + 4);
        const qint64 body = offset + 8;
        if (id == "fmt ") {
            if (size < 16)
                throw damaged(QStringLiteral("short format chunk"));
            // At most 40 bytes are read, enough for the extensible fields. Any longer body is
            // skipped, because the next offset comes from `size`, not from the bytes read.
            const QByteArray fmt = m_file.read(std::min<qint64>(size, 40));
            if (fmt.size() < 16)
                throw damaged(QStringLiteral("short format chunk"));
            quint16 format = le16(fmt.constData());
            if (format == kFormatExtensible && fmt.size() >= 26)
                format = le16(fmt.constData() + 24); // the sub-format GUID starts with the format code
            m_channels = le16(fmt.constData() + 2);
            m_sampleRate = int(le32(fmt.constData() + 4));
            const quint16 bits = le16(fmt.constData() + 14);
            if (format != kFormatPcm || bits != 16)
                throw damaged(QStringLiteral("only 16-bit PCM is read"));
            if (m_channels < 1 || m_sampleRate < 1000 || m_sampleRate > 384000)
                throw damaged(QStringLiteral("impossible channel count or rate"));
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                throw damaged(QStringLiteral("data before format"));
            m_dataOffset = body;
            // A data chunk that claims more than the file holds is cut at the file's end. For
            // example, a claimed 1,000,000 bytes with the body at 44 in a 500,044-byte file gives
            // 500,000.
            dataBytes = std::min(size, fileSize - body);
            break;
        }
        // RIFF pads an odd-sized chunk with one byte. A 17-byte body is therefore followed by the
        // next chunk 18 bytes on.
        offset = body + size + (size % 2);
    }
    if (!haveFormat || dataBytes < 0)
        throw damaged(QStringLiteral("no format or data chunk"));
    // A partial frame at the end is dropped. For example, 1001 data bytes in stereo give 250
    // frames.
    m_frameCount = dataBytes / (2 * m_channels);
    seek(0);
}

void WavReader::seek(qint64 frame)
{
    // Clamping keeps m_position inside [0, m_frameCount]. A seek past the end lands on the end,
    // and read() then returns 0.
    m_position = std::clamp<qint64>(frame, 0, m_frameCount);
    if (!m_file.seek(m_dataOffset + m_position * 2 * m_channels))
        throw AudioFileError(QStringLiteral("Cannot read %1: %2").arg(m_file.fileName(), m_file.errorString()));
}

qint64 WavReader::read(qint16 *frames, qint64 maxFrames)
{
    qint64 total = 0;
    while (total < maxFrames && m_position < m_frameCount) {
        const qint64 want = std::min({maxFrames - total, m_frameCount - m_position, kReadBlockFrames});
        const qint64 bytes = want * 2 * m_channels;
        m_buffer.resize(bytes);
        // A short read throws, because m_frameCount promised these bytes.
        if (m_file.read(m_buffer.data(), bytes) != bytes)
            throw AudioFileError(QStringLiteral("Cannot read %1: %2").arg(m_file.fileName(), m_file.errorString()));
        const char *in = m_buffer.constData();
        qint16 *out = frames + total;
        if (m_channels == 1) {
            for (qint64 i = 0; i < want; ++i)
                out[i] = qint16(le16(in + 2 * i));
        } else {
            for (qint64 i = 0; i < want; ++i) {
                // A 32-bit sum holds even 65535 channels of −32768. Integer division truncates
                // toward zero: samples 3 and −4 average to 0.
                qint32 sum = 0;
                for (int c = 0; c < m_channels; ++c)
                    sum += qint16(le16(in + 2 * (i * m_channels + c)));
                out[i] = qint16(sum / m_channels);
            }
        }
        total += want;
        m_position += want;
    }
    return total;
}

} // namespace nolv::audiofile
