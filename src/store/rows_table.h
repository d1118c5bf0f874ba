#pragma once

#include "cloud/model/transcript_row.h"

#include <QList>

namespace nolv::store {

class Database;

// The `rows` table: one SQL row per transcript row, positions 0..n-1. The text index follows
// by triggers in the same transaction.
class RowsTable
{
public:
    explicit RowsTable(Database &db) : m_db(db) {}

    QList<TranscriptRow> rows(qint64 transcriptKey);
    // Replaces every row of the transcript by `rows`.
    void replace(qint64 transcriptKey, const QList<TranscriptRow> &rows);
    // Adds `row` at `position` (the current count).
    void append(qint64 transcriptKey, int position, const TranscriptRow &row);
    int count(qint64 transcriptKey);

private:
    Database &m_db;
};

// A hash of a list of rows that can be extended one row at a time (64-bit FNV-1a over each
// row's offsets, text and speaker): rowsHash(a + b) == extendRowsHash(rowsHash(a), b). The
// store skips rewriting rows whose incoming list hashes equal to the stored one.
qint64 rowsHash(const QList<TranscriptRow> &rows);
qint64 extendRowsHash(qint64 hash, const TranscriptRow &row);

} // namespace nolv::store
