#pragma once

#include "cloud/firestore/field_value.h"
#include "cloud/model/recording_stamp.h"
#include "importer/rehome.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace nolv::cloud {
class Firestore;
class Storage;
} // namespace nolv::cloud

namespace nolv::store {
class Library;
}

namespace nolv::importer {

class RecordingFiles;

// What one run brought over (what an earlier run brought is not counted again).
struct ImportReport
{
    int accounts = 0;            // accounts read
    int transcripts = 0;         // transcripts stored in the library
    int transcriptsRenamed = 0;  // of those, stored under a new id (theirs was taken)
    int recordings = 0;          // recordings brought over (files, status document or both)
    int recordingsRestamped = 0; // of those, moved to a new stamp (theirs was taken)
    int files = 0;               // WAV and MP3 files written
    int skipped = 0;             // status documents not named after a recording, left behind

    QByteArray toJson() const;
};

// Brings the data that local mode kept in the Firebase emulators into the local profile's
// library, for the accounts given: each account's transcripts ("users/<uid>/transcriptions",
// every field and row, ids and "createdAt" kept) and recording status documents, and its
// recordings ("recordings_src/rec_<stamp>.wav" and "recordings/rec_<stamp>.mp3" in Storage) as
// the files "rec_<stamp>.wav" and "rec_<stamp>.mp3" of the local recordings folder. The storage
// paths the documents hold are made to name the local profile's objects (rehome.h).
//
// All accounts go into the one local library. A transcript id that another transcript has
// already (another account's, or a session of local mode) gets a new id, and a stamp that
// another recording has (its files, status document, transcripts or import note) moves on by
// a millisecond until it is free; one log line each, and the documents that name the stamp
// follow it. Recordings are the stamps of the account's status documents and those its
// transcripts name; Storage objects that no document names are leftovers of deletions and stay
// behind.
//
// Idempotent and resumable: each transcript and each recording is noted in the library's meta
// values in the transaction that stores it (import_notes.h), and a later run skips what is
// noted, also what the user has changed or deleted since. Files appear whole (downloaded under
// a hidden name, then renamed), a file is never replaced, and a file that a run cut short
// between its rename and its note left is recognised by its content. Nothing is written to the
// emulators. Reads as the emulators' owner: the clients must carry the token "owner".
class EmulatorDataImport
{
public:
    struct Options
    {
        QString recordingsDirectory; // the local recordings folder (made when missing)
        int pageSize = 200;          // documents read and stored at a time
    };

    // The clients and the library must outlive the import; `library` is the local profile's.
    EmulatorDataImport(cloud::Firestore &firestore, cloud::Storage &storage, store::Library &library, Options options);

    // Imports the accounts `uids` in order, then notes the run as done (notes::kDone, the
    // report as its value). Throws (CloudError, StoreError, Exception) when something cannot be
    // read or written, or another import is running on the same folder; what was stored until
    // then stays, and a new run carries on from there.
    QCoro::Task<ImportReport> run(QStringList uids);

private:
    struct Recording
    {
        cloud::model::RecordingStamp stamp;
        std::optional<cloud::FieldMap> status; // its status document, when it has one
    };
    using Recordings = QMap<QString, Recording>; // by stamp

    QCoro::Task<> importAccount(QString uid);
    QCoro::Task<> readStatusDocuments(QString uid, Recordings *recordings);
    QCoro::Task<int> readRecordingReferences(QString uid, Recordings *recordings);
    QCoro::Task<> importRecording(QString uid, Recording recording);
    QCoro::Task<bool> download(QString object, QString file);
    QCoro::Task<> importTranscripts(QString uid, int total);

    bool stampFree(const cloud::model::RecordingStamp &stamp, const RecordingFiles &files) const;
    bool idTaken(const QString &id) const;

    cloud::Firestore &m_firestore;
    cloud::Storage &m_storage;
    store::Library &m_library;
    Options m_options;
    ImportReport m_report;
    StampMoves m_moves; // the current account's stamps that moved
};

} // namespace nolv::importer
