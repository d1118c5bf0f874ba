/*
 * Maps transcript records to and from the transcripts table. Each time a record is written, the
 * title, creation time, sort time, recording stamp and listed flag are derived from its field map.
 * put inserts a record whose key is 0 or updates one by key, and both statements share one binding
 * order. Reads give either a full record with decoded fields or a summary of five columns built by
 * summaryFrom. Stored times are microseconds since the epoch.
 */
#include "store/transcripts_table.h"

#include "cloud/model/fields.h"
#include "cloud/model/transcript_doc.h"
#include "store/database.h"
#include "store/field_json.h"

namespace nolv::store {
namespace {

namespace field = cloud::model::transcript;

QVariant nullable(const std::optional<qint64> &value)
{
    // An empty optional binds a null QVariant, so the column gets NULL.
    return value ? QVariant(qlonglong(*value)) : QVariant();
}

QVariant titleColumn(const cloud::FieldMap &fields)
{
    // Only a string title is stored; a title of any other type becomes NULL and is shown as the
    // default title.
    const cloud::FieldValue &title = cloud::fieldOf(fields, field::title);
    return title.isString() ? QVariant(title.toString()) : QVariant();
}

QVariant stampColumn(const cloud::FieldMap &fields)
{
    const QString stamp = cloud::fieldOf(fields, field::recordingStamp).toString().trimmed();
    // The stamp is trimmed, and a blank one is stored as NULL, so it stays out of the partial
    // stamp index and matches no look-up.
    return stamp.isEmpty() ? QVariant() : QVariant(stamp);
}

QString displayTitleOf(const QVariant &title)
{
    // A null or blank title is shown as field::defaultTitle, and "  Notes " is shown as "Notes".
    const QString trimmed = title.toString().trimmed();
    return trimmed.isEmpty() ? QString(field::defaultTitle) : trimmed;
}

} // namespace

TranscriptSummary summaryFrom(const Statement &query)
{
    TranscriptSummary summary;
    summary.id = query.value(0).toString();
    summary.displayTitle = displayTitleOf(query.value(1));
    // created_us is NULL when the document has no creation time, and createdUs is then left empty.
    if (const QVariant created = query.value(2); !created.isNull())
        summary.createdUs = created.toLongLong();
    summary.firstSeenUs = query.value(3).toLongLong();
    summary.sortUs = query.value(4).toLongLong();
    return summary;
}

qint64 microsecondsOf(const cloud::Timestamp &time)
{
    // Example: 2 s and 1,500,999 ns give 2,000,000 + 1,500, which is 2,001,500 µs.
    return time.seconds * 1'000'000 + time.nanos / 1000;
}

QDateTime localTimeOfUs(qint64 us)
{
    // Integer division rounds toward zero, so a negative value with a remainder steps down once.
    // Example: -1500 µs gives -1, then -2 ms.
    qint64 ms = us / 1000;
    if (us % 1000 < 0)
        --ms; // toward the earlier millisecond, as for times after the epoch
    return QDateTime::fromMSecsSinceEpoch(ms);
}

std::optional<TranscriptRecord> TranscriptsTable::find(const QString &id)
{
    Statement query = m_db.prepare("SELECT key, fields, state, first_seen_us, segments_hash FROM transcripts WHERE id = ?");
    query.bind(id).exec();
    if (!query.next())
        return std::nullopt;
    TranscriptRecord record;
    record.key = query.value(0).toLongLong();
    record.id = id;
    record.fields = fieldjson::decode(query.value(1).toByteArray());
    // Any state but "draft" reads as saved; the schema's CHECK allows only these two.
    record.draft = query.value(2).toString() == QLatin1String("draft");
    record.firstSeenUs = query.value(3).toLongLong();
    if (const QVariant hash = query.value(4); !hash.isNull())
        record.segmentsHash = hash.toLongLong();
    return record;
}

qint64 TranscriptsTable::put(const TranscriptRecord &record)
{
    std::optional<qint64> createdUs;
    if (const auto created = cloud::model::transcriptCreatedAt(record.fields))
        createdUs = microsecondsOf(*created);
    // Without a creation time, a transcript sorts by when this computer first saw it.
    const qint64 sortUs = createdUs.value_or(record.firstSeenUs);
    const QString state = record.draft ? QStringLiteral("draft") : QStringLiteral("saved");
    // The key is tested, not its value, so a "createdAt" that is present but null still lists.
    const bool listed = record.fields.count(field::createdAt) > 0;
    const QByteArray fields = fieldjson::encode(record.fields);
    // Both statements take the same nine columns in the same order. The last placeholder is the id
    // for an insert and the key for an update.
    Statement put = m_db.prepare(record.key == 0 ? "INSERT INTO transcripts (title, created_us, first_seen_us, sort_us, recording_stamp, state, "
                                                   "listed, fields, segments_hash, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                                                 : "UPDATE transcripts SET title = ?, created_us = ?, first_seen_us = ?, sort_us = ?, "
                                                   "recording_stamp = ?, state = ?, listed = ?, fields = ?, segments_hash = ? WHERE key = ?");
    put.bind(titleColumn(record.fields)).bind(nullable(createdUs)).bind(qlonglong(record.firstSeenUs)).bind(qlonglong(sortUs));
    put.bind(stampColumn(record.fields)).bind(state).bind(listed).bind(fields).bind(nullable(record.segmentsHash));
    put.bind(record.key == 0 ? QVariant(record.id) : QVariant(qlonglong(record.key))).exec();
    // A new row's key comes from the insert; an update returns the key it was given.
    return record.key == 0 ? put.lastInsertId() : record.key;
}

void TranscriptsTable::setSegmentsHash(qint64 key, qint64 hash)
{
    m_db.prepare("UPDATE transcripts SET segments_hash = ? WHERE key = ?").bind(qlonglong(hash)).bind(qlonglong(key)).exec();
}

void TranscriptsTable::remove(qint64 key)
{
    m_db.prepare("DELETE FROM transcripts WHERE key = ?").bind(qlonglong(key)).exec();
}

QList<TranscriptSummary> TranscriptsTable::summaries()
{
    Statement query = m_db.prepare("SELECT id, title, created_us, first_seen_us, sort_us FROM transcripts "
                                   "WHERE state = 'saved' AND listed = 1 ORDER BY sort_us DESC, id");
    query.exec();
    QList<TranscriptSummary> list;
    while (query.next())
        list.append(summaryFrom(query));
    return list;
}

std::optional<TranscriptSummary> TranscriptsTable::summary(const QString &id)
{
    Statement query = m_db.prepare("SELECT id, title, created_us, first_seen_us, sort_us FROM transcripts "
                                   "WHERE id = ? AND state = 'saved' AND listed = 1");
    query.bind(id).exec();
    if (!query.next())
        return std::nullopt;
    return summaryFrom(query);
}

QStringList TranscriptsTable::idsWithStamp(const QString &stamp)
{
    Statement query = m_db.prepare("SELECT id FROM transcripts WHERE recording_stamp = ? AND state = 'saved' ORDER BY id");
    // The argument is trimmed as the stored column was, so stamps differing only in outer spaces
    // match.
    query.bind(stamp.trimmed()).exec();
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

QStringList TranscriptsTable::ids(bool drafts)
{
    // Drafts are filtered on listed as well, like saved transcripts.
    Statement query = m_db.prepare("SELECT id FROM transcripts WHERE state = ? AND listed = 1 ORDER BY sort_us DESC, id");
    query.bind(drafts ? QStringLiteral("draft") : QStringLiteral("saved")).exec();
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

} // namespace nolv::store
