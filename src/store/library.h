#pragma once

#include "cloud/firestore/document.h"
#include "cloud/model/document_write.h"
#include "cloud/model/transcript_doc.h"
#include "store/library_types.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nolv::store {

class Database;
struct LibraryDocument;
struct TranscriptRecord;

// One user's library on this computer: the SQLite file every screen reads. Lives on the thread
// that opened it (the UI thread) and owns its connection; anything on another thread opens its
// own. Each public call is one transaction: a write is either wholly applied (and, in cloud
// mode, queued) or not at all, and a crash at any moment leaves the last committed state.
//
// Cloud mode: every local write is applied at once and also appended to the queue of pending
// writes, which CloudSync pushes in order; documents the service sends (applyRemote) are stored
// with the pending writes applied on top, so the screens show the local value until the service
// has acknowledged it. Local mode: the store is the library itself; nothing is queued and server
// time stamps are filled in from the store's clock.
//
// Failures throw StoreError (store_error.h) after one "[store]" log line for database faults.
class Library : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Cloud, Local };

    struct Options
    {
        QString dataDirectory; // the application's data folder; the file goes to "<dataDirectory>/library/"
        QString uid;           // the signed-in user (cloud mode) or the local profile's id
        Mode mode = Mode::Cloud;
        // The store's clock: the first-seen time of documents and, in local mode, the server
        // time stamps. Defaults to the current time.
        std::function<QDateTime()> clock;
    };

    // Opens (creating when missing) the user's file and brings its schema up to date. Throws
    // StoreError "newer-schema" for a file written by a newer nolv, "io" when it cannot be
    // opened. Each user has a file of their own; closing it (destroying the Library, e.g. at
    // sign-out) keeps it, pending writes included.
    static std::unique_ptr<Library> open(const Options &options, QObject *parent = nullptr);
    ~Library() override;

    // The file of `uid`'s library: "<dataDirectory>/library/<key>.sqlite", where <key> is the uid
    // when it is 1 to 128 of A-Z a-z 0-9 _ -, else "u-" + the hex SHA-256 of the uid (no uid
    // can name a path outside the folder or another user's file).
    static QString filePath(const QString &dataDirectory, const QString &uid);

    const QString &uid() const { return m_uid; }
    Mode mode() const { return m_mode; }
    QString filePath() const;

    // ---- Reads (saved transcripts only, unless said otherwise) --------------------------------

    // Every saved transcript in list order (newest first; see listsBefore()).
    QList<TranscriptSummary> summaries() const;
    std::optional<TranscriptSummary> summary(const QString &id) const;
    // One transcript (saved or draft) with its rows; none when the store does not have it.
    std::optional<StoredTranscript> transcript(const QString &id) const;
    // Its fields without "segments" (cheap: no rows read).
    std::optional<cloud::FieldMap> fields(const QString &id) const;
    // The document as the cloud has it, "segments" rebuilt from the rows (cloud::model::
    // writeSegments: "speaker" only where there is one, offsets as integers; a stored list that
    // held other values comes back as its readers read it). Saved transcripts only.
    std::optional<cloud::FieldMap> fieldsWithSegments(const QString &id) const;
    // Saved transcripts whose "recordingStamp", trimmed, equals `stamp` trimmed (ids ascending).
    QStringList transcriptIdsWithStamp(const QString &stamp) const;
    // The recording status document "users/<uid>/recordings/<stamp>"; none when missing.
    std::optional<cloud::FieldMap> recordingStatus(const QString &stamp) const;
    // The listed transcripts whose title or one of whose rows holds what the user typed (read as
    // parseSearchQuery() reads it), newest first, each with its best row (text_search.h).
    // `text` is only ever bound as a value: no character of it is SQL or query syntax.
    QList<SearchMatch> search(const QString &text) const;
    // Whether a line of the transcript was corrected by hand on this computer since its rows
    // were last replaced (a re-transcription, a change from another computer). Kept here only,
    // never in the cloud. False for a transcript the store does not have.
    bool hasEditedRows(const QString &id) const;

    // ---- Local writes ------------------------------------------------------------------------

    // Applies the writes in order as the cloud document store would (apply_write.h), in one
    // transaction. Paths must name transcripts or recording status documents of this user
    // ("users/<uid>/transcriptions/<id>", "users/<uid>/recordings/<stamp>"). In cloud mode the
    // writes, as given (server time stamps still to be filled in), become one pending entry,
    // committed together by the cloud, followed by one storage-delete entry per path of
    // `storageDeletes` (deleted after the documents). In local mode `storageDeletes` is ignored
    // and server time stamps get the store's clock.
    // Throws StoreError and changes nothing when any write fails: "not-found" (an update or a
    // merge-existing write on a missing document, e.g. a rename of a transcript deleted meanwhile),
    // "already-exists" (a create of an existing document), "invalid-argument" (a path outside
    // this library, an Add, a draft's id, a server time stamp inside an array), "io".
    // Emits transcriptsChanged (when a transcript changed) and pendingWritesChanged (cloud
    // mode) after the commit.
    void write(const QList<cloud::model::DocumentWrite> &writes, const QStringList &storageDeletes = {});

    // Corrects the text of the line at `position` of the saved transcript `id`: the text,
    // trimmed of surrounding white space, replaces the line's and the line is marked as edited
    // by hand, in one transaction; in cloud mode the correction is queued as an update of the
    // whole "segments" list (cloud::model::transcriptSegmentsWrite), which fails in the cloud,
    // rather than recreating it, when the transcript was deleted meanwhile. Returns the edit
    // made, for undoRowEdit(); none when the line already has that text (nothing is written).
    // Throws StoreError and changes nothing: "invalid-argument" for a text that is empty once
    // trimmed (a line is corrected, never emptied) or a live session's draft, "not-found" when
    // there is no such transcript or line. Emits transcriptsChanged and, in cloud mode,
    // pendingWritesChanged after the commit.
    std::optional<RowEdit> editRow(const QString &id, int position, const QString &text);
    // Undoes `edit` the same way: the line gets its earlier text and mark back, queued as a
    // "segments" update in cloud mode. Throws StoreError "failed-precondition" when the line
    // no longer holds the edit's text (its rows were replaced meanwhile), and as editRow().
    void undoRowEdit(const RowEdit &edit);

    // ---- Live sessions: drafts that survive a crash --------------------------------------------

    // Starts a draft for a live session (language, source and, when known, recording stamp of
    // `session`; its rows, if any, are stored too) and returns the id it will be saved under.
    // Drafts are not listed, not searched and never pushed to the cloud.
    QString beginDraft(const cloud::model::NewTranscript &session);
    // Adds one final row at the end of the draft, in a small transaction of its own. Throws
    // StoreError "not-found" when `id` is no draft.
    void appendDraftRow(const QString &id, const TranscriptRow &row);
    // Saves the draft as a transcript with the fields cloud::model::newTranscriptCreate writes
    // for `session` (its rows are the transcript's rows; the draft's rows are reused when they
    // are the same) and, in cloud mode, queues that create. A session without rows saves
    // nothing: the draft is discarded and false returned. Emits transcriptsChanged (added).
    // Throws StoreError "not-found" when `id` is no draft.
    bool finishDraft(const QString &id, const cloud::model::NewTranscript &session);
    // The same for a session saved as several transcripts: every part is created in the one
    // transaction, the first under the draft's id (else "invalid-argument"), and, in cloud mode,
    // queued as a create entry of its own. A part id that is taken fails it all
    // ("already-exists"). No part with rows: the draft is discarded and false returned.
    bool finishDraft(const QString &id, const QList<SessionPart> &parts);
    // Forgets a draft and its rows (no effect when `id` is no draft).
    void discardDraft(const QString &id);
    // Drafts left by sessions that did not finish (a crash), oldest first, with their rows.
    QList<Draft> drafts() const;

    // ---- The remote side (CloudSync) --------------------------------------------------------

    // Stores documents as the service has them now, in one transaction: a document with
    // `exists == false` was deleted. Each is stored with the pending writes of its path applied
    // on top, in queue order (their server time stamps as null), so a local edit stays shown
    // until acknowledged. A deletion wins over pending writes that need the document (updates,
    // merge-existing writes): those are dropped from the queue with one log line; a pending create
    // or a plain set or merge re-creates the document, as the cloud will when it is pushed.
    // Documents of other paths are ignored. Emits transcriptsChanged for what changed.
    void applyRemote(const std::vector<cloud::Document> &documents);
    // The same, with small values kept with the library (setMetaValue) set in the same
    // transaction: an import that notes what it has brought over resumes exactly after a crash.
    void applyRemote(const std::vector<cloud::Document> &documents, const QList<std::pair<QString, QByteArray>> &metaValues);
    // After the first complete snapshot of the transcriptions of a session: the saved
    // transcripts it does not list were deleted elsewhere while this computer was away; they
    // are removed as by applyRemote (a transcript a pending create still has to bring to the
    // cloud stays). Call it with the snapshot's ids before pushing anything, so no create is
    // acknowledged in between. Returns the removed ids.
    QStringList removeSavedNotIn(const QSet<QString> &listedIds);

    // ---- The pending queue (cloud mode) -----------------------------------------------------

    // The entry to push next (the lowest seq); none when the queue is empty. Entries are pushed
    // one at a time, in order: a failing head blocks those behind it.
    std::optional<PendingWrite> nextPending() const;
    // The queue in order; only its first `limit` entries when `limit` is not negative.
    QList<PendingWrite> pendingWrites(int limit = -1) const;
    int pendingCount() const;
    // The cloud has applied the entry (for a create: also "already-exists" on a retry): it
    // leaves the queue.
    void acknowledgePending(qint64 seq);
    // A transient failure (unavailable, deadline-exceeded, ...): the entry stays at the head;
    // its attempts grow by one and `error` becomes its last error.
    void recordPendingFailure(qint64 seq, const QString &error);
    // The cloud refused the entry for good (permission-denied, invalid-argument, not-found on
    // an update, failed-precondition): it leaves the queue with one log line. Returns the paths
    // of the documents it wrote: the caller reads them again from the service and passes them to
    // applyRemote, which brings the store back to the cloud's truth.
    QStringList dropPending(qint64 seq, const QString &error);

    // ---- Small values kept with the library (keys are constants of the caller) --------------

    std::optional<QByteArray> metaValue(const QString &key) const;
    void setMetaValue(const QString &key, const QByteArray &value);

Q_SIGNALS:
    // After a commit that added, changed or removed saved transcripts: once per transaction,
    // with every transcript it touched. Not emitted for drafts.
    void transcriptsChanged(const nolv::store::TranscriptChanges &changes);
    // After a commit that changed the pending queue (new entries, acknowledged, dropped).
    void pendingWritesChanged();

private:
    class Tables;
    class ChangeSet;
    struct PendingOverlay;

    Library(const Options &options, std::unique_ptr<Database> db, QObject *parent);
    qint64 nowUs() const;
    std::optional<cloud::Timestamp> serverTime() const;
    LibraryDocument documentOf(const QString &path) const;
    void applyLocal(const cloud::model::DocumentWrite &write, const std::optional<cloud::Timestamp> &serverTime, bool allowDraft,
                    ChangeSet &changes);
    void storeTranscript(const QString &id, const std::optional<TranscriptRecord> &before, bool exists, cloud::FieldMap document,
                         bool segmentsTouched, ChangeSet &changes);
    std::optional<RowEdit> setRowText(const QString &id, int position, const std::optional<QString> &expected, const QString &text,
                                      bool edited);
    void storeRecording(const QString &stamp, bool exists, const cloud::FieldMap &document);
    void applyRemoteDocument(const cloud::Document &document, PendingOverlay &overlay, ChangeSet &changes);
    void publish(const ChangeSet &changes, bool pendingChanged);

    QString m_uid;
    Mode m_mode;
    std::function<QDateTime()> m_clock;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<Tables> m_tables;
};

} // namespace nolv::store

Q_DECLARE_METATYPE(nolv::store::TranscriptChanges)
