/*
 * Orders documents the way a Firestore query ordered by one field does, and turns each full
 * snapshot of a query's documents into an ordered list of removals, additions and modifications
 * with their positions. compareValues ranks values by type first, then by value within the type,
 * and comparePaths breaks ties so the order is total. QueryView keeps its documents sorted by that
 * order; update() diffs a new snapshot against them, applying each change to the list as it
 * reports it.
 */
#include "cloud/firestore/query_view.h"

#include <algorithm>
#include <cmath>

namespace nolv::cloud::firestore_detail {
namespace {

int typeOrder(const FieldValue &value)
{
    // Integers and doubles share a rank so they compare by numeric value; a server timestamp ranks
    // with timestamps.
    switch (value.type()) {
    case FieldValue::Type::Null: return 0;
    case FieldValue::Type::Boolean: return 1;
    case FieldValue::Type::Integer:
    case FieldValue::Type::Double: return 2;
    case FieldValue::Type::Timestamp:
    case FieldValue::Type::ServerTimestamp: return 3;
    case FieldValue::Type::String: return 4;
    case FieldValue::Type::Array: return 8;
    case FieldValue::Type::Map: return 9;
    }
    return 0;
}

template<typename T>
int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareNumbers(const FieldValue &a, const FieldValue &b)
{
    // Two integers compare exactly, without the conversion below.
    if (a.isInteger() && b.isInteger())
        return threeWay(a.toInteger(), b.toInteger());
    const long double x = a.isInteger() ? (long double)a.toInteger() : (long double)a.toDouble();
    const long double y = b.isInteger() ? (long double)b.toInteger() : (long double)b.toDouble();
    // NaN sorts before every other number.
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) ? (std::isnan(y) ? 0 : -1) : 1;
    return threeWay(x, y);
}

// Strings order by their UTF-8 bytes, as the service orders them.
int compareStrings(const QString &a, const QString &b)
{
    // UTF-8 byte order differs from QString's UTF-16 order for characters beyond U+FFFF: U+10000
    // sorts after U+E000 in UTF-8 but before it in UTF-16.
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    return threeWay(x, y);
}

} // namespace

int compareValues(const FieldValue &a, const FieldValue &b)
{
    const int ta = typeOrder(a), tb = typeOrder(b);
    if (ta != tb)
        return threeWay(ta, tb);
    switch (a.type()) {
    case FieldValue::Type::Null:
        return 0;
    case FieldValue::Type::Boolean:
        return threeWay(a.toBool(), b.toBool());
    case FieldValue::Type::Integer:
    case FieldValue::Type::Double:
        return compareNumbers(a, b);
    case FieldValue::Type::Timestamp:
    case FieldValue::Type::ServerTimestamp:
        // A server timestamp with no value yet compares as a default Timestamp.
        return threeWay(a.toTimestamp().value_or(Timestamp{}), b.toTimestamp().value_or(Timestamp{}));
    case FieldValue::Type::String:
        return compareStrings(a.toString(), b.toString());
    case FieldValue::Type::Array: {
        const auto &x = a.toArray(), &y = b.toArray();
        // Element by element; when one array is a prefix of the other the shorter comes first, so
        // [1, 2] sorts before [1, 2, 0].
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (const int c = compareValues(x[i], y[i]))
                return c;
        }
        return threeWay(x.size(), y.size());
    }
    case FieldValue::Type::Map: {
        const auto &x = a.toMap(), &y = b.toMap();
        auto i = x.begin(), j = y.begin();
        // Pairs are compared in the order the maps iterate them, key before value; when all
        // compared pairs match, the smaller map comes first.
        for (; i != x.end() && j != y.end(); ++i, ++j) {
            if (const int c = compareStrings(i->first, j->first))
                return c;
            if (const int c = compareValues(i->second, j->second))
                return c;
        }
        return threeWay(x.size(), y.size());
    }
    }
    return 0;
}

int comparePaths(const QString &a, const QString &b)
{
    // Compared segment by segment, not as one string: "c/a/x" sorts before "c/a-b/x" because "a"
    // is a prefix of "a-b", while a whole-string compare would put '/' after '-'.
    const QStringList x = a.split(u'/'), y = b.split(u'/');
    for (qsizetype i = 0; i < x.size() && i < y.size(); ++i) {
        if (const int c = compareStrings(x[i], y[i]))
            return c;
    }
    return threeWay(x.size(), y.size());
}

bool documentChanged(const Document &before, const Document &after)
{
    // Any difference in existence, update time or fields counts as a modification.
    return before.exists != after.exists || before.updateTime != after.updateTime || before.fields != after.fields;
}

QueryView::QueryView(QString orderByField, bool descending)
    : m_field(std::move(orderByField))
    , m_descending(descending)
{
}

bool QueryView::lessThan(const Document &a, const Document &b) const
{
    int c = compareValues(a.value(m_field), b.value(m_field));
    // Ties on the field fall back to the path, so no two documents compare equal; descending flips
    // both.
    if (c == 0)
        c = comparePaths(a.path, b.path);
    return m_descending ? c > 0 : c < 0;
}

std::vector<DocumentChange> QueryView::update(const std::map<QString, Document> &documents)
{
    std::vector<Document> removed, added, modified;
    std::map<QString, const Document *> previous;
    // previous holds pointers into m_documents, so every change is classified before the list is
    // touched.
    for (const Document &document : m_documents) {
        previous.emplace(document.path, &document);
        if (!documents.count(document.path))
            removed.push_back(document);
    }
    for (const auto &[path, document] : documents) {
        const auto it = previous.find(path);
        if (it == previous.end())
            added.push_back(document);
        else if (documentChanged(*it->second, document))
            modified.push_back(document);
    }

    // Each group is sorted in view order before it is applied.
    const auto byOrder = [this](const Document &a, const Document &b) { return lessThan(a, b); };
    std::sort(removed.begin(), removed.end(), byOrder);
    std::sort(added.begin(), added.end(), byOrder);
    std::sort(modified.begin(), modified.end(), byOrder);

    std::vector<DocumentChange> changes;
    changes.reserve(removed.size() + added.size() + modified.size());
    const auto indexOf = [this](const QString &path) {
        const auto it = std::find_if(m_documents.begin(), m_documents.end(), [&](const Document &d) { return d.path == path; });
        return int(it - m_documents.begin());
    };
    const auto insert = [&](const Document &document) {
        // lower_bound needs m_documents sorted by the same order, which every insert keeps.
        const auto at = std::lower_bound(m_documents.begin(), m_documents.end(), document, byOrder);
        const int index = int(at - m_documents.begin());
        m_documents.insert(at, document);
        return index;
    };

    // Removals apply first, then additions, then modifications, and each index is taken from the
    // list as it stands at that moment: from [A, B, C], removing B reports old index 1, and adding
    // D between A and C then reports new index 1.
    for (Document &document : removed) {
        const int oldIndex = indexOf(document.path);
        m_documents.erase(m_documents.begin() + oldIndex);
        changes.push_back({DocumentChange::Type::Removed, std::move(document), oldIndex, -1});
    }
    for (Document &document : added) {
        const int newIndex = insert(document);
        changes.push_back({DocumentChange::Type::Added, std::move(document), -1, newIndex});
    }
    // A modified document is taken out and put back, so a changed order field moves it and both
    // its old and new index are reported.
    for (Document &document : modified) {
        const int oldIndex = indexOf(document.path);
        m_documents.erase(m_documents.begin() + oldIndex);
        const int newIndex = insert(document);
        changes.push_back({DocumentChange::Type::Modified, std::move(document), oldIndex, newIndex});
    }
    return changes;
}

} // namespace nolv::cloud::firestore_detail
