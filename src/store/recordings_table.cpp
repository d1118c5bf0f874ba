/*
 * Keeps each recording's fields as encoded FieldMap bytes, one row per stamp.
 */
#include "store/recordings_table.h"

#include "store/database.h"
#include "store/field_json.h"

namespace nolv::store {

std::optional<cloud::FieldMap> RecordingsTable::find(const QString &stamp)
{
    Statement query = m_db.prepare("SELECT fields FROM recordings WHERE stamp = ?");
    query.bind(stamp).exec();
    if (!query.next())
        return std::nullopt;
    // Returns none when the stamp has no row; otherwise the stored bytes are decoded back into a
    // FieldMap.
    return fieldjson::decode(query.value(0).toByteArray());
}

void RecordingsTable::put(const QString &stamp, const cloud::FieldMap &fields)
{
    // This is an upsert, so putting an existing stamp replaces its fields.
    m_db.prepare("INSERT INTO recordings (stamp, fields) VALUES (?, ?) ON CONFLICT (stamp) DO UPDATE SET fields = excluded.fields")
        .bind(stamp)
        .bind(fieldjson::encode(fields))
        .exec();
}

void RecordingsTable::remove(const QString &stamp)
{
    m_db.prepare("DELETE FROM recordings WHERE stamp = ?").bind(stamp).exec();
}

} // namespace nolv::store
