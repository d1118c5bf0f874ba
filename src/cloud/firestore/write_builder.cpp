/*
 * Turns a PendingWrite into one Firestore v1 Write message: either a delete, or an update that
 * carries the encoded document, an update mask for merges and updates, an existence precondition,
 * and server-time transforms. parseFields walks the fields once. It encodes ordinary values into
 * the document and records, in a Parsed, the merge-mask leaf paths and the paths of
 * server-timestamp sentinels. buildWrite then turns those two lists into the mask and the
 * transforms.
 */
#include "cloud/firestore/write_builder.h"

#include "cloud/cloud_error.h"
#include "cloud/firestore/connection.h"
#include "cloud/firestore/field_path.h"
#include "cloud/firestore/value_codec.h"

namespace nolv::cloud::firestore_detail {
namespace {

// Filled by parseFields: maskPaths only when a leaf mask is requested, transformPaths for each
// sentinel found outside arrays.
struct Parsed
{
    QStringList maskPaths;
    QStringList transformPaths;
};

// Recurses through array elements and map entries and throws at the first sentinel it finds, at
// any depth.
void rejectSentinelsIn(const FieldValue &value)
{
    if (value.isServerTimestamp()) {
        throw CloudError(QStringLiteral("invalid-argument"), QStringLiteral("FieldValue.serverTimestamp() is not supported inside arrays."));
    }
    for (const FieldValue &element : value.toArray())
        rejectSentinelsIn(element);
    for (const auto &[key, nested] : value.toMap())
        rejectSentinelsIn(nested);
}

// Encodes `fields` (at `prefix`) into `out`, leaving sentinels out and recording them as
// transforms; with `leafMask`, records every leaf path for a merge mask.
void parseFields(const FieldMap &fields, const QStringList &prefix, bool leafMask,
                 google::protobuf::Map<std::string, google::firestore::v1::Value> *out, Parsed &parsed)
{
    for (const auto &[key, value] : fields) {
        // An empty key is rejected at any depth, since the check runs again on each nested map.
        if (key.isEmpty())
            throw CloudError(QStringLiteral("invalid-argument"), QStringLiteral("Field names must not be empty."));
        const QStringList path = prefix + QStringList{key};
        // A sentinel gets no entry in the document; the server fills it in from its transform. For
        // example, {"a": {"t": serverTimestamp}} yields a transform for the path a, t and an empty
        // map at a.
        if (value.isServerTimestamp()) {
            parsed.transformPaths << fieldPath(path);
            continue;
        }
        auto &encoded = (*out)[key.toStdString()];
        if (value.isMap()) {
            auto *nested = encoded.mutable_map_value()->mutable_fields();
            // Under merge, an empty map is itself a leaf, so the mask names it and the merge
            // writes the empty map; a non-empty map contributes only its children's paths.
            if (value.toMap().empty() && leafMask)
                parsed.maskPaths << fieldPath(path);
            parseFields(value.toMap(), path, leafMask, nested, parsed);
            continue;
        }
        // Arrays are encoded whole, so a sentinel inside one could not become a transform; it is
        // rejected here with a message that names arrays.
        if (value.isArray())
            rejectSentinelsIn(value);
        encodeValue(value, &encoded);
        if (leafMask)
            parsed.maskPaths << fieldPath(path);
    }
}

} // namespace

void buildWrite(const Connection &connection, const PendingWrite &write, google::firestore::v1::Write *out)
{
    const std::string name = connection.documentName(write.path);
    if (write.kind == PendingWrite::Kind::Delete) {
        out->set_delete_(name);
        return;
    }

    auto *document = out->mutable_update();
    document->set_name(name);
    Parsed parsed;
    // Only the merge kinds collect leaf paths; for Update, the mask is built below from top-level
    // keys instead.
    const bool merge = write.kind == PendingWrite::Kind::Merge || write.kind == PendingWrite::Kind::MergeExisting;
    parseFields(write.fields, {}, merge, document->mutable_fields(), parsed);

    switch (write.kind) {
    case PendingWrite::Kind::Merge:
    case PendingWrite::Kind::MergeExisting: {
        auto *mask = out->mutable_update_mask(); // present even when empty: nothing else is touched
        for (const QString &path : parsed.maskPaths)
            mask->add_field_paths(path.toStdString());
        if (write.kind == PendingWrite::Kind::MergeExisting)
            out->mutable_current_document()->set_exists(true);
        break;
    }
    case PendingWrite::Kind::Update: {
        auto *mask = out->mutable_update_mask();
        // Top-level keys only: {"a": {"b": 1}} masks a, so the whole of a is replaced. Sentinel
        // keys stay out of the mask and are set by their transform.
        for (const auto &[key, value] : write.fields) {
            if (!value.isServerTimestamp())
                mask->add_field_paths(fieldPath({key}).toStdString());
        }
        out->mutable_current_document()->set_exists(true);
        break;
    }
    case PendingWrite::Kind::Create:
        out->mutable_current_document()->set_exists(false);
        break;
    case PendingWrite::Kind::Set:
    case PendingWrite::Kind::Delete:
        break;
    }

    // Transforms are appended in the order parseFields met the sentinels, which follows FieldMap's
    // iteration order.
    for (const QString &path : parsed.transformPaths) {
        auto *transform = out->add_update_transforms();
        transform->set_field_path(path.toStdString());
        transform->set_set_to_server_value(google::firestore::v1::DocumentTransform::FieldTransform::REQUEST_TIME);
    }
}

} // namespace nolv::cloud::firestore_detail
