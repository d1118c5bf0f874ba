#include "cloud/firestore/query_view.h"

#include "print_qt.h"

#include <gtest/gtest.h>

using namespace nolv::cloud;
using namespace nolv::cloud::firestore_detail;

namespace {

Document doc(const QString &id, FieldValue createdAt, qint64 version = 1)
{
    Document d;
    d.id = id;
    d.path = QStringLiteral("users/u/t/") + id;
    d.exists = true;
    if (!createdAt.isNull())
        d.fields.emplace(QStringLiteral("createdAt"), createdAt);
    d.updateTime = Timestamp{version, 0};
    return d;
}

std::map<QString, Document> set(std::initializer_list<Document> documents)
{
    std::map<QString, Document> out;
    for (const Document &d : documents)
        out.emplace(d.path, d);
    return out;
}

QStringList describe(const std::vector<DocumentChange> &changes)
{
    QStringList lines;
    for (const auto &c : changes) {
        const char *type = c.type == DocumentChange::Type::Added ? "Added" : c.type == DocumentChange::Type::Modified ? "Modified" : "Removed";
        lines << QStringLiteral("%1 %2 %3>%4").arg(QLatin1String(type), c.document.id).arg(c.oldIndex).arg(c.newIndex);
    }
    return lines;
}

} // namespace

TEST(QueryView, ChangesCarryFirebaseStyleIndicesAndOrder)
{
    QueryView view(QStringLiteral("createdAt"), true);
    EXPECT_EQ(describe(view.update(set({doc("a", 1), doc("b", 3), doc("c", 2)}))),
              (QStringList{"Added b -1>0", "Added c -1>1", "Added a -1>2"}));

    // One event with a removal, two additions and a move: removals first, then additions,
    // then modifications, each index valid at the moment the change applies.
    EXPECT_EQ(describe(view.update(set({doc("a", 10, 2), doc("c", 2), doc("d", 5), doc("e", 0)}))),
              (QStringList{"Removed b 0>-1", "Added d -1>0", "Added e -1>3", "Modified a 2>0"}));

    // The same set again (a full re-send after a reconnection) changes nothing.
    EXPECT_TRUE(view.update(set({doc("a", 10, 2), doc("c", 2), doc("d", 5), doc("e", 0)})).empty());
}

TEST(QueryView, ValuesOfMixedTypesSortAsTheServiceSortsThem)
{
    QueryView view(QStringLiteral("createdAt"), false);
    view.update(set({doc("str", "a"), doc("ts", Timestamp{5, 0}), doc("int", 2), doc("dbl", 1.5), doc("null", FieldValue()),
                     doc("bool", true), doc("big", (qint64(1) << 62))}));
    QStringList ids;
    for (const Document &d : view.documents())
        ids << d.id;
    // A document without the field compares as null here; the service leaves it out anyway.
    EXPECT_EQ(ids, (QStringList{"null", "bool", "dbl", "int", "big", "ts", "str"}));

    EXPECT_LT(compareValues(QStringLiteral("Z"), QStringLiteral("a")), 0);
    EXPECT_LT(compareValues(QStringLiteral("\uFFFD"), QString::fromUtf8("\xF0\x9F\x8E\xA7")), 0); // by UTF-8, not UTF-16
    EXPECT_EQ(compareValues(2, 2.0), 0);
}

TEST(QueryView, TiesAreBrokenByDocumentPathInTheQueryDirection)
{
    QueryView descending(QStringLiteral("createdAt"), true);
    EXPECT_EQ(describe(descending.update(set({doc("x", 1), doc("y", 1)}))), (QStringList{"Added y -1>0", "Added x -1>1"}));
}
