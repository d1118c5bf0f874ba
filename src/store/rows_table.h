#pragma once

#include "cloud/model/transcript_row.h"

#include <QList>

#include <optional>

namespace nolv::store {

class Database;

// The `rows` table: one SQL row per transcript row, positions 0..n-1. The text index follows
// by triggers in the same transaction. `edited` marks a row whose text was corrected by hand
// on this computer; it is known here only, and a replaced list starts with no row marked.
class RowsTable
{
public:
    explicit RowsTable(Database &db) : m_db(db) {}

    QList<TranscriptRow> rows(qint64 transcriptKey);
    // Replaces every row of the transcript by `rows` (none marked as edited).
    void replace(qint64 transcriptKey, const QList<TranscriptRow> &rows);
    // Whether the row at `position` is marked as edited by hand; none when there is no such row.
    std::optional<bool> edited(qint64 transcriptKey, int position);
    // Sets the text of the row at `position` and its mark.
    void setText(qint64 transcriptKey, int position, const QString &text, bool edited);
    bool anyEdited(qint64 transcriptKey);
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
