#pragma once

#include "store/library_types.h"

#include <optional>

namespace nolv::store {

class Database;

// The `pending_writes` table: the queue of writes the cloud has not acknowledged, in `seq`
// order. A commit entry's payload is a JSON list of {"kind", "path", "fields"}
// with the fields in the lossless FieldMap JSON (server time stamp sentinels kept); a
// storage-delete entry's payload is {"path"}.
class PendingWritesTable
{
public:
    explicit PendingWritesTable(Database &db) : m_db(db) {}

    qint64 appendCommit(const QList<cloud::model::DocumentWrite> &writes);
    qint64 appendStorageDelete(const QString &path);

    std::optional<PendingWrite> first();
    // The entries in order; the first `limit` only when it is not negative.
    QList<PendingWrite> all(int limit = -1);
    std::optional<PendingWrite> find(qint64 seq);
    int count();

    void remove(qint64 seq);
    void recordFailure(qint64 seq, const QString &error);
    // Replaces a commit entry's writes (a write dropped from it).
    void replaceWrites(qint64 seq, const QList<cloud::model::DocumentWrite> &writes);

private:
    Database &m_db;
};

} // namespace nolv::store
