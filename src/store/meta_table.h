#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nolv::store {

class Database;

// The `meta` table: small values the library keeps about itself, by key (constants of the
// code, e.g. "outbox-imported").
class MetaTable
{
public:
    explicit MetaTable(Database &db) : m_db(db) {}

    std::optional<QByteArray> value(const QString &key);
    void setValue(const QString &key, const QByteArray &value);

private:
    Database &m_db;
};

} // namespace nolv::store
