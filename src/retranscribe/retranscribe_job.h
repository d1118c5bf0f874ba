#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace nolv::retranscribe {

// One queued re-transcription. Every field is set when the job is made and never changes.
struct RetranscribeJob
{
    QString uid;          // the user at enqueue time; selects the documents and objects
    QString docId;        // the transcript document whose rows are replaced
    QString apiKey;       // held in memory only: never part of the queue file
    QString languageCode; // "auto" (any case) or "" sends no language
    QString storagePath;  // the recording (MP3 or WAV) in Storage
    qint64 enqueuedAtMs = 0;

    // The queue file's object: exactly "uid", "docId", "languageCode", "storagePath",
    // "enqueuedAtMs", in that order. The key is never written.
    nlohmann::ordered_json toJson() const;

    // Reads an object back: "uid", "docId" and "storagePath" must be text, "languageCode"
    // missing or null reads as "auto", "enqueuedAtMs" missing or null as 0 and any number is
    // truncated; the key is always empty. Throws nolv::Exception for anything else, and for a
    // user or document id that could leave its folder ("", ".", "..", or holding "/") or a
    // storage path outside the user's own subtree: the file is outside input, and these name
    // documents, objects and a local file.
    static RetranscribeJob fromJson(const nlohmann::ordered_json &json);
};

// An id usable as one path segment of a document path or file name.
bool isPlainId(const QString &id);

} // namespace nolv::retranscribe
