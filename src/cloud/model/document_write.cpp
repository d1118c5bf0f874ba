/*
 * Routes a DocumentWrite to the matching Firestore call, either on its own through commit or into
 * a WriteSet through addTo. Both switch on the same Kind. The one exception is Add, which commit
 * accepts and addTo rejects.
 */
#include "cloud/model/document_write.h"

#include "cloud/cloud_error.h"
#include "cloud/firestore/firestore.h"

namespace nolv::cloud::model {
namespace {

// Takes its arguments by value: they live in the coroutine's frame, not the caller's.
QCoro::Task<> addDocument(Firestore &firestore, QString collection, FieldMap fields)
{
    co_await firestore.add(collection, fields);
}

} // namespace

QCoro::Task<> commit(Firestore &firestore, const DocumentWrite &write)
{
    switch (write.kind) {
    case DocumentWrite::Kind::Add:
        // Add goes through addDocument so the path and fields are copied into that coroutine's
        // frame; the other calls receive them directly.
        return addDocument(firestore, write.path, write.fields);
    case DocumentWrite::Kind::Set:
        return firestore.set(write.path, write.fields);
    case DocumentWrite::Kind::Merge:
        return firestore.merge(write.path, write.fields);
    case DocumentWrite::Kind::MergeExisting:
        return firestore.mergeExisting(write.path, write.fields);
    case DocumentWrite::Kind::Update:
        return firestore.update(write.path, write.fields);
    case DocumentWrite::Kind::Create:
        return firestore.create(write.path, write.fields);
    case DocumentWrite::Kind::Delete:
        return firestore.remove(write.path);
    }
    // Reached only with a Kind value outside the enumerators, because every listed case returns
    // above.
    Q_UNREACHABLE();
}

void addTo(WriteSet &writes, const DocumentWrite &write)
{
    switch (write.kind) {
    case DocumentWrite::Kind::Add:
        // The throw comes before anything is added, so the WriteSet is left as it was.
        throw CloudError(QStringLiteral("invalid-argument"), QStringLiteral("a new document cannot join a batch: ") + write.path);
    case DocumentWrite::Kind::Set:
        writes.set(write.path, write.fields);
        return;
    case DocumentWrite::Kind::Merge:
        writes.merge(write.path, write.fields);
        return;
    case DocumentWrite::Kind::MergeExisting:
        writes.mergeExisting(write.path, write.fields);
        return;
    case DocumentWrite::Kind::Update:
        writes.update(write.path, write.fields);
        return;
    case DocumentWrite::Kind::Create:
        writes.create(write.path, write.fields);
        return;
    case DocumentWrite::Kind::Delete:
        writes.remove(write.path);
        return;
    }
}

} // namespace nolv::cloud::model
