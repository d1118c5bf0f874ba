#pragma once

namespace nolv::store {

class Database;

// The schema's versions, numbered by the file's `PRAGMA user_version`: 0 is an empty file.
// Each version is one step of statements run in one transaction together with the version
// number; steps are only ever added at the end, never changed once shipped.
namespace schema {

// The newest version this code knows.
int latestVersion();

// Runs the steps after `fromVersion` up to `toVersion`, each in its own transaction.
void migrate(Database &db, int fromVersion, int toVersion);

} // namespace schema
} // namespace nolv::store
