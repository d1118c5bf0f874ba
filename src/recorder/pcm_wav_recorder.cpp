#include "recorder/pcm_wav_recorder.h"

#include "core/exception.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtEndian>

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

constexpr quint32 progressStep = 262144; // 256 KiB

} // namespace

PcmWavRecorder::PcmWavRecorder(int sampleRate, int channels, int bitsPerSample, quint32 maxDataBytes)
    : m_sampleRate(sampleRate)
    , m_channels(channels)
    , m_bitsPerSample(bitsPerSample)
    , m_maxDataBytes(std::min(maxDataBytes, maxDataBytesInHeader) & ~quint32(1))
{
}

PcmWavRecorder::~PcmWavRecorder() = default;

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

QByteArray PcmWavRecorder::wavHeader(quint32 dataLength)
{
    QByteArray header;
    header.reserve(44);
    header += "RIFF";
    header += le32(dataLength + 36);
    header += "WAVE";
    header += "fmt ";
    header += le32(16);
    header += le16(1);     // PCM
    header += le16(1);     // channels
    header += le32(24000); // samples per second
    header += le32(48000); // bytes per second
    header += le16(2);     // bytes per frame
    header += le16(16);    // bits per sample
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
    if (m_isOpen && m_path)
        return *m_path;

    QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/nolv-XXXXXX"));
    directory.setAutoRemove(false);
    if (!directory.isValid())
        throw Exception(QStringLiteral("Cannot create a directory for the recording: %1").arg(directory.errorString()));
    if (!QDir().mkpath(directory.path()))
        throw Exception(QStringLiteral("Cannot create the directory %1").arg(directory.path()));
    const QString path = directory.path() + QStringLiteral("/nolv_") + QString::number(QDateTime::currentMSecsSinceEpoch())
        + QStringLiteral(".wav");

    // Unbuffered: every chunk reaches the file before the chunk step returns.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw Exception(QStringLiteral("Cannot open %1 for writing: %2").arg(path, file->errorString()));
    if (file->write(QByteArray(44, '\0')) != 44)
        throw Exception(QStringLiteral("Cannot write to %1: %2").arg(path, file->errorString()));

    m_file = std::move(file);
    m_path = path;
    m_dataBytes = 0;
    m_appendingEnded = false;
    m_isOpen = true;
    logLine(QStringLiteral("[rec] start → %1 (PCM s16le, %2Hz, ch=%3)").arg(path).arg(m_sampleRate).arg(m_channels));

    m_subscription = stream.listen([this](const QByteArray &chunk) { writeChunk(chunk); },
                                   [](const QString &error) { logWarning(QStringLiteral("[rec][WARN] source stream error: ") + error); });
    return path;
}

void PcmWavRecorder::writeChunk(const QByteArray &chunk)
{
    if (chunk.size() < 2 || !m_file || m_appendingEnded)
        return;
    qsizetype length = chunk.size() & ~qsizetype(1);
    const quint32 room = m_maxDataBytes - m_dataBytes;
    bool limitReached = false;
    if (quint64(length) > room) {
        length = qsizetype(room);
        limitReached = true;
    }
    const qint64 written = length > 0 ? m_file->write(chunk.constData(), length) : 0;
    if (written < 0 || written < length) {
        m_dataBytes += quint32(std::max<qint64>(written, 0));
        m_appendingEnded = true;
        logWarning(QStringLiteral("[rec][WARN] write failed after %1 B: %2; the recording ends there")
                       .arg(m_dataBytes)
                       .arg(m_file->errorString()));
        return;
    }
    m_dataBytes += quint32(written);
    if (written > 0 && m_dataBytes % progressStep < quint32(written))
        logLine(QStringLiteral("[rec] ~%1KB written").arg(m_dataBytes / 1024));
    if (limitReached) {
        m_appendingEnded = true;
        logWarning(QStringLiteral("[rec][WARN] WAV size limit reached at %1 B; later audio is not recorded").arg(m_dataBytes));
    }
}

void PcmWavRecorder::writeWavHeader(quint32 dataLength, QFile &handle)
{
    const QByteArray header = wavHeader(dataLength);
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
    if (!m_isOpen) {
        logLine(QStringLiteral("[rec] stop() called but not opened; path=") + m_path.value_or(QStringLiteral("null")));
        return m_path;
    }
    m_subscription.cancel();
    m_isOpen = false;
    auto file = std::move(m_file);
    if (file) {
        writeWavHeader(m_dataBytes, *file);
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
