#include "store/schema.h"

#include "store/database.h"

#include <QByteArray>

#include <vector>

namespace nolv::store::schema {
namespace {

using Step = std::vector<const char *>;

// Version 1: transcripts (the document fields but "segments", plus the columns the list and
// the look-ups need), their rows, recording status documents, the queue of writes not yet
// acknowledged by the cloud, settings, and the full-text indexes kept in step by triggers.
// `listed` is whether the document has "createdAt" at all (a time, or null while the service has
// not filled it in): the cloud's list is ordered by that field and so never holds a document
// without it (one a merge wrote after a deletion), and neither does the store's.
// `transcripts.key` is an INTEGER PRIMARY KEY so that the title index's external content has
// a stable rowid (a plain rowid may be renumbered by VACUUM); rows refer to it, which also keeps
// the rows table and its index smaller than a 20-character text id per row would.
const Step version1 = {
    R"(CREATE TABLE transcripts (
         key             INTEGER PRIMARY KEY,
         id              TEXT NOT NULL UNIQUE,
         title           TEXT,
         created_us      INTEGER,
         first_seen_us   INTEGER NOT NULL,
         sort_us         INTEGER NOT NULL,
         recording_stamp TEXT,
         state           TEXT NOT NULL DEFAULT 'saved' CHECK (state IN ('saved', 'draft')),
         listed          INTEGER NOT NULL DEFAULT 1,
         fields          BLOB NOT NULL,
         segments_hash   INTEGER))",
    "CREATE INDEX transcripts_order ON transcripts(state, listed, sort_us DESC, id)",
    "CREATE INDEX transcripts_stamp ON transcripts(recording_stamp) WHERE recording_stamp IS NOT NULL",
    R"(CREATE TABLE rows (
         id         INTEGER PRIMARY KEY,
         transcript INTEGER NOT NULL REFERENCES transcripts(key) ON DELETE CASCADE,
         position   INTEGER NOT NULL,
         start_ms   INTEGER NOT NULL,
         end_ms     INTEGER NOT NULL,
         text       TEXT NOT NULL,
         speaker    TEXT,
         UNIQUE (transcript, position)))",
    "CREATE TABLE recordings (stamp TEXT PRIMARY KEY, fields BLOB NOT NULL)",
    R"(CREATE TABLE pending_writes (
         seq        INTEGER PRIMARY KEY AUTOINCREMENT,
         kind       TEXT NOT NULL CHECK (kind IN ('commit', 'storage-delete')),
         payload    BLOB NOT NULL,
         attempts   INTEGER NOT NULL DEFAULT 0,
         last_error TEXT))",
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB)",
    R"(CREATE VIRTUAL TABLE rows_fts USING fts5(text, content='rows', content_rowid='id',
                                              tokenize='unicode61 remove_diacritics 2'))",
    R"(CREATE VIRTUAL TABLE titles_fts USING fts5(title, content='transcripts', content_rowid='key',
                                                tokenize='unicode61 remove_diacritics 2'))",
    R"(CREATE TRIGGER rows_fts_insert AFTER INSERT ON rows BEGIN
         INSERT INTO rows_fts(rowid, text) VALUES (new.id, new.text);
       END)",
    R"(CREATE TRIGGER rows_fts_delete AFTER DELETE ON rows BEGIN
         INSERT INTO rows_fts(rows_fts, rowid, text) VALUES ('delete', old.id, old.text);
       END)",
    R"(CREATE TRIGGER rows_fts_update AFTER UPDATE OF text ON rows WHEN old.text IS NOT new.text BEGIN
         INSERT INTO rows_fts(rows_fts, rowid, text) VALUES ('delete', old.id, old.text);
         INSERT INTO rows_fts(rowid, text) VALUES (new.id, new.text);
       END)",
    R"(CREATE TRIGGER titles_fts_insert AFTER INSERT ON transcripts BEGIN
         INSERT INTO titles_fts(rowid, title) VALUES (new.key, new.title);
       END)",
    R"(CREATE TRIGGER titles_fts_delete AFTER DELETE ON transcripts BEGIN
         INSERT INTO titles_fts(titles_fts, rowid, title) VALUES ('delete', old.key, old.title);
       END)",
    R"(CREATE TRIGGER titles_fts_update AFTER UPDATE OF title ON transcripts WHEN old.title IS NOT new.title BEGIN
         INSERT INTO titles_fts(titles_fts, rowid, title) VALUES ('delete', old.key, old.title);
         INSERT INTO titles_fts(rowid, title) VALUES (new.key, new.title);
       END)",
};

// Version 2: a row can be marked as corrected by hand.
const Step version2 = {
    "ALTER TABLE rows ADD COLUMN edited INTEGER NOT NULL DEFAULT 0",
};

const std::vector<const Step *> &steps()
{
    static const std::vector<const Step *> all{&version1, &version2};
    return all;
}

} // namespace

int latestVersion()
{
    return int(steps().size());
}

void migrate(Database &db, int fromVersion, int toVersion)
{
    for (int version = fromVersion + 1; version <= toVersion; ++version) {
        db.transaction([&] {
            for (const char *statement : *steps()[size_t(version - 1)])
                db.run(statement);
            // A pragma takes no bound value; the number is this code's own constant.
            const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(version);
            db.run(setVersion.constData());
        });
    }
}

} // namespace nolv::store::schema
