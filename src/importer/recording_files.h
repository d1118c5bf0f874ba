#pragma once

#include "cloud/model/recording_stamp.h"

#include <QString>

namespace nolv::importer {

// The files of one recording on their way into the local recordings folder: downloaded under
// hidden names (".import-rec_<stamp>.wav" and ".mp3") in that folder, then given the names of
// the stamp the recording gets here ("rec_<stamp>.wav", "rec_<stamp>.mp3", as the recorder and
// the MP3 converter name them). A file is never replaced. Downloaded files that were not placed
// are removed when the object goes.
class RecordingFiles
{
public:
    enum class Kind { Wav, Mp3 };

    RecordingFiles(QString directory, cloud::model::RecordingStamp stamp);
    ~RecordingFiles();
    RecordingFiles(const RecordingFiles &) = delete;
    RecordingFiles &operator=(const RecordingFiles &) = delete;

    // Where the download of `kind` goes; call setDownloaded() once it is there, whole.
    QString downloadPath(Kind kind) const;
    void setDownloaded(Kind kind);

    // Whether the files may go under `stamp`: no recording file of that stamp exists, or those
    // that exist hold what was downloaded (an earlier run placed them and stopped before noting
    // it). A WAV file there that holds the downloaded WAV counts with the MP3 beside it,
    // whatever that holds: the converter may have made it since.
    bool fitAt(const cloud::model::RecordingStamp &stamp) const;
    // Gives the downloaded files their names under `stamp` (fitAt() must hold). Returns how many
    // files it wrote; a file already there is kept. Throws Exception when a rename fails.
    int placeAt(const cloud::model::RecordingStamp &stamp);

    // Removes what an import cut short left in `directory` (only while no other import runs).
    static void removeLeftovers(const QString &directory);

private:
    QString finalPath(Kind kind, const cloud::model::RecordingStamp &stamp) const;

    QString m_directory;
    cloud::model::RecordingStamp m_stamp;
    bool m_downloaded[2] = {false, false};
};

// Whether the two files hold the same bytes (false when either cannot be read).
bool sameContent(const QString &a, const QString &b);

} // namespace nolv::importer
