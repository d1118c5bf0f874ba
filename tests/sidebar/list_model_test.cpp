// The sidebar's list model: each published list becomes incremental changes, checked by
// QAbstractItemModelTester; the rows that keep their order are never moved; row texts; and the
// controller's list, changed one transcription at a time, always in the library's order.
#include "sidebar/date_format.h"
#include "sidebar/sidebar_controller.h"
#include "sidebar/transcription_list_model.h"
#include "support/test_library.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

using namespace nolv;
using namespace nolv::sidebar;

namespace {

// The fixed first-seen time, in microseconds, given to every item that has a creation time.
const qint64 kSeenUs = 1'700'000'000'000'000;

// Converts the creation seconds to microseconds; the fifth field gets the same value. Every item
// made here shares kSeenUs.
TranscriptionItem item(const QString &id, qint64 createdSeconds, const QString &title = QStringLiteral("t"))
{
    const qint64 us = createdSeconds * 1'000'000;
    return TranscriptionItem{id, title, us, kSeenUs, us};
}

// An item with no creation time; its first-seen milliseconds are converted to microseconds.
TranscriptionItem notYetCreated(const QString &id, const QDateTime &firstSeen, const QString &title = QStringLiteral("t"))
{
    const qint64 us = firstSeen.toMSecsSinceEpoch() * 1000;
    return TranscriptionItem{id, title, std::nullopt, us, us};
}

// Sorts with listsBefore, the ordering the model's input is expected to follow.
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

// The fatal tester checks every change for consistency. The spies count each kind of change signal
// the model emits.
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

    // resets is left out on purpose, so a reset anywhere in a test stays counted.
    void clearSpies()
    {
        moves.clear();
        inserts.clear();
        removes.clear();
        changes.clear();
    }
};

} // namespace

// p was first seen at 50.5 s, so it is newest. f at 50 s + 1 µs comes before the three items at
// exactly 50 s. Among those, Z comes before a and b because uppercase code units sort before
// lowercase ones. c at 40 s is last.
TEST(TranscriptionOrder, NewestFirstThenIdAscendingAndFirstSeenWithoutCreationTime)
{
    const TranscriptionItem pending = notYetCreated(QStringLiteral("p"), QDateTime::fromMSecsSinceEpoch(50'500));
    // Microseconds count: 50 s + 1 µs is newer than 50 s.
    const TranscriptionItem fine{QStringLiteral("f"), QStringLiteral("t"), 50'000'001, kSeenUs, 50'000'001};
    const TranscriptionList list = sorted({item(QStringLiteral("b"), 50), item(QStringLiteral("a"), 50), item(QStringLiteral("c"), 40),
                                           item(QStringLiteral("Z"), 50), pending, fine});
    EXPECT_EQ(idsOf(list), (QStringList{QStringLiteral("p"), QStringLiteral("f"), QStringLiteral("Z"), QStringLiteral("a"),
                                        QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(TranscriptionOrder, ShortDateIsLocalYearMonthDayHourMinute)
{
    // The year is not padded to four digits, as the 987 case shows.
    EXPECT_EQ(fmtShort(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 59))), QStringLiteral("2024-03-07 09:05"));
    EXPECT_EQ(fmtShort(QDateTime(QDate(987, 12, 31), QTime(23, 0))), QStringLiteral("987-12-31 23:00"));
}

TEST_F(ListModel, RowsShowTitleAndDate)
{
    const TranscriptionItem pending = notYetCreated(QStringLiteral("u"), QDateTime(QDate(2024, 3, 7), QTime(9, 5)), QStringLiteral("Draft"));
    // 23:59:30 is shown as 23:59: the seconds are dropped, not rounded.
    const TranscriptionItem created = item(QStringLiteral("a"), QDateTime(QDate(2024, 3, 6), QTime(23, 59, 30)).toSecsSinceEpoch(), QStringLiteral("Meeting"));
    model.apply(sorted({created, pending}));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), TranscriptionListModel::TitleRole).toString(), QStringLiteral("Draft"));
    EXPECT_EQ(model.data(model.index(0), TranscriptionListModel::DateTextRole).toString(), QStringLiteral("2024-03-07 09:05"));
    EXPECT_EQ(model.data(model.index(1), TranscriptionListModel::TitleRole).toString(), QStringLiteral("Meeting"));
    EXPECT_EQ(model.data(model.index(1), TranscriptionListModel::DateTextRole).toString(), QStringLiteral("2024-03-06 23:59"));
}

// Items d00 to d49 have times descending from 1000. Giving d00 time 1 sends it to the bottom as
// one move plus one dataChanged for its new data. d25 moves up one row to 24 because one row above
// it left.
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

// n at time 25 falls between a at 30 and b at 20, so the insert's first row argument is 1.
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

// The fixed seed makes the 300 rounds reproducible. Times are drawn from [0, 40), so ties are
// frequent and the id tie-break is exercised often. Each round the model must match the sorted
// list item by item, and it must never reset.
TEST_F(ListModel, RandomChangesEndInTheSameOrderWithoutReset)
{
    QRandomGenerator random(12345);
    QHash<QString, TranscriptionItem> documents;
    int nextId = 0;
    for (int round = 0; round < 300; ++round) {
        // Each round makes between 1 and 6 edits before the model is updated.
        const int edits = 1 + int(random.bounded(6));
        for (int e = 0; e < edits; ++e) {
            // The keys are taken again for each edit, so removals and changes pick only documents
            // that still exist.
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
                    // insert on an existing key replaces the item, which changes its time and
                    // title in place.
                    documents.insert(id, item(id, random.bounded(40), QStringLiteral("r%1").arg(round)));
                }
                break;
            }
        }
        const TranscriptionList next = sorted(documents.values());
        model.apply(next);
        ASSERT_EQ(shownIds(model), idsOf(next)) << "round " << round;
        for (int row = 0; row < model.rowCount(); ++row)
            ASSERT_EQ(model.items().at(row), next.at(row)) << "round " << round << " row " << row;
    }
    EXPECT_EQ(resets.size(), 0);
}

// Reversing 20 rows needs 19 moves: one row stays where it is and every other row moves around it.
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

// The controller places a few changes one by one, reading only the transcriptions each change
// names, and reads many at once: either way its list is the library's, in the library's order.
TEST(SidebarControllerOrder, RandomChangesKeepTheLibrarysList)
{
    // The test uses a real library and controller, with no model involved.
    test::TestLibrary library;
    SidebarController controller;
    controller.setLibrary(&library.library());
    QRandomGenerator random(7);
    QSet<QString> present;
    for (int round = 0; round < 300; ++round) {
        std::vector<cloud::Document> documents;
        // Every 50th round applies 120 documents at once; the other rounds apply only 1 to 3,
        // covering both the bulk and the one-by-one paths.
        const int count = round % 50 == 0 ? 120 : 1 + int(random.bounded(3));
        for (int c = 0; c < count; ++c) {
            cloud::Document document;
            // Ids are drawn from 150 values, so the same document is often written again or
            // deleted.
            document.id = QStringLiteral("d%1").arg(random.bounded(150));
            document.path = library.docPath(document.id);
            // A document not yet present is always written; a present one is deleted with
            // probability 1/4.
            document.exists = !present.contains(document.id) || random.bounded(4) != 0;
            if (document.exists) {
                document.fields.emplace(QStringLiteral("title"), QStringLiteral("r%1").arg(round));
                // A third of them without a server time yet: kept, but not listed.
                if (random.bounded(3) != 0)
                    document.fields.emplace(QStringLiteral("createdAt"), cloud::FieldValue(cloud::Timestamp{qint64(random.bounded(5)), 0}));
                present.insert(document.id);
            } else {
                present.remove(document.id);
            }
            documents.push_back(document);
        }
        // The comparison follows at once with no waiting, so the controller's list must already be
        // updated by the time applyRemote returns.
        library->applyRemote(documents);
        ASSERT_EQ(controller.lastList(), library->summaries()) << "round " << round;
    }
}
