#pragma once

#include <QStringList>

namespace nolv::cloud::firestore_detail {

// The canonical field path of nested field names: simple names as they are, others quoted
// with back-ticks ("reTx.completedAt", "`a.b`.c").
QString fieldPath(const QStringList &segments);

// Splits a slash-separated resource path; throws CloudError "invalid-argument" when it is
// empty, has empty segments, or has the wrong parity (documents have an even number of
// segments, collections an odd one).
QStringList documentSegments(const QString &path);
QStringList collectionSegments(const QString &path);

} // namespace nolv::cloud::firestore_detail
