/*
 * Applies one document write to an in-memory document: its field map and its existence flag,
 * following the cloud store's write kinds. applyWrite validates the whole write first (no Add, no
 * empty top-level key, no server time stamp sentinel inside an array) and only then changes
 * anything, so a refused write leaves both outputs untouched. Sentinels are replaced through
 * resolveServerTimes, which recurses into maps. mergeInto carries out the deep merge for Merge and
 * MergeExisting.
 */
#include "store/apply_write.h"

namespace nolv::store {
namespace {

using cloud::FieldMap;
using cloud::FieldValue;
using Kind = cloud::model::DocumentWrite::Kind;

// `insideArray` turns true once an array is entered and stays true through maps nested in it. A
// sentinel at top level or in maps is allowed. Example: {a: [{t: sentinel}]} gives true, {a: {t:
// sentinel}} gives false.
bool hasSentinelInArray(const FieldValue &value, bool insideArray)
{
    if (value.isServerTimestamp())
        return insideArray;
    for (const FieldValue &element : value.toArray()) {
        if (hasSentinelInArray(element, true))
            return true;
    }
    for (const auto &[key, nested] : value.toMap()) {
        if (hasSentinelInArray(nested, insideArray))
            return true;
    }
    return false;
}

FieldMap resolveMap(const FieldMap &fields, const std::optional<cloud::Timestamp> &serverTime)
{
    FieldMap out;
    for (const auto &[key, value] : fields)
        out.emplace_hint(out.end(), key, resolveServerTimes(value, serverTime));
    return out;
}

// Writes every leaf of `given` into `target`, creating (or replacing non-map values by) maps on
// the way. An empty map is a leaf: it is stored as an empty map.
void mergeInto(FieldMap &target, const FieldMap &given, const std::optional<cloud::Timestamp> &serverTime)
{
    for (const auto &[key, value] : given) {
        // A non-empty given map is merged into a copy of the stored map, or into an empty one when
        // the stored value is not a map. Example: stored {a: {x: 1, y: 2}}, given {a: {y: 3}}
        // gives {a: {x: 1, y: 3}}. Stored {a: 5} gives {a: {y: 3}}.
        if (value.isMap() && !value.toMap().empty()) {
            auto it = target.find(key);
            FieldMap nested = (it != target.end() && it->second.isMap()) ? it->second.toMap() : FieldMap{};
            mergeInto(nested, value.toMap(), serverTime);
            // The merged copy is written back, since `nested` is a separate map.
            target.insert_or_assign(key, FieldValue(std::move(nested)));
        } else {
            // Leaves, nulls and empty maps overwrite whatever was stored under the key.
            target.insert_or_assign(key, resolveServerTimes(value, serverTime));
        }
    }
}

} // namespace

const char *writeKindName(Kind kind)
{
    switch (kind) {
    case Kind::Add:
        return "add";
    case Kind::Set:
        return "set";
    case Kind::Merge:
        return "merge";
    case Kind::MergeExisting:
        return "merge-existing";
    case Kind::Update:
        return "update";
    case Kind::Create:
        return "create";
    case Kind::Delete:
        return "delete";
    }
    // Reached only for a value outside the enumerators.
    Q_UNREACHABLE();
}

FieldValue resolveServerTimes(const FieldValue &value, const std::optional<cloud::Timestamp> &serverTime)
{
    if (value.isServerTimestamp())
        return serverTime ? FieldValue(*serverTime) : FieldValue();
    if (value.isMap())
        return FieldValue(resolveMap(value.toMap(), serverTime));
    return value; // arrays hold no sentinels (refused before)
}

WriteOutcome applyWrite(FieldMap *fields, bool *exists, const cloud::model::DocumentWrite &write,
                        const std::optional<cloud::Timestamp> &serverTime)
{
    // Refused before validation or any change.
    if (write.kind == Kind::Add)
        return WriteOutcome::InvalidArgument;
    // Validation runs over every field before anything is changed, so a bad field anywhere leaves
    // the document as it was.
    for (const auto &[key, value] : write.fields) {
        if (key.isEmpty() || hasSentinelInArray(value, false))
            return WriteOutcome::InvalidArgument;
    }
    const bool needsDocument = write.kind == Kind::Update || write.kind == Kind::MergeExisting;
    // Both kinds need an existing document; the check runs before any change.
    if (needsDocument && !*exists)
        return WriteOutcome::NotFound;

    switch (write.kind) {
    case Kind::Add:
        break;
    case Kind::Create:
        // Create goes on as Set only on a missing document.
        if (*exists)
            return WriteOutcome::AlreadyExists;
        [[fallthrough]];
    // Set replaces every field; keys not given are gone.
    case Kind::Set:
        *fields = resolveMap(write.fields, serverTime);
        *exists = true;
        break;
    case Kind::Merge:
    case Kind::MergeExisting:
        // A missing document starts from an empty map, so stale fields left in `*fields` never
        // survive into the merged result.
        if (!*exists)
            fields->clear();
        mergeInto(*fields, write.fields, serverTime);
        *exists = true;
        break;
    case Kind::Update:
        // Top-level keys only: a given map replaces the stored one whole, with no deep merge.
        // `*exists` is already true here, by the check above.
        for (const auto &[key, value] : write.fields)
            fields->insert_or_assign(key, resolveServerTimes(value, serverTime));
        break;
    case Kind::Delete:
        // Deleting a missing document still answers Applied.
        fields->clear();
        *exists = false;
        break;
    }
    return WriteOutcome::Applied;
}

} // namespace nolv::store
