#pragma once

#include "cloud/firestore/field_value.h"
#include "cloud/model/recording_stamp.h"
#include "cloud/model/transcript_row.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace nolv::session {

// A transcript document that Stop decided to write and that is not yet known to be written.
// Its id is chosen here, once, so that a write retried after a lost answer cannot make a
// second document.
struct PendingTranscript
{
    QString uid;
    QString docId;
    QString title;
    QString languageCode;
    std::optional<QString> sourceId;
    QList<TranscriptRow> rows;
    std::optional<cloud::model::RecordingStamp> recordingStamp;

    friend bool operator==(const PendingTranscript &, const PendingTranscript &) = default;
};

// The document's path, "users/<uid>/transcriptions/<docId>".
QString documentPath(const PendingTranscript &transcript);

// The document as created (the data model's new transcript, under this title).
cloud::FieldMap encodeNewTranscript(const PendingTranscript &transcript);

// The outbox file's form of one entry. fromJson throws nolv::Exception on a malformed entry.
nlohmann::ordered_json toJson(const PendingTranscript &transcript);
PendingTranscript pendingTranscriptFromJson(const nlohmann::ordered_json &json);

} // namespace nolv::session
