// The sidebar's list model: each published list becomes incremental changes, checked by
// QAbstractItemModelTester; the rows that keep their order are never moved; row texts.
#include "cloud/auth/firebase_auth.h"
#include "cloud/auth/refresh_token_store.h"
#include "cloud/firestore/firestore.h"
#include "sidebar/date_format.h"
#include "sidebar/sidebar_controller.h"
#include "sidebar/transcription_list_model.h"

#include <QAbstractItemModelTester>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

using namespace nolv;
using namespace nolv::sidebar;

namespace {

const QDateTime kSeen = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

TranscriptionItem item(const QString &id, qint64 createdSeconds, const QString &title = QStringLiteral("t"))
{
    return TranscriptionItem(id, cloud::FieldMap{{QStringLiteral("title"), title}}, cloud::Timestamp{createdSeconds, 0}, kSeen);
}

TranscriptionList sorted(TranscriptionList list)
{
    std::sort(list.begin(), list.end(), listsBefore);
    return list;
}

QStringList idsOf(const TranscriptionList &list)
{
    QStringList ids;
    for (const TranscriptionItem &i : list)
        ids << i.id;
    return ids;
}

QStringList shownIds(const TranscriptionListModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.data(model.index(row), TranscriptionListModel::DocIdRole).toString();
    return ids;
}

class ListModel : public ::testing::Test
{
protected:
    TranscriptionListModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
    QSignalSpy moves{&model, &QAbstractItemModel::rowsMoved};
    QSignalSpy inserts{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removes{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy changes{&model, &QAbstractItemModel::dataChanged};

    void clearSpies()
    {
        moves.clear();
        inserts.clear();
        removes.clear();
        changes.clear();
    }
};

} // namespace

TEST(TranscriptionOrder, NewestFirstThenIdAscendingAndFirstSeenWithoutCreationTime)
{
    const TranscriptionItem pending(QStringLiteral("p"), {}, std::nullopt, QDateTime::fromMSecsSinceEpoch(50'500));
    // Microseconds count: 50 s + 1 µs is newer than 50 s.
    const TranscriptionItem fine(QStringLiteral("f"), {}, cloud::Timestamp{50, 1000}, kSeen);
    const TranscriptionList list = sorted({item(QStringLiteral("b"), 50), item(QStringLiteral("a"), 50), item(QStringLiteral("c"), 40),
                                           item(QStringLiteral("Z"), 50), pending, fine});
    EXPECT_EQ(idsOf(list), (QStringList{QStringLiteral("p"), QStringLiteral("f"), QStringLiteral("Z"), QStringLiteral("a"),
                                        QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(TranscriptionOrder, ShortDateIsLocalYearMonthDayHourMinute)
{
    EXPECT_EQ(fmtShort(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 59))), QStringLiteral("2024-03-07 09:05"));
    EXPECT_EQ(fmtShort(QDateTime(QDate(987, 12, 31), QTime(23, 0))), QStringLiteral("987-12-31 23:00"));
}

TEST_F(ListModel, RowsShowTitleAndDate)
{
    const TranscriptionItem untitled(QStringLiteral("u"), cloud::FieldMap{{QStringLiteral("title"), QStringLiteral("   ")}}, std::nullopt,
                                     QDateTime(QDate(2024, 3, 7), QTime(9, 5)));
    const TranscriptionItem wrongType(QStringLiteral("w"), cloud::FieldMap{{QStringLiteral("title"), 42}}, std::nullopt,
                                      QDateTime(QDate(2024, 3, 6), QTime(9, 5)));
    model.apply(sorted({item(QStringLiteral("a"), 10, QStringLiteral("  Meeting ")), untitled, wrongType}));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0), TranscriptionListModel::TitleRole).toString(), QStringLiteral("New Transcription"));
    EXPECT_EQ(model.data(model.index(0), TranscriptionListModel::DateTextRole).toString(), QStringLiteral("2024-03-07 09:05"));
    EXPECT_EQ(model.data(model.index(1), TranscriptionListModel::TitleRole).toString(), QStringLiteral("New Transcription"));
    EXPECT_EQ(model.data(model.index(2), TranscriptionListModel::TitleRole).toString(), QStringLiteral("Meeting"));
}

TEST_F(ListModel, OneRowMovingFarIsOneMoveAndOthersKeepTheirIndexes)
{
    TranscriptionList list;
    for (int i = 0; i < 50; ++i)
        list << item(QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0')), 1000 - i);
    model.apply(list);
    const QPersistentModelIndex kept = model.index(25);
    clearSpies();

    // The newest one gets an older creation time: it goes to the bottom.
    TranscriptionList next = list;
    next[0] = item(QStringLiteral("d00"), 1);
    model.apply(sorted(next));
    EXPECT_EQ(moves.size(), 1);
    EXPECT_EQ(inserts.size() + removes.size() + resets.size(), 0);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(shownIds(model), idsOf(sorted(next)));
    ASSERT_TRUE(kept.isValid());
    EXPECT_EQ(kept.data(TranscriptionListModel::DocIdRole).toString(), QStringLiteral("d25"));
    EXPECT_EQ(kept.row(), 24);
}

TEST_F(ListModel, ANewDocumentIsOneInsertAndAnUnchangedListChangesNothing)
{
    const TranscriptionList list = sorted({item(QStringLiteral("a"), 30), item(QStringLiteral("b"), 20), item(QStringLiteral("c"), 10)});
    model.apply(list);
    clearSpies();
    model.apply(list);
    EXPECT_EQ(moves.size() + inserts.size() + removes.size() + changes.size(), 0);

    model.apply(sorted(TranscriptionList(list) << item(QStringLiteral("n"), 25)));
    ASSERT_EQ(inserts.size(), 1);
    EXPECT_EQ(inserts.first().at(1).toInt(), 1);
    EXPECT_EQ(moves.size() + removes.size() + changes.size(), 0);
}

TEST_F(ListModel, RandomChangesEndInTheSameOrderWithoutReset)
{
    QRandomGenerator random(12345);
    QHash<QString, TranscriptionItem> documents;
    int nextId = 0;
    for (int round = 0; round < 300; ++round) {
        const int edits = 1 + int(random.bounded(6));
        for (int e = 0; e < edits; ++e) {
            const QStringList ids = documents.keys();
            switch (random.bounded(4)) {
            case 0: // a new document, sometimes at a time another one has
            case 1: {
                const QString id = QStringLiteral("id%1").arg(nextId++);
                documents.insert(id, item(id, random.bounded(40)));
                break;
            }
            case 2: // a removal
                if (!ids.isEmpty())
                    documents.remove(ids.at(int(random.bounded(qsizetype(ids.size())))));
                break;
            case 3: // a change of time or title
                if (!ids.isEmpty()) {
                    const QString id = ids.at(int(random.bounded(qsizetype(ids.size()))));
                    documents.insert(id, item(id, random.bounded(40), QStringLiteral("r%1").arg(round)));
                }
                break;
            }
        }
        const TranscriptionList next = sorted(documents.values());
        model.apply(next);
        ASSERT_EQ(shownIds(model), idsOf(next)) << "round " << round;
        for (int row = 0; row < model.rowCount(); ++row)
            ASSERT_EQ(model.items().at(row).data, next.at(row).data) << "round " << round << " row " << row;
    }
    EXPECT_EQ(resets.size(), 0);
}

TEST_F(ListModel, AReversedListMovesAllButOne)
{
    TranscriptionList list;
    for (int i = 0; i < 20; ++i)
        list << item(QStringLiteral("x%1").arg(i, 2, 10, QLatin1Char('0')), 100 + i);
    model.apply(sorted(list));
    clearSpies();
    TranscriptionList reversed;
    for (int i = 0; i < 20; ++i)
        reversed << item(QStringLiteral("x%1").arg(i, 2, 10, QLatin1Char('0')), 100 - i);
    model.apply(sorted(reversed));
    EXPECT_EQ(moves.size(), 19);
    EXPECT_EQ(shownIds(model), idsOf(sorted(reversed)));
}

// The controller places a few changes one by one and sorts many at once: either way the
// published list is the full order of the current documents.
TEST(SidebarControllerOrder, RandomSnapshotsKeepTheFullOrder)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NOLV_FIREBASE_PROJECT_ID"), QString());
    environment.insert(QStringLiteral("FIRESTORE_EMULATOR_HOST"), QStringLiteral("127.0.0.1:9"));
    environment.insert(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST"), QStringLiteral("127.0.0.1:9"));
    const env::Settings settings = env::Settings::fromEnvironment(environment);
    cloud::FirebaseAuth auth(settings, std::make_shared<cloud::MemoryRefreshTokenStore>());
    cloud::Firestore firestore(settings, auth);
    SidebarController controller(auth, firestore);
    qint64 clock = 1'000'000;
    controller.setClock([&] { return QDateTime::fromMSecsSinceEpoch(clock); });

    QRandomGenerator random(7);
    QHash<QString, QDateTime> firstSeen;
    QSet<QString> present;
    for (int round = 0; round < 400; ++round) {
        clock += 1000;
        std::vector<cloud::DocumentChange> changes;
        const int count = round % 50 == 0 ? 120 : 1 + int(random.bounded(3));
        for (int c = 0; c < count; ++c) {
            cloud::DocumentChange change;
            change.document.id = QStringLiteral("d%1").arg(random.bounded(150));
            if (present.contains(change.document.id) && random.bounded(4) == 0) {
                change.type = cloud::DocumentChange::Type::Removed;
                present.remove(change.document.id);
                firstSeen.remove(change.document.id);
            } else {
                change.type = present.contains(change.document.id) ? cloud::DocumentChange::Type::Modified : cloud::DocumentChange::Type::Added;
                // A third of them without a server time: they sort by when first seen.
                if (random.bounded(3) != 0)
                    change.document.fields.emplace(QStringLiteral("createdAt"), cloud::FieldValue(cloud::Timestamp{qint64(random.bounded(5)), 0}));
                present.insert(change.document.id);
                if (!firstSeen.contains(change.document.id))
                    firstSeen.insert(change.document.id, QDateTime::fromMSecsSinceEpoch(clock));
            }
            changes.push_back(change);
        }
        controller.onSnapshot(changes);
        const TranscriptionList list = controller.lastList();
        ASSERT_EQ(list.size(), present.size()) << "round " << round;
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), listsBefore)) << "round " << round;
        for (const TranscriptionItem &item : list)
            ASSERT_EQ(item.firstSeenAt, firstSeen.value(item.id)) << "round " << round;
    }
}
