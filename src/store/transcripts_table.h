#pragma once

#include "cloud/firestore/field_value.h"
#include "store/library_types.h"

#include <QStringList>

#include <optional>

namespace nolv::store {

class Database;
class Statement;

// A transcript document as stored: its fields without "segments" (those are the rows), plus
// what this computer knows about it.
struct TranscriptRecord
{
    qint64 key = 0; // the table's own key; 0 for a record not stored yet
    QString id;
    cloud::FieldMap fields;
    bool draft = false;
    qint64 firstSeenUs = 0;
    std::optional<qint64> segmentsHash; // none: the document has no "segments"
};

// The `transcripts` table. The columns the list and the look-ups use (title, creation time,
// sort time, recording stamp) are derived from the fields here and nowhere else.
class TranscriptsTable
{
public:
    explicit TranscriptsTable(Database &db) : m_db(db) {}

    std::optional<TranscriptRecord> find(const QString &id);
    // Stores the record (a new row when its key is 0) and returns its key.
    qint64 put(const TranscriptRecord &record);
    void setSegmentsHash(qint64 key, qint64 hash);
    // Removes the transcript; its rows go with it (and out of the text index).
    void remove(qint64 key);

    // Listed saved transcripts only: those with a "createdAt" field (see the schema).
    QList<TranscriptSummary> summaries();
    std::optional<TranscriptSummary> summary(const QString &id);
    // Saved transcripts whose "recordingStamp", trimmed, equals `stamp` trimmed.
    QStringList idsWithStamp(const QString &stamp);
    // Listed drafts, or listed saved transcripts, newest first.
    QStringList ids(bool drafts);

private:
    Database &m_db;
};

// The summary in the first five columns of a result row: id, title, created_us, first_seen_us,
// sort_us (the list's own query and the search's share it).
TranscriptSummary summaryFrom(const Statement &query);

// Microseconds since the epoch (nanoseconds truncated), the unit of the stored times.
qint64 microsecondsOf(const cloud::Timestamp &time);
QDateTime localTimeOfUs(qint64 us);

} // namespace nolv::store
