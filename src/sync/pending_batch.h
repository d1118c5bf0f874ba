#pragma once

#include "store/library_types.h"

#include <optional>

namespace nolv::sync {

// What one push sends: a Firestore commit of the writes of one or more consecutive queue
// entries, or one Storage delete.
struct PendingBatch
{
    QList<qint64> seqs; // the entries it settles, in queue order
    store::PendingWrite::Kind kind = store::PendingWrite::Kind::Commit;
    QList<cloud::model::DocumentWrite> writes; // in queue order
    QString storagePath;
    bool withoutCreates = false; // the head's creates landed earlier: only its other writes
};

// How the head of the queue is pushed. Consecutive commit entries are pushed in one commit
// (the service applies its writes in order, all or none, so the result is that of committing
// them one after the other) while the writes fit `maxWrites` and about `maxBytes`; the head
// alone always goes.
struct BatchRules
{
    int maxWrites = 500;
    qsizetype maxBytes = 4 * 1024 * 1024;
    // Entries up to this seq go one per commit: a commit of several was refused or met a
    // create that had landed, and only one entry at a time tells which one it was.
    qint64 singleThrough = 0;
    // The entry whose creates landed on an earlier try whose answer was lost.
    std::optional<qint64> createsLanded;
};

// The batch for the head of `entries` (the queue's first entries, in order; not empty).
PendingBatch takeBatch(const QList<store::PendingWrite> &entries, const BatchRules &rules);

// The writes of an entry whose creates landed earlier: all but the creates.
QList<cloud::model::DocumentWrite> writesBesideCreates(QList<cloud::model::DocumentWrite> writes);

} // namespace nolv::sync
