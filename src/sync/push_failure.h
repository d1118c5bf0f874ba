#pragma once

#include <QString>

namespace nolv::sync {

// What a failed push of a pending entry means for it, by the failure's code.
enum class PushVerdict {
    Done,          // it counts as done (a storage object that is already gone)
    CreatedBefore, // a create met its document: an earlier try whose answer was lost wrote it
    Transient,     // it may succeed later: the entry stays at the head and is tried again
    Refused,       // the cloud will never take it: the entry is dropped
};

// A Firestore commit. Refused: "permission-denied", "invalid-argument", "not-found" (an
// update or merge into a missing document), "failed-precondition", "out-of-range". Every
// other code is transient ("unavailable", "deadline-exceeded", "internal", "aborted",
// "resource-exhausted", "unknown", "unauthenticated" after the client's token refresh, the
// sign-in's own failures while refreshing): a code nobody expected keeps the entry queued
// rather than losing it.
PushVerdict commitVerdict(const QString &code);

// A Storage delete: "object-not-found" counts as done; "unauthorized" (the rules refuse) and
// "unknown" (an answer the client does not retry, e.g. HTTP 400) are refused; the rest
// (no connection past the client's own retries, "unauthenticated", ...) is transient.
PushVerdict storageDeleteVerdict(const QString &code);

// Whether the code says that the service could not be reached at all.
bool meansOffline(const QString &code);

} // namespace nolv::sync
