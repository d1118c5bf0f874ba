#pragma once

#include "converter/local_mp3_converter.h"
#include "retranscribe/recording_access.h"
#include "session/recording_hand_off.h"

#include <QCoroTask>
#include <QStringList>
#include <QUrl>

namespace nolv::app {

// Local mode's recordings: one folder (PcmWavRecorder::recordingsDirectory()) where the
// recorder writes, where every recording stays under its local name (rec_<stamp>.wav, its MP3
// rec_<stamp>.mp3 beside it), and which the screens and the re-transcriber reach by the
// storage paths that the transcripts name (recorder/local_recordings.h). Nothing here talks to
// a network; the MP3s are made in this process, off the UI thread.
class LocalRecordings
{
public:
    explicit LocalRecordings(QString directory);

    const QString &directory() const { return m_directory; }
    converter::LocalMp3Converter &converter() { return m_converter; }

    // Queues every recording of the folder that has no MP3 yet (imported ones, conversions a
    // quit cut short).
    void convertWaiting();
    // What Stop (and the recovery of an interrupted session) does with a finished recording:
    // it takes its local name and gets its MP3.
    session::RecordingHandOff handOff();
    // The player's address of a recording: its file. Throws CloudError "object-not-found"
    // when the folder does not hold it.
    QCoro::Task<QUrl> url(QString storagePath) const;
    // The re-transcriber's reading of recordings: a copy of the file, made off the UI thread.
    retranscribe::RecordingAccess access() const;
    // Deletes the files of these recordings (a missing file counts as deleted).
    void remove(const QStringList &storagePaths) const;

private:
    // An MP3 finished after its recording was deleted goes too.
    void dropOrphan(const QString &stamp, const QString &mp3Path) const;

    QString m_directory;
    converter::LocalMp3Converter m_converter;
};

} // namespace nolv::app
