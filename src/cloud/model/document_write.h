#pragma once

#include "cloud/firestore/field_value.h"

#include <QCoroTask>
#include <QString>

namespace nolv::cloud {
class Firestore;
class WriteSet;
}

namespace nolv::cloud::model {

// One write of the data model: which document, how and with which fields. The encoders of
// this folder return these, so the kind of write (a merge that keeps other keys, an update
// that fails on a missing document) is fixed with the fields and never left to the caller.
struct DocumentWrite
{
    enum class Kind {
        Add,    // a new document with a generated id in the collection `path`
        Set,    // the whole document replaced
        Merge,  // fields merged key by key; the document is created when missing
        MergeExisting, // as Merge, but fails with "not-found" on a missing document
        Update, // top-level fields replaced; fails with "not-found" on a missing document
        Create, // a new document at `path` (an id the writer chose); fails with "already-exists"
        Delete, // the document removed (no fields); deleting a missing document is no error
    };
    Kind kind = Kind::Merge;
    QString path;
    FieldMap fields;

    friend bool operator==(const DocumentWrite &, const DocumentWrite &) = default;
};

// Commits one write on its own. Not a coroutine: the write is copied into the client's task
// before this returns, so a temporary argument is safe here.
QCoro::Task<> commit(Firestore &firestore, const DocumentWrite &write);

// Adds the write to a batch or transaction. An Add has no place there: it throws CloudError
// "invalid-argument" (write a Create with an id from nolv::newDocumentId() instead).
void addTo(WriteSet &writes, const DocumentWrite &write);

} // namespace nolv::cloud::model
