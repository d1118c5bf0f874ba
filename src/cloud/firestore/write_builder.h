#pragma once

#include "cloud/firestore/field_value.h"

#include "google/firestore/v1/write.pb.h"

namespace nolv::cloud::firestore_detail {

class Connection;

// One write as the caller asked for it; turned into a wire Write at commit.
struct PendingWrite
{
    enum class Kind { Set, Merge, MergeExisting, Update, Create, Delete };
    Kind kind = Kind::Set;
    QString path;
    FieldMap fields;
};

// Builds the wire write: the document without server-timestamp sentinels, the update mask
// (merge: every leaf path given; update: the top-level fields given), the field transforms for
// the sentinels, and the precondition (update and merge into an existing document: must
// exist; create: must not exist).
void buildWrite(const Connection &connection, const PendingWrite &write, google::firestore::v1::Write *out);

} // namespace nolv::cloud::firestore_detail
