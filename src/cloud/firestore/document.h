#pragma once

#include "cloud/firestore/field_value.h"

#include <optional>
#include <vector>

namespace nolv::cloud {

// A document as last read from the service. `path` is relative to the database root
// ("users/u1/transcriptions/abc"); `id` is its last segment. A document that does not exist
// has `exists == false`, no fields and no times.
struct Document
{
    QString id;
    QString path;
    bool exists = false;
    FieldMap fields;
    std::optional<Timestamp> createTime;
    std::optional<Timestamp> updateTime;

    const FieldValue &value(const QString &key) const { return fieldOf(fields, key); }
};

// One change of a live query's result, as the Firebase clients describe it: indices are
// positions in the ordered result before (oldIndex) and after (newIndex) the change, -1 where
// the document was not in that result. Within one event the removals come first, then the
// additions, then the modifications; applying them in order to the previous result yields
// the new one.
struct DocumentChange
{
    enum class Type { Added, Modified, Removed };
    Type type = Type::Added;
    Document document;
    int oldIndex = -1;
    int newIndex = -1;
};

// The whole ordered result of a live query after an event. There is no local cache, so
// every snapshot comes from the service and carries no pending writes.
struct QuerySnapshot
{
    std::vector<Document> documents;
    bool fromCache = false;
    bool hasPendingWrites = false;
};

} // namespace nolv::cloud
