/*
 * Builds the next push from the head of the pending queue. A Storage delete goes alone. An entry
 * whose creates already landed goes alone, without those creates. Otherwise the commit entries
 * that follow join the head's commit until the write count or the estimated byte size would pass
 * the rules' limits. Sizes are estimated by walking field values recursively.
 */
#include "sync/pending_batch.h"

namespace nolv::sync {
namespace {

using cloud::FieldMap;
using cloud::FieldValue;
using cloud::model::DocumentWrite;
using store::PendingWrite;

// About the size of a value on the wire; enough to keep a commit well under the service's
// request limit.
qsizetype approximateSize(const FieldValue &value)
{
    // Strings cost two bytes per UTF-16 unit plus 4 ("abc" is 10), maps and arrays cost 4 plus
    // their contents (map keys also at two bytes per unit), and every other type a flat 12.
    switch (value.type()) {
    case FieldValue::Type::String:
        return value.toString().size() * 2 + 4;
    case FieldValue::Type::Map: {
        qsizetype size = 4;
        for (const auto &[key, nested] : value.toMap())
            size += key.size() * 2 + approximateSize(nested);
        return size;
    }
    case FieldValue::Type::Array: {
        qsizetype size = 4;
        for (const FieldValue &element : value.toArray())
            size += approximateSize(element);
        return size;
    }
    default:
        return 12;
    }
}

qsizetype approximateSize(const QList<DocumentWrite> &writes)
{
    qsizetype size = 0;
    for (const DocumentWrite &write : writes)
        size += write.path.size() * 2 + approximateSize(FieldValue(write.fields));
    return size;
}

} // namespace

PendingBatch takeBatch(const QList<PendingWrite> &entries, const BatchRules &rules)
{
    // `entries` must hold at least one entry, since first() needs one.
    const PendingWrite &head = entries.first();
    PendingBatch batch;
    batch.seqs = {head.seq};
    batch.kind = head.kind;
    batch.storagePath = head.storagePath;
    // A Storage delete has no writes and is never joined with other entries.
    if (head.kind == PendingWrite::Kind::StorageDelete)
        return batch;
    // This holds only when the landed-creates entry is the head itself; its remaining writes then
    // go alone, never joined.
    if (rules.createsLanded == head.seq) {
        batch.writes = writesBesideCreates(head.writes);
        batch.withoutCreates = true;
        return batch;
    }
    batch.writes = head.writes;
    // Entries at or below singleThrough go alone, so a refusal or a landed create points at
    // exactly one entry.
    if (head.seq <= rules.singleThrough)
        return batch;
    qsizetype bytes = approximateSize(head.writes);
    for (qsizetype i = 1; i < entries.size(); ++i) {
        const PendingWrite &next = entries[i];
        // The scan stops at the first entry that is not a commit, or that would pass maxWrites;
        // with 300 writes taken, a 250-write entry (550 > 500) stops it. Later entries are not
        // looked at, so the batch stays a run of consecutive entries.
        if (next.kind != PendingWrite::Kind::Commit || batch.writes.size() + next.writes.size() > rules.maxWrites)
            break;
        bytes += approximateSize(next.writes);
        // Only entries after the head are held to maxBytes, so a head larger than the limit still
        // goes, alone.
        if (bytes > rules.maxBytes)
            break;
        batch.seqs.append(next.seq);
        batch.writes.append(next.writes);
    }
    return batch;
}

QList<DocumentWrite> writesBesideCreates(QList<DocumentWrite> writes)
{
    // Drops every create and keeps the other writes in their order.
    writes.removeIf([](const DocumentWrite &write) { return write.kind == DocumentWrite::Kind::Create; });
    return writes;
}

} // namespace nolv::sync
