#pragma once

#include "cloud/firestore/field_value.h"
#include "cloud/model/document_write.h"
#include "cloud/model/transcript_doc.h"
#include "cloud/model/transcript_row.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The values the library on this computer hands out. All are plain copies: holding one never
// holds the database.
namespace nolv::store {

// One saved transcript as the sidebar lists it. List order: newest first by `sortUs`, equal
// times by id ascending (listsBefore()). Times are kept as numbers and turned into local
// date-times only when asked (a list of 10,000 is read without 20,000 time zone look-ups).
struct TranscriptSummary
{
    QString id;
    QString displayTitle;            // trimmed "title"; "New Transcription" when missing, not text or blank
    std::optional<qint64> createdUs; // the service's "createdAt" (µs since the epoch); none until it is set
    qint64 firstSeenUs = 0;          // when this computer first had the document
    qint64 sortUs = 0;               // createdUs, else firstSeenUs

    std::optional<QDateTime> createdAt() const; // local time
    QDateTime firstSeenAt() const;              // local time
    // The date the list shows: the creation time, else the time first seen.
    QDateTime shownDate() const;

    friend bool operator==(const TranscriptSummary &, const TranscriptSummary &) = default;
};

// The list order: newest first by sortUs; equal times by id, ascending (UTF-16 code units,
// the same as the store's order for the ids the cloud and nolv make: ASCII letters and digits).
bool listsBefore(const TranscriptSummary &a, const TranscriptSummary &b);

// One transcript with its rows, as the transcript view shows it.
struct StoredTranscript
{
    QString id;
    cloud::FieldMap fields;  // every field of the document but "segments"
    QList<TranscriptRow> rows; // "segments" as read by cloud::model::readSegments, in order
    bool draft = false;      // a live session still running or interrupted (not in the cloud)
    std::optional<QDateTime> createdAt;
    QDateTime firstSeenAt;

    // The document decoded (title, language, recording, reTx) with `rows` as its segments.
    cloud::model::TranscriptDoc decode() const;
};

// One line corrected by hand (Library::editRow), with what undoing it needs.
struct RowEdit
{
    QString transcriptId;
    int position = -1;
    QString before;          // the text it had
    bool wasEdited = false;  // whether it was already marked as edited by hand
    QString after;           // the text it got

    friend bool operator==(const RowEdit &, const RowEdit &) = default;
};

// A live session's transcript kept row by row while it runs, so that a crash loses nothing.
struct Draft
{
    QString id;                          // the id the transcript is saved under when finished
    cloud::model::NewTranscript session; // its language, source, stamp and rows so far
    QDateTime startedAt;
};

// One transcript a finished live session is saved as. A long session is saved as consecutive
// parts, each a document of its own under the cloud's document size limit.
struct SessionPart
{
    QString id; // the first part's is the draft's; the others new ones (nolv::newDocumentId())
    cloud::model::NewTranscript transcript;
};

// One entry of the queue of writes the cloud has not acknowledged yet (cloud mode).
struct PendingWrite
{
    enum class Kind {
        Commit,        // `writes` committed together in one Firestore commit
        StorageDelete, // the Storage object `storagePath` deleted ("object-not-found" counts as done)
    };
    qint64 seq = 0; // queue order
    Kind kind = Kind::Commit;
    QList<cloud::model::DocumentWrite> writes; // with their server time stamp sentinels
    QString storagePath;
    int attempts = 0;  // failed tries so far
    QString lastError; // the last failure's text; empty when none
};

// What one committed action changed in the list of saved transcripts. A transcript is named
// in at most one of the three lists.
struct TranscriptChanges
{
    QStringList added;   // a saved transcript appeared (also: a draft was finished)
    QStringList changed; // its fields or rows changed
    QStringList removed; // it is gone

    bool isEmpty() const { return added.isEmpty() && changed.isEmpty() && removed.isEmpty(); }
    bool touches(const QString &id) const { return added.contains(id) || changed.contains(id) || removed.contains(id); }
};

// One transcript a library search found (text_search.h): the transcript as the list shows it,
// whether its title holds the query, and the row that matches it best (bm25 among its rows).
struct SearchMatch
{
    TranscriptSummary transcript;
    bool titleMatches = false;
    int rowPosition = -1;  // the best matching row's position; -1 when only the title matched
    qint64 rowStartMs = -1; // that row's start (-1 when it has none, or no row matched)
    QString rowText;       // that row's text

    friend bool operator==(const SearchMatch &, const SearchMatch &) = default;
};

} // namespace nolv::store
