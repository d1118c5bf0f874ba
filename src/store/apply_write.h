#pragma once

#include "cloud/firestore/field_value.h"
#include "cloud/model/document_write.h"

#include <optional>

namespace nolv::store {

// What became of a write applied to a document.
enum class WriteOutcome {
    Applied,
    NotFound,        // an Update or a MergeExisting on a missing document: no change
    AlreadyExists,   // a Create on an existing document: no change
    InvalidArgument, // a server time stamp inside an array, or an Add: no change
};

// Applies `write` to the document (`*fields`, `*exists`) as the cloud document store does:
// - Set: the fields replaced whole (the document created when missing);
// - Merge: every leaf given is written, a given map is merged key by key into the stored one
//   (a stored value that is not a map is replaced by one), a given empty map or null is stored
//   as such, keys not given survive; the document is created when missing;
// - Update: each given top-level field replaced, a given map replacing the stored one whole;
// - Create: as Set, on a missing document only;
// - Delete: the document gone (a missing one is no error).
// An Update or a MergeExisting (a merge into a document that must exist) leaves a missing
// document missing and answers NotFound. Server time stamp sentinels become `serverTime` when given (the time the
// store commits, in local mode), else null: a write the service has not acknowledged shows its
// server times as null.
WriteOutcome applyWrite(cloud::FieldMap *fields, bool *exists, const cloud::model::DocumentWrite &write,
                        const std::optional<cloud::Timestamp> &serverTime);

// The kind's name in the pending queue and in log lines: "set", "merge", "update", "create",
// "delete" ("add" for the kind the store refuses).
const char *writeKindName(cloud::model::DocumentWrite::Kind kind);

// `value` with every server time stamp sentinel replaced by `serverTime`, or by null.
cloud::FieldValue resolveServerTimes(const cloud::FieldValue &value, const std::optional<cloud::Timestamp> &serverTime);

} // namespace nolv::store
