/*
 * Decodes MP3 files into mono 16-bit PCM through libmpg123, behind the PcmSource interface. The
 * constructor starts the library once per process and opens the file. It then fixes the output to
 * the stream's own rate, mono and signed 16 bits, and scans the whole file so the length is exact
 * before seeking to the start. m_ended is shared by seek() and read(): it marks that no more
 * frames can come.
 */
#include "audiofile/mp3_reader.h"

#include <mpg123.h>

#include <QFile>

#include <mutex>

namespace nolv::audiofile {

Mp3Reader::Mp3Reader(const QString &path)
    : m_path(path)
{
    // call_once runs mpg123_init exactly once, even when readers are constructed on several
    // threads at the same time.
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });

    int error = MPG123_OK;
    m_handle = mpg123_new(nullptr, &error);
    if (!m_handle)
        throw AudioFileError(QStringLiteral("Cannot decode MP3: %1").arg(QString::fromUtf8(mpg123_plain_strerror(error))));
    mpg123_param(m_handle, MPG123_FLAGS, MPG123_MONO_MIX | MPG123_QUIET | MPG123_GAPLESS, 0.0);

    const QByteArray localPath = QFile::encodeName(path);
    if (mpg123_open(m_handle, localPath.constData()) != MPG123_OK)
        throw failure(QStringLiteral("open"));
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(m_handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0)
        throw failure(QStringLiteral("no MPEG audio"));
    // One output format for the whole file: the stream's own rate, mono, signed 16 bits.
    mpg123_format_none(m_handle);
    // mpg123_format_none has just cleared every allowed format, so this call leaves this single
    // combination as the only output.
    if (mpg123_format(m_handle, rate, MPG123_MONO, MPG123_ENC_SIGNED_16) != MPG123_OK)
        throw failure(QStringLiteral("format"));
    m_sampleRate = int(rate);
    if (mpg123_scan(m_handle) != MPG123_OK)
        throw failure(QStringLiteral("scan"));
    const off_t length = mpg123_length(m_handle);
    // A negative length means the decoder could not work out the stream's length.
    if (length < 0)
        throw failure(QStringLiteral("length"));
    m_frameCount = qint64(length);
    seek(0);
}

Mp3Reader::~Mp3Reader()
{
    if (m_handle) {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
    }
}

AudioFileError Mp3Reader::failure(const QString &what) const
{
    return AudioFileError(QStringLiteral("Not a readable MP3 file (%1: %2): %3")
                              .arg(what, QString::fromUtf8(mpg123_strerror(m_handle)), m_path));
}

void Mp3Reader::seek(qint64 frame)
{
    // A seek at or past the end sets m_ended without calling the decoder, so the next read returns
    // 0. For example, with 1000 frames, seek(1000) ends the stream. Negative frames are clamped to
    // 0.
    if (frame >= m_frameCount) {
        m_ended = true;
        return;
    }
    m_ended = false;
    if (mpg123_seek(m_handle, off_t(std::max<qint64>(frame, 0)), SEEK_SET) < 0)
        throw failure(QStringLiteral("seek"));
}

// Loops because one mpg123_read call may deliver fewer bytes than asked. With the mono 16-bit
// output, bytes divided by 2 gives frames. MPG123_NEW_FORMAT is accepted because the format was
// fixed in the constructor. An OK result that delivers no bytes breaks the loop instead of
// spinning.
qint64 Mp3Reader::read(qint16 *frames, qint64 maxFrames)
{
    qint64 total = 0;
    while (!m_ended && total < maxFrames) {
        size_t done = 0;
        const int result = mpg123_read(m_handle, reinterpret_cast<unsigned char *>(frames + total), size_t(maxFrames - total) * 2, &done);
        total += qint64(done / 2);
        if (result == MPG123_DONE)
            m_ended = true;
        else if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            throw failure(QStringLiteral("decode"));
        else if (done == 0 && result == MPG123_OK)
            break;
    }
    return total;
}

} // namespace nolv::audiofile
