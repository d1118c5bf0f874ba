/*
 * Declares a wrapper that finds, puts and removes recording fields by stamp through a Database
 * held by reference, which must outlive it.
 */
#pragma once

#include "cloud/firestore/field_value.h"

#include <optional>

namespace nolv::store {

class Database;

// The `recordings` table: recording status documents "users/<uid>/recordings/<stamp>".
class RecordingsTable
{
public:
    explicit RecordingsTable(Database &db) : m_db(db) {}

    std::optional<cloud::FieldMap> find(const QString &stamp);
    void put(const QString &stamp, const cloud::FieldMap &fields);
    void remove(const QString &stamp);

private:
    Database &m_db;
};

} // namespace nolv::store
