#pragma once

#include "cloud/firestore/document.h"

#include <map>
#include <vector>

namespace nolv::cloud::firestore_detail {

// The service's ordering of values of different and equal types.
int compareValues(const FieldValue &a, const FieldValue &b);
// Document paths compared segment by segment.
int comparePaths(const QString &a, const QString &b);

// The ordered result of a live query and the changes between two results.
class QueryView
{
public:
    QueryView(QString orderByField, bool descending);

    bool lessThan(const Document &a, const Document &b) const;

    // Replaces the result by `documents` (any order) and returns what changed, in the order
    // and with the indices the Firebase clients report. The first call reports every
    // document as added.
    std::vector<DocumentChange> update(const std::map<QString, Document> &documents);

    const std::vector<Document> &documents() const { return m_documents; }

private:
    QString m_field;
    bool m_descending;
    std::vector<Document> m_documents;
};

// Whether two states of a document differ as a listener sees them.
bool documentChanged(const Document &before, const Document &after);

} // namespace nolv::cloud::firestore_detail
