/*
 * Stores the cloud write queue as SQLite rows whose payload is compact JSON, and turns those rows
 * back into PendingWrite values. A commit is encoded as a list of kind, path and fields for each
 * write, and a storage delete as a path object. Every reader goes through entryFrom, which throws
 * StoreError "corrupt" for a payload it cannot read. Appends return the insert's last id, and
 * first() and all() read in seq order.
 */
#include "store/pending_writes_table.h"

#include "store/apply_write.h"
#include "store/database.h"
#include "store/field_json.h"
#include "store/store_error.h"

namespace nolv::store {
namespace {

using cloud::model::DocumentWrite;
using fieldjson::Json;

constexpr char kCommit[] = "commit";
constexpr char kStorageDelete[] = "storage-delete";
constexpr char kInsert[] = "INSERT INTO pending_writes (kind, payload) VALUES (?, ?)";

// Compares the name against writeKindName for each of the six kinds, the same names encodeWrites
// stores, so an unknown name is treated as a corrupt row rather than given a default kind.
DocumentWrite::Kind kindOf(const std::string &name)
{
    for (auto kind : {DocumentWrite::Kind::Set, DocumentWrite::Kind::Merge, DocumentWrite::Kind::MergeExisting, DocumentWrite::Kind::Update,
                      DocumentWrite::Kind::Create, DocumentWrite::Kind::Delete}) {
        if (name == writeKindName(kind))
            return kind;
    }
    throw StoreError(QStringLiteral("corrupt"), QStringLiteral("a pending write of unknown kind ") + QString::fromStdString(name));
}

QByteArray bytesOf(const Json &json)
{
    // The output is compact, invalid UTF-8 in strings is replaced rather than throwing, and
    // non-ASCII text stays UTF-8 instead of being escaped.
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

Json parse(const QByteArray &bytes)
{
    // With exceptions turned off, bad JSON yields a discarded value, and that is turned into
    // StoreError here.
    Json json = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded())
        throw StoreError(QStringLiteral("corrupt"), QStringLiteral("a pending write that is not JSON"));
    return json;
}

QString textOf(const Json &json, const char *key)
{
    const auto it = json.find(key);
    // A missing key and a non-string value are both treated as corruption.
    if (it == json.end() || !it->is_string())
        throw StoreError(QStringLiteral("corrupt"), QStringLiteral("a pending write without \"%1\"").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

QByteArray encodeWrites(const QList<DocumentWrite> &writes)
{
    Json list = Json::array();
    for (const DocumentWrite &write : writes) {
        Json item{{"kind", writeKindName(write.kind)}, {"path", write.path.toStdString()}};
        // Delete writes carry no fields, and decodeWrites leaves fields at their default when the
        // key is absent.
        if (write.kind != DocumentWrite::Kind::Delete)
            item["fields"] = fieldjson::toJson(write.fields);
        list.push_back(std::move(item));
    }
    return bytesOf(list);
}

QList<DocumentWrite> decodeWrites(const Json &list)
{
    if (!list.is_array())
        throw StoreError(QStringLiteral("corrupt"), QStringLiteral("a pending commit that is not a list"));
    QList<DocumentWrite> writes;
    for (const Json &item : list) {
        DocumentWrite write;
        write.kind = kindOf(textOf(item, "kind").toStdString());
        write.path = textOf(item, "path");
        if (const auto fields = item.find("fields"); fields != item.end())
            write.fields = fieldjson::mapFromJson(*fields);
        writes.append(std::move(write));
    }
    return writes;
}

// Columns: seq, kind, payload, attempts, last_error.
PendingWrite entryFrom(const Statement &query)
{
    PendingWrite entry;
    entry.seq = query.value(0).toLongLong();
    const Json payload = parse(query.value(2).toByteArray());
    // Any kind text other than storage-delete is read as a commit.
    if (query.value(1).toString() == QLatin1String(kStorageDelete)) {
        entry.kind = PendingWrite::Kind::StorageDelete;
        entry.storagePath = textOf(payload, "path");
    } else {
        entry.kind = PendingWrite::Kind::Commit;
        entry.writes = decodeWrites(payload);
    }
    entry.attempts = query.value(3).toInt();
    entry.lastError = query.value(4).toString();
    return entry;
}

} // namespace

qint64 PendingWritesTable::appendCommit(const QList<DocumentWrite> &writes)
{
    Statement insert = m_db.prepare(kInsert);
    insert.bind(QString::fromLatin1(kCommit)).bind(encodeWrites(writes)).exec();
    return insert.lastInsertId();
}

qint64 PendingWritesTable::appendStorageDelete(const QString &path)
{
    Statement insert = m_db.prepare(kInsert);
    insert.bind(QString::fromLatin1(kStorageDelete)).bind(bytesOf(Json{{"path", path.toStdString()}})).exec();
    return insert.lastInsertId();
}

std::optional<PendingWrite> PendingWritesTable::first()
{
    // The lowest seq is the head of the queue, and an empty table gives none.
    Statement query = m_db.prepare("SELECT seq, kind, payload, attempts, last_error FROM pending_writes ORDER BY seq LIMIT 1");
    query.exec();
    if (!query.next())
        return std::nullopt;
    return entryFrom(query);
}

QList<PendingWrite> PendingWritesTable::all(int limit)
{
    // SQLite reads a negative LIMIT as none.
    Statement query = m_db.prepare("SELECT seq, kind, payload, attempts, last_error FROM pending_writes ORDER BY seq LIMIT ?");
    query.bind(limit).exec();
    QList<PendingWrite> entries;
    while (query.next())
        entries.append(entryFrom(query));
    return entries;
}

std::optional<PendingWrite> PendingWritesTable::find(qint64 seq)
{
    Statement query = m_db.prepare("SELECT seq, kind, payload, attempts, last_error FROM pending_writes WHERE seq = ?");
    query.bind(qlonglong(seq)).exec();
    if (!query.next())
        return std::nullopt;
    return entryFrom(query);
}

int PendingWritesTable::count()
{
    Statement query = m_db.prepare("SELECT count(*) FROM pending_writes");
    query.exec();
    return query.next() ? query.value(0).toInt() : 0;
}

void PendingWritesTable::remove(qint64 seq)
{
    // Removing a seq that is not there changes nothing.
    m_db.prepare("DELETE FROM pending_writes WHERE seq = ?").bind(qlonglong(seq)).exec();
}

void PendingWritesTable::recordFailure(qint64 seq, const QString &error)
{
    // The count is raised inside SQL, so no read is needed first, and an unknown seq changes
    // nothing.
    m_db.prepare("UPDATE pending_writes SET attempts = attempts + 1, last_error = ? WHERE seq = ?").bind(error).bind(qlonglong(seq)).exec();
}

void PendingWritesTable::replaceWrites(qint64 seq, const QList<DocumentWrite> &writes)
{
    // The kind guard keeps a storage-delete entry's path payload from being overwritten with a
    // write list.
    m_db.prepare("UPDATE pending_writes SET payload = ? WHERE seq = ? AND kind = 'commit'").bind(encodeWrites(writes)).bind(qlonglong(seq)).exec();
}

} // namespace nolv::store
