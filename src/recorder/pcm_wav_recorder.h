#pragma once

#include "capture/system_audio_capture.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace nolv::recorder {

// Writes a live PCM stream to a WAV file as it arrives, on the thread the stream delivers on,
// and completes the header at stop(). Recordings live in directory() (by default
// recordingsDirectory(), which survives reboots, unlike the temporary directory: a recording
// may wait there for its upload) as "nolv_<epoch ms>.wav"; the digits are the recording's
// stamp and are unique within the directory.
//
// The header is kept valid while the file grows: it is written with the first audio and again
// whenever another headerRefreshBytes() of audio has been written, so a process killed in the
// middle of a recording (or a computer that loses power, once the file system has written its
// pages) leaves a playable WAV file that describes all but the last moments recorded.
class PcmWavRecorder : public QObject
{
    Q_OBJECT
public:
    // The header's two size fields are 32 bits wide; beyond this many PCM bytes the file could
    // not describe itself, so recording ends there.
    static constexpr quint32 maxDataBytesInHeader = 0xFFFFFFFFu - 36u - 1u;

    // One second of audio: the most a crash leaves undescribed by the header (beyond the chunk
    // being written). Rewriting 44 bytes in place costs 2 to 5 µs (recorder_bench).
    static constexpr quint32 defaultHeaderRefreshBytes = 48000;

    PcmWavRecorder(int sampleRate, int channels, int bitsPerSample, quint32 maxDataBytes = maxDataBytesInHeader);
    ~PcmWavRecorder() override;

    // The application's data directory + "/recordings".
    static QString recordingsDirectory();
    // The file a recording with this stamp (the epoch milliseconds it started at) is written
    // to in `directory`: "<directory>/nolv_<stamp>.wav".
    static QString recordingPath(const QString &directory, const QString &stamp);
    // Makes the header of a recording whose writer never completed it (killed, power cut:
    // the header leaves out the audio written since its last refresh, or is still zeroed)
    // describe what the file holds: its sizes from the file's length, in whole samples (a byte
    // beyond the last whole sample is cut off), so the recovery keeps the last second too. A
    // complete file is left as it is. Returns the PCM bytes the file now describes; throws
    // nolv::Exception when the file cannot be read or written or is shorter than a header.
    static quint32 repairHeader(const QString &path);
    const QString &directory() const { return m_directory; }
    // Where the next start() creates its file (made, with parents, when needed).
    void setDirectory(const QString &directory) { m_directory = directory; }
    // How much audio may be written before the header is brought up to date again (at least
    // one sample).
    quint32 headerRefreshBytes() const { return m_headerRefreshBytes; }
    void setHeaderRefreshBytes(quint32 bytes) { m_headerRefreshBytes = std::max<quint32>(bytes, 2); }

    // Opens a new file and records every chunk of `stream` into it; returns the file's path.
    // While open, a second call changes nothing and returns the same path.
    QCoro::Task<QString> start(capture::PcmStream stream);
    // Completes the header and closes the file; returns the path, or nothing if never started.
    QCoro::Task<std::optional<QString>> stop();
    // Releases the file without completing it: its header describes the audio as of the last
    // refresh (none yet: zeroed).
    QCoro::Task<> dispose();

    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    int bitsPerSample() const { return m_bitsPerSample; }
    quint32 dataBytes() const { return m_dataBytes; }
    bool isOpen() const { return m_isOpen; }
    const std::optional<QString> &path() const { return m_path; }

    static QByteArray le16(quint16 value);
    static QByteArray le32(quint32 value);
    // The 44 header bytes of a PCM s16le 24 kHz mono file holding `dataLength` bytes.
    static QByteArray wavHeader(quint32 dataLength);

Q_SIGNALS:
    // A line for the session notes ("[warn] …\n"), sent at most once per recording: when a
    // write fails, or the size limit is reached, and later audio is no longer recorded. The
    // file keeps what was written before and is still completed by stop().
    void noteAppended(const QString &text);

private:
    // The steps themselves, outside the coroutines (GCC 12 mishandles some temporaries there).
    QString open(capture::PcmStream stream);
    std::optional<QString> finish();
    void release();
    void writeChunk(const QByteArray &chunk);
    void endAppending(const QString &logLine, const QString &note);
    void writeWavHeader(quint32 dataLength, QFile &handle);
    void refreshHeader();

    int m_sampleRate;
    int m_channels;
    int m_bitsPerSample;
    quint32 m_maxDataBytes;
    QString m_directory;
    std::unique_ptr<QFile> m_file;
    std::optional<QString> m_path;
    capture::Subscription m_subscription;
    quint32 m_dataBytes = 0;
    quint32 m_headerRefreshBytes = defaultHeaderRefreshBytes;
    std::optional<quint32> m_headerDescribes; // the data length the header holds; none while zeroed
    bool m_headerRefreshFailed = false;
    bool m_isOpen = false;
    bool m_appendingEnded = false;
};

} // namespace nolv::recorder
