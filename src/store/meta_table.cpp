/*
 * Reads and upserts byte values in the meta table by key.
 */
#include "store/meta_table.h"

#include "store/database.h"

namespace nolv::store {

std::optional<QByteArray> MetaTable::value(const QString &key)
{
    Statement query = m_db.prepare("SELECT value FROM meta WHERE key = ?");
    query.bind(key).exec();
    // None means the key was never set, which is distinct from a stored empty value.
    if (!query.next())
        return std::nullopt;
    return query.value(0).toByteArray();
}

void MetaTable::setValue(const QString &key, const QByteArray &value)
{
    m_db.prepare("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value").bind(key).bind(value).exec();
}

} // namespace nolv::store
