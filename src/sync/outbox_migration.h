#pragma once

#include <QString>

#include <optional>

namespace nolv::sync {

// What migrateTranscriptOutbox() did.
struct OutboxMigration
{
    int moved = 0;         // transcripts stored in their users' libraries, each with its pending create
    int alreadyStored = 0; // entries whose transcript a library already had (an earlier run, or the cloud's copy)
    bool fileMovedAside = false;
};

// Moves the transcripts that the session outbox of earlier versions still held, in
// "<dataDirectory>/nolv_transcript_outbox.json", into the libraries of their users (each
// user's library in cloud mode, opened here): each becomes a saved transcript with the fields
// of a new transcript (cloud::model::newTranscriptCreate, under the entry's title) and a
// pending create under the entry's document id, so a document the old outbox had already
// written lands once. Then the file is renamed "nolv_transcript_outbox.json.migrated".
// A file that cannot be read, or whose entries cannot all be stored, stays where it is, with
// one "[sync]" line; a later run moves what is still missing and nothing twice.
// Run it before any library of `dataDirectory` is opened: a library already open would not
// hear of the transcripts added to its file.
// Local mode (`localProfile` set): every entry, whatever account of the earlier local mode's
// emulators it was made under, goes into that one profile's library (as the import of their
// data does), where nothing is queued for a cloud.
OutboxMigration migrateTranscriptOutbox(const QString &dataDirectory, const std::optional<QString> &localProfile = std::nullopt);

} // namespace nolv::sync
