#pragma once

#include "cloud/model/recording_stamp.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace nolv::converter {

// Local mode's MP3 converter: makes "rec_<stamp>.mp3" beside each recording "rec_<stamp>.wav"
// of the local recordings folder (mono, 48 kbit/s, LAME, as for the cloud's recordings).
//
// Recordings are converted one at a time, in the order queued, on a worker thread. An MP3 only
// ever appears whole: it is written under a hidden temporary name in the same folder, synced,
// then renamed into place, and an MP3 that exists already is never replaced. A WAV file that
// cannot be read or holds no audio is skipped with one log line and not tried again while this
// converter lives; a failure to write the MP3 (a full disk) is logged, and the recording is
// tried again when it is queued again (by the next scan, say).
class LocalMp3Converter : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        int bitrateKbps = 48;
    };

    // `directory`: the local recordings folder (PcmWavRecorder::recordingsDirectory()).
    explicit LocalMp3Converter(QString directory, QObject *parent = nullptr);
    LocalMp3Converter(QString directory, Options options, QObject *parent = nullptr);
    ~LocalMp3Converter() override;

    const QString &directory() const { return m_directory; }

    // Queues the recording "rec_<stamp>.wav" of the folder.
    void enqueue(const cloud::model::RecordingStamp &stamp);
    // Queues a WAV file whose name holds its stamp (rec_<stamp>.wav, nolv_<stamp>.wav); its MP3
    // is "rec_<stamp>.mp3" beside it. A file already queued, being converted or given up on,
    // or whose MP3 exists, is not queued again; a name without a stamp is ignored (log line).
    void enqueue(const QString &wavPath);
    // Queues every "rec_<stamp>.wav" of the folder that has no MP3 yet, oldest stamp first,
    // and removes temporary files that an interrupted conversion left (older than an hour, so
    // that another nolv's conversion in progress is left alone). Returns how many it queued.
    int scan();

    // Whether a recording is queued or being converted.
    bool isBusy() const { return m_draining; }

Q_SIGNALS:
    void converted(const QString &stamp, const QString &mp3Path);
    // The WAV file is damaged or empty; it was left as it is.
    void skipped(const QString &stamp, const QString &wavPath, const QString &reason);
    // The MP3 could not be written.
    void failed(const QString &stamp, const QString &reason);
    // The last queued recording has been dealt with.
    void idle();

private:
    struct Job
    {
        QString stamp;
        QString wav;
        QString mp3;
    };
    bool queue(const QString &wavPath);
    QCoro::Task<> drain();

    QString m_directory;
    Options m_options;
    QList<Job> m_queue;
    QSet<QString> m_queuedOrSkipped; // WAV paths waiting, being converted, or given up on
    bool m_draining = false;
};

} // namespace nolv::converter
