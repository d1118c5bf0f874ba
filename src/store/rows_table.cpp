/*
 * Reads and writes the rows kept for each transcript key, in position order, and computes an
 * FNV-1a style hash over each row's times, text and speaker. rowsHash folds extendRowsHash over a
 * list starting from the offset basis. That lets one more row be added to a stored hash without
 * rereading the earlier rows.
 */
#include "store/rows_table.h"

#include "store/database.h"

namespace nolv::store {
namespace {

constexpr quint64 kFnvOffset = 14695981039346656037ULL;
constexpr quint64 kFnvPrime = 1099511628211ULL;

void mix(quint64 &hash, const void *data, size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
}

void mixNumber(quint64 &hash, qint64 value)
{
    mix(hash, &value, sizeof value);
}

void mixText(quint64 &hash, const QString &text)
{
    // The length goes in before the characters, so text "ab" followed by speaker "c" hashes
    // differently from text "a" followed by speaker "bc".
    mixNumber(hash, text.size());
    mix(hash, text.constData(), size_t(text.size()) * sizeof(QChar));
}

constexpr char kInsertRow[] = "INSERT INTO rows (transcript, position, start_ms, end_ms, text, speaker) VALUES (?, ?, ?, ?, ?, ?)";

void insertRow(Statement &insert, qint64 transcriptKey, int position, const TranscriptRow &row)
{
    insert.bind(qlonglong(transcriptKey)).bind(position).bind(qlonglong(row.startMs)).bind(qlonglong(row.endMs)).bind(row.text);
    insert.bind(row.speaker ? QVariant(*row.speaker) : QVariant()).exec();
}

} // namespace

qint64 extendRowsHash(qint64 hash, const TranscriptRow &row)
{
    quint64 h = quint64(hash);
    mixNumber(h, row.startMs);
    mixNumber(h, row.endMs);
    mixText(h, row.text);
    // A presence flag keeps a missing speaker apart from an empty one.
    mixNumber(h, row.speaker ? 1 : 0);
    if (row.speaker)
        mixText(h, *row.speaker);
    return qint64(h);
}

// An empty list hashes to the offset basis, and for any rows and row r,
// extendRowsHash(rowsHash(rows), r) equals rowsHash of rows with r appended.
qint64 rowsHash(const QList<TranscriptRow> &rows)
{
    qint64 hash = qint64(kFnvOffset);
    for (const TranscriptRow &row : rows)
        hash = extendRowsHash(hash, row);
    return hash;
}

QList<TranscriptRow> RowsTable::rows(qint64 transcriptKey)
{
    Statement query = m_db.prepare("SELECT start_ms, end_ms, text, speaker FROM rows WHERE transcript = ? ORDER BY position");
    query.bind(qlonglong(transcriptKey)).exec();
    QList<TranscriptRow> rows;
    while (query.next()) {
        TranscriptRow row;
        row.startMs = query.value(0).toLongLong();
        row.endMs = query.value(1).toLongLong();
        row.text = query.value(2).toString();
        // A NULL speaker is read back as none, matching insertRow, which binds none as an invalid
        // QVariant.
        if (const QVariant speaker = query.value(3); !speaker.isNull())
            row.speaker = speaker.toString();
        rows.append(std::move(row));
    }
    return rows;
}

void RowsTable::replace(qint64 transcriptKey, const QList<TranscriptRow> &rows)
{
    // All old rows are deleted before the new ones are numbered 0 to size-1, so rows the new list
    // no longer has do not remain.
    m_db.prepare("DELETE FROM rows WHERE transcript = ?").bind(qlonglong(transcriptKey)).exec();
    Statement insert = m_db.prepare(kInsertRow);
    for (int position = 0; position < rows.size(); ++position)
        insertRow(insert, transcriptKey, position, rows[position]);
}

// The caller chooses the position, and nothing here checks that it follows the last row.
void RowsTable::append(qint64 transcriptKey, int position, const TranscriptRow &row)
{
    Statement insert = m_db.prepare(kInsertRow);
    insertRow(insert, transcriptKey, position, row);
}

// None means there is no row at that position, which callers can tell apart from a row that was
// not edited.
std::optional<bool> RowsTable::edited(qint64 transcriptKey, int position)
{
    Statement query = m_db.prepare("SELECT edited FROM rows WHERE transcript = ? AND position = ?");
    query.bind(qlonglong(transcriptKey)).bind(position).exec();
    if (!query.next())
        return std::nullopt;
    return query.value(0).toInt() != 0;
}

// Updates nothing when no row has that transcript and position.
void RowsTable::setText(qint64 transcriptKey, int position, const QString &text, bool edited)
{
    m_db.prepare("UPDATE rows SET text = ?, edited = ? WHERE transcript = ? AND position = ?")
        .bind(text)
        .bind(edited ? 1 : 0)
        .bind(qlonglong(transcriptKey))
        .bind(position)
        .exec();
}

bool RowsTable::anyEdited(qint64 transcriptKey)
{
    Statement query = m_db.prepare("SELECT EXISTS (SELECT 1 FROM rows WHERE transcript = ? AND edited != 0)");
    query.bind(qlonglong(transcriptKey)).exec();
    return query.next() && query.value(0).toInt() != 0;
}

int RowsTable::count(qint64 transcriptKey)
{
    Statement query = m_db.prepare("SELECT count(*) FROM rows WHERE transcript = ?");
    query.bind(qlonglong(transcriptKey)).exec();
    return query.next() ? query.value(0).toInt() : 0;
}

} // namespace nolv::store
