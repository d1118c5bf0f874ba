/*
 * Records a PCM stream into a WAV file in the recordings folder. open picks a free
 * nolv_<milliseconds> name, writes a 44-byte placeholder header and subscribes to the stream. Each
 * chunk is then appended unbuffered, and every m_headerRefreshBytes the header is rewritten in
 * place with pwrite, so a recording cut off midway still describes most of its audio. Appending
 * stops for good at the size limit or on a write failure, with a log line and a noteAppended
 * signal. finish cancels the subscription, trims stray bytes and writes the final header;
 * repairHeader does the same for a file found on disk.
 */
#include "recorder/pcm_wav_recorder.h"

#include "core/exception.h"
#include "core/pcm_format.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace nolv::recorder {

Q_LOGGING_CATEGORY(lcRecorder, "nolv.recorder")

namespace {

void logLine(const QString &line)
{
    qCInfo(lcRecorder).noquote() << line;
}

void logWarning(const QString &line)
{
    qCWarning(lcRecorder).noquote() << line;
}

// writeChunk uses this with a modulo to log about once per 256 KiB written.
constexpr quint32 progressStep = 262144; // 256 KiB

// Stamps already taken in the directory are skipped by counting on from the current time;
// this many attempts means something other than a name clash is wrong.
constexpr int maxNameAttempts = 1000;

// "H:MM:SS" of `bytes` of PCM.
QString clockOf(quint32 bytes)
{
    // Seconds are truncated and hours are neither padded nor wrapped: 3725 s gives "1:02:05".
    const qint64 seconds = pcm::durationMs(bytes) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// The limit is capped at what a header can state and rounded down to an even count, so it never
// splits a 16-bit sample. For example, 1001 becomes 1000.
PcmWavRecorder::PcmWavRecorder(int sampleRate, int channels, int bitsPerSample, quint32 maxDataBytes)
    : m_sampleRate(sampleRate)
    , m_channels(channels)
    , m_bitsPerSample(bitsPerSample)
    , m_maxDataBytes(std::min(maxDataBytes, maxDataBytesInHeader) & ~quint32(1))
    , m_directory(recordingsDirectory())
{
}

PcmWavRecorder::~PcmWavRecorder() = default;

QString PcmWavRecorder::recordingsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/recordings");
}

QString PcmWavRecorder::recordingPath(const QString &directory, const QString &stamp)
{
    return directory + QStringLiteral("/nolv_") + stamp + QStringLiteral(".wav");
}

quint32 PcmWavRecorder::repairHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw Exception(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    const qint64 length = file.size();
    if (length < 44)
        throw Exception(QStringLiteral("%1 is too short for a WAV file (%2 B)").arg(path).arg(length));
    // Takes everything after the header, caps it at the header's maximum and rounds down to whole
    // frames. With 2-byte frames, a 1047-byte file gives 1003 bytes, which rounds down to 1002.
    const quint32 dataLength = quint32(std::min<qint64>(length - 44, maxDataBytesInHeader)) & ~quint32(pcm::kBytesPerFrame - 1);
    const QByteArray header = wavHeader(dataLength);
    // A file whose header already matches and whose length is already exact is left untouched, and
    // nothing is logged.
    if (file.read(44) == header && length == 44 + qint64(dataLength))
        return dataLength;
    // Bytes beyond the described data, including audio past the header's maximum, are cut before
    // the header is rewritten. This keeps the file length equal to 44 plus the data length.
    if ((length > 44 + qint64(dataLength) && !file.resize(44 + qint64(dataLength))) || !file.seek(0) || file.write(header) != header.size()
        || !file.flush())
        throw Exception(QStringLiteral("Cannot repair the WAV header of %1: %2").arg(path, file.errorString()));
    logLine(QStringLiteral("[rec] header repaired → data=%1 B (%2)").arg(dataLength).arg(path));
    return dataLength;
}

QByteArray PcmWavRecorder::le16(quint16 value)
{
    QByteArray bytes(2, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray PcmWavRecorder::le32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The RIFF size counts everything after its own 8 bytes: 36 more header bytes plus the data. So
// 1000 data bytes give 1036.
QByteArray PcmWavRecorder::wavHeader(quint32 dataLength)
{
    QByteArray header;
    header.reserve(44);
    header += "RIFF";
    header += le32(dataLength + 36);
    header += "WAVE";
    header += "fmt ";
    header += le32(16);
    header += le16(1); // PCM
    header += le16(pcm::kChannels);
    header += le32(pcm::kSampleRate);
    header += le32(pcm::kBytesPerSecond);
    header += le16(pcm::kBytesPerFrame);
    header += le16(pcm::kBitsPerSample);
    header += "data";
    header += le32(dataLength);
    return header;
}

QCoro::Task<QString> PcmWavRecorder::start(capture::PcmStream stream)
{
    co_return open(std::move(stream));
}

QString PcmWavRecorder::open(capture::PcmStream stream)
{
    // A second call while the recorder is open returns the current path and ignores the new
    // stream.
    if (m_isOpen && m_path)
        return *m_path;

    if (m_directory.isEmpty() || !QDir().mkpath(m_directory))
        throw Exception(QStringLiteral("Cannot create the directory for recordings: %1").arg(m_directory));

    // Never truncate another recording (one may be waiting for its upload): a taken name moves
    // the stamp on by a millisecond.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::unique_ptr<QFile> file;
    QString path;
    // With NewOnly, open fails if the name exists. Only in that case is the next millisecond
    // tried; any other failure, or reaching maxNameAttempts, throws with the open error.
    for (int attempt = 0; !file; ++attempt) {
        path = recordingPath(m_directory, QString::number(now + attempt));
        auto candidate = std::make_unique<QFile>(path);
        // Unbuffered: every chunk reaches the file before the chunk step returns.
        if (candidate->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            file = std::move(candidate);
        else if (!QFileInfo::exists(path) || attempt + 1 >= maxNameAttempts)
            throw Exception(QStringLiteral("Cannot open %1 for writing: %2").arg(path, candidate->errorString()));
    }
    // The zeroed placeholder reserves the header's 44 bytes so that audio starts at its final
    // offset. If even that write fails, the new file is removed rather than left empty.
    if (file->write(QByteArray(44, '\0')) != 44) {
        const QString error = file->errorString();
        file->remove();
        throw Exception(QStringLiteral("Cannot write to %1: %2").arg(path, error));
    }

    // State is reset only once the file exists, so a throw above leaves the fields of any previous
    // recording as they were.
    m_file = std::move(file);
    m_path = path;
    m_dataBytes = 0;
    m_headerDescribes.reset();
    m_headerRefreshFailed = false;
    m_appendingEnded = false;
    m_isOpen = true;
    logLine(QStringLiteral("[rec] start → %1 (PCM s16le, %2Hz, ch=%3)").arg(path).arg(m_sampleRate).arg(m_channels));

    // The subscription feeds every chunk to writeChunk. finish and release cancel it before the
    // file is given up.
    m_subscription = stream.listen([this](const QByteArray &chunk) { writeChunk(chunk); },
                                   [](const QString &error) { logWarning(QStringLiteral("[rec][WARN] source stream error: ") + error); });
    return path;
}

void PcmWavRecorder::writeChunk(const QByteArray &chunk)
{
    // Chunks shorter than one sample, chunks that arrive after appending has ended, and chunks
    // with no open file are all dropped.
    if (chunk.size() < 2 || !m_file || m_appendingEnded)
        return;
    // An odd trailing byte is dropped, so a 1001-byte chunk writes 1000 bytes.
    qsizetype length = chunk.size() & ~qsizetype(1);
    const quint32 room = m_maxDataBytes - m_dataBytes;
    bool limitReached = false;
    // When room runs out, the chunk is cut to fit. With 300 bytes of room, a 1000-byte chunk
    // writes 300 and then appending ends. With no room at all, nothing is written but appending
    // still ends.
    if (quint64(length) > room) {
        length = qsizetype(room);
        limitReached = true;
    }
    const qint64 written = length > 0 ? m_file->write(chunk.constData(), length) : 0;
    if (written < length) {
        // Whole samples only; stop() cuts the file back to what the header describes.
        m_dataBytes += quint32(std::max<qint64>(written, 0)) & ~quint32(1);
        const QString error = m_file->errorString();
        endAppending(QStringLiteral("[rec][WARN] write failed after %1 B: %2; the recording ends there").arg(m_dataBytes).arg(error),
                     QStringLiteral("[warn] Recording stopped at %1: the recording file could not be written (%2). "
                                    "The audio recorded until then is kept.\n")
                         .arg(clockOf(m_dataBytes), error));
        return;
    }
    m_dataBytes += quint32(written);
    // The header is rewritten on the first write, and after that whenever m_headerRefreshBytes
    // more have been written since the last successful refresh. A failed refresh leaves
    // m_headerDescribes unchanged, so the following write tries again.
    if (written > 0 && (!m_headerDescribes || m_dataBytes - *m_headerDescribes >= m_headerRefreshBytes))
        refreshHeader();
    // This is true only when the write crossed a multiple of 256 KiB. For example, with 262000
    // bytes before and 400 written, 262400 % 262144 = 256, which is less than 400, so it logs.
    if (written > 0 && m_dataBytes % progressStep < quint32(written))
        logLine(QStringLiteral("[rec] ~%1KB written").arg(m_dataBytes / 1024));
    if (limitReached) {
        endAppending(QStringLiteral("[rec][WARN] WAV size limit reached at %1 B; later audio is not recorded").arg(m_dataBytes),
                     QStringLiteral("[warn] Recording stopped at %1: the recording file reached its size limit. "
                                    "The audio recorded until then is kept.\n")
                         .arg(clockOf(m_dataBytes)));
    }
}

void PcmWavRecorder::endAppending(const QString &line, const QString &note)
{
    m_appendingEnded = true;
    logWarning(line);
    Q_EMIT noteAppended(note);
}

void PcmWavRecorder::refreshHeader()
{
    // In place, after the audio it describes, without moving the write position. A failure
    // costs only crash safety: stop() writes the header anyway.
    const QByteArray header = wavHeader(m_dataBytes);
    // Success means all 44 bytes were written, and only then does m_headerDescribes advance.
    // std::exchange limits the warning to the first failure of each recording.
    if (::pwrite(m_file->handle(), header.constData(), size_t(header.size()), 0) == header.size()) {
        m_headerDescribes = m_dataBytes;
    } else if (!std::exchange(m_headerRefreshFailed, true)) {
        logWarning(QStringLiteral("[rec][WARN] could not bring the WAV header of %1 up to date: %2; it is completed at stop")
                       .arg(m_file->fileName(), QString::fromLocal8Bit(std::strerror(errno))));
    }
}

void PcmWavRecorder::writeWavHeader(quint32 dataLength, QFile &handle)
{
    const QByteArray header = wavHeader(dataLength);
    // After a failed write the file may hold a few bytes more than the header describes.
    if (handle.size() > 44 + qint64(dataLength))
        handle.resize(44 + qint64(dataLength));
    if (!handle.seek(0) || handle.write(header) != header.size() || !handle.flush())
        throw Exception(QStringLiteral("Cannot complete the WAV header of %1: %2").arg(handle.fileName(), handle.errorString()));
    handle.close();
}

QCoro::Task<std::optional<QString>> PcmWavRecorder::stop()
{
    co_return finish();
}

std::optional<QString> PcmWavRecorder::finish()
{
    // Stopping a recorder that is not open, including stopping it a second time, returns the last
    // path (or none) and does not touch any file.
    if (!m_isOpen) {
        logLine(QStringLiteral("[rec] stop() called but not opened; path=") + m_path.value_or(QStringLiteral("null")));
        return m_path;
    }
    m_subscription.cancel();
    m_isOpen = false;
    // The file is moved out and m_isOpen cleared before writeWavHeader can throw, so even a failed
    // header write leaves the recorder closed, and the QFile is destroyed when this local goes.
    auto file = std::move(m_file);
    if (file) {
        writeWavHeader(m_dataBytes, *file);
        // The on-disk length is logged beside the data size, so any gap other than the 44 header
        // bytes shows in the log.
        const auto length = QFileInfo(*m_path).size();
        logLine(QStringLiteral("[rec] stop → data=%1 B, fileLen=%2 B (%3)").arg(m_dataBytes).arg(length).arg(*m_path));
    }
    return m_path;
}

QCoro::Task<> PcmWavRecorder::dispose()
{
    release();
    co_return;
}

// Unlike finish, this closes without writing a final header. The file keeps its last refreshed
// header, and m_path stays set.
void PcmWavRecorder::release()
{
    m_subscription.cancel();
    if (m_isOpen) {
        if (m_file)
            m_file->close();
        m_file.reset();
        m_isOpen = false;
    }
}

} // namespace nolv::recorder
