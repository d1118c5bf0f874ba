#pragma once

#include "cloud/firestore/document.h"

#include "google/firestore/v1/document.pb.h"

#include <google/protobuf/timestamp.pb.h>

namespace nolv::cloud::firestore_detail {

// FieldValue <-> wire Value. Encoding a server-timestamp sentinel throws CloudError
// "invalid-argument": writes turn those into field transforms before encoding.
void encodeValue(const FieldValue &value, google::firestore::v1::Value *out);
void encodeFields(const FieldMap &fields, google::protobuf::Map<std::string, google::firestore::v1::Value> *out);
FieldValue decodeValue(const google::firestore::v1::Value &value);
FieldMap decodeFields(const google::protobuf::Map<std::string, google::firestore::v1::Value> &fields);

Timestamp decodeTimestamp(const google::protobuf::Timestamp &timestamp);
void encodeTimestamp(const Timestamp &timestamp, google::protobuf::Timestamp *out);

// A wire document; `path` is its name relative to the database's documents root.
Document decodeDocument(const google::firestore::v1::Document &document, const QString &path);
Document missingDocument(const QString &path);

} // namespace nolv::cloud::firestore_detail
