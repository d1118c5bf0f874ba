/*
 * Checks the Firestore client against the shared emulator through the FirestoreTest fixture, which
 * signs in as alice, wipes the data and warms the emulator before each test. Most tests write with
 * one call, read back with get, query or listDocuments, and compare the result. failureCode turns
 * an expected CloudError into its code string, so a refusal can be asserted without a try block.
 * The wipe keeps tests independent, and every call is awaited before the next, so writes land in
 * the order written.
 */
#include "firestore_fixture.h"

#include <QCoroTimer>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::test;

namespace {

// A document path under alice's own data, which her token may read and write.
const QString kDoc = QStringLiteral("users/alice/transcriptions/t1");

// (Braced field maps inside coroutine lambdas trip GCC 12, hence these helpers.)
FieldMap counterValue(qint64 n)
{
    return {{"n", n}};
}

FieldMap firstSignIn()
{
    // logins starts at 1, so the transaction test's second sign-in (existing 1 + 1) leaves it at
    // 2.
    return {{"email", "a@example.com"}, {"createdAt", FieldValue::serverTimestamp()}, {"logins", 1}};
}

FieldMap laterSignIn(qint64 logins)
{
    // Passed to update, so createdAt from the first sign-in is kept and only these two fields
    // change.
    return {{"lastLoginAt", FieldValue::serverTimestamp()}, {"logins", logins}};
}

} // namespace

TEST_F(FirestoreTest, ValuesKeepTheirTypesThroughTheService)
{
    // 2^53 + 1 has no exact double, so a round trip through a double would read it back as 2^53
    // and fail the equality below.
    const qint64 beyondDoublePrecision = (qint64(1) << 53) + 1;
    // One field of each value kind, plus empty, nested and mixed-array cases, so any kind that
    // changes type on the way through shows up.
    const FieldMap fields{
        {"big", beyondDoublePrecision},
        {"min", std::numeric_limits<qint64>::min()},
        {"zero", 0},
        {"wholeDouble", 3.0},
        {"half", 0.5},
        {"text", QStringLiteral("héllo – 世界 🎧")},
        {"empty", ""},
        {"yes", true},
        {"nothing", nullptr},
        {"when", Timestamp{1700000000, 123456000}},
        {"nested", FieldMap{{"startMs", 1200}, {"endMs", 3400}, {"speaker", "A"}, {"deeper", FieldMap{{"x", 1}}}}},
        {"list", FieldArray{1, "two", 3.5, FieldMap{{"k", false}}, nullptr}},
        {"emptyMap", FieldMap{}},
        {"emptyList", FieldArray{}},
    };
    await(firestore->set(kDoc, fields));

    const Document read = await(firestore->get(kDoc));
    ASSERT_TRUE(read.exists);
    EXPECT_EQ(read.id, QStringLiteral("t1"));
    EXPECT_EQ(read.path, kDoc);
    ASSERT_TRUE(read.createTime && read.updateTime);
    // Comparing the debug strings checks the whole tree at once, including the kinds of nested
    // values and not only what they print as.
    EXPECT_EQ(FieldValue(read.fields).debugString(), FieldValue(fields).debugString());
    EXPECT_TRUE(read.value("big").isInteger());
    EXPECT_EQ(read.value("big").toInteger(), beyondDoublePrecision);
    // 3.0 must stay a double, even though it is a whole number.
    EXPECT_TRUE(read.value("wholeDouble").isDouble());
    // Sub-second precision down to the nanosecond field must survive.
    EXPECT_EQ(read.value("when").toTimestamp()->nanos, 123456000);
}

TEST_F(FirestoreTest, ServerTimestampsBecomeTheCommitTime)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // Two server timestamps in one write, one of them nested inside a map.
    await(firestore->set(kDoc, {{"createdAt", FieldValue::serverTimestamp()}, {"reTx", FieldMap{{"updatedAt", FieldValue::serverTimestamp()}}}}));
    const Document read = await(firestore->get(kDoc));
    ASSERT_TRUE(read.value("createdAt").isTimestamp());
    // Both resolve to the single commit time of the write, so they are equal.
    EXPECT_EQ(read.value("createdAt"), read.value("reTx").value("updatedAt"));
    // Allows a minute either way for skew between the emulator's clock and this process's clock.
    EXPECT_NEAR(double(read.value("createdAt").toTimestamp()->toMSecsSinceEpoch()), double(before), 60000.0);
}

TEST_F(FirestoreTest, MissingDocumentReadsAsNotExisting)
{
    // A missing document is not an error. The id still comes from the last path segment, and the
    // times stay unset.
    const Document read = await(firestore->get(QStringLiteral("users/alice/transcriptions/none")));
    EXPECT_FALSE(read.exists);
    EXPECT_EQ(read.id, QStringLiteral("none"));
    EXPECT_TRUE(read.fields.empty());
    EXPECT_FALSE(read.createTime.has_value());
}

TEST_F(FirestoreTest, AddCreatesADocumentWithANewTwentyCharacterId)
{
    const Document first = await(firestore->add(QStringLiteral("users/alice/transcriptions"), {{"title", "New Transcription"}}));
    const Document second = await(firestore->add(QStringLiteral("users/alice/transcriptions"), {{"title", "Other"}}));
    // Generated ids are 20 letters or digits, and two adds must not collide.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{20}$")).match(first.id).hasMatch()) << first.id.toStdString();
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.path, QStringLiteral("users/alice/transcriptions/") + first.id);
    EXPECT_EQ(await(firestore->get(first.path)).value("title").toString(), QStringLiteral("New Transcription"));
}

TEST_F(FirestoreTest, AnotherUsersDocumentsAreRefused)
{
    const QString bobs = QStringLiteral("users/bob/transcriptions/t1");
    // Each kind of request is checked on its own, because each goes out as a different call and
    // could be let through separately.
    EXPECT_EQ(failureCode(firestore->get(bobs)), QStringLiteral("permission-denied"));
    EXPECT_EQ(failureCode(firestore->set(bobs, {{"title", "x"}})), QStringLiteral("permission-denied"));
    EXPECT_EQ(failureCode(firestore->merge(bobs, {{"title", "x"}})), QStringLiteral("permission-denied"));
    EXPECT_EQ(failureCode(firestore->add(QStringLiteral("users/bob/transcriptions"), {{"title", "x"}})), QStringLiteral("permission-denied"));
    EXPECT_EQ(failureCode(firestore->query(QStringLiteral("users/bob/transcriptions"), QStringLiteral("recordingStamp"), "1")),
              QStringLiteral("permission-denied"));

    // With an empty token, even alice's own document is refused.
    cloud::StaticTokenSource nobody{QString()};
    Firestore anonymous(emulators.settings(), nobody);
    EXPECT_EQ(failureCode(anonymous.get(kDoc)), QStringLiteral("permission-denied"));
}

TEST_F(FirestoreTest, MergeKeepsKeysItDoesNotName)
{
    // A re-transcription that succeeded, then failed: the failure's merge keeps "completedAt".
    await(firestore->set(kDoc, {{"title", "T"}}));
    // update writes reTx as a two-key map: status and completedAt.
    await(firestore->update(kDoc, {{"reTx", FieldMap{{"status", "succeeded"}, {"completedAt", FieldValue::serverTimestamp()}}}}));
    Document read = await(firestore->get(kDoc));
    EXPECT_EQ(read.value("reTx").toMap().size(), 2u);
    const FieldValue completedAt = read.value("reTx").value("completedAt");
    ASSERT_TRUE(completedAt.isTimestamp());

    // merge works inside reTx key by key: status is replaced, message and updatedAt are added, and
    // completedAt stays.
    await(firestore->merge(kDoc, {{"reTx", FieldMap{{"status", "failed"}, {"message", "Exception: boom"}, {"updatedAt", FieldValue::serverTimestamp()}}}}));
    read = await(firestore->get(kDoc));
    const FieldValue reTx = read.value("reTx");
    EXPECT_EQ(reTx.value("status").toString(), QStringLiteral("failed"));
    EXPECT_EQ(reTx.value("message").toString(), QStringLiteral("Exception: boom"));
    EXPECT_TRUE(reTx.value("updatedAt").isTimestamp());
    // The timestamp is equal to the one read before the merge, so the merge did not rewrite it.
    EXPECT_EQ(reTx.value("completedAt"), completedAt);
    EXPECT_EQ(read.value("title").toString(), QStringLiteral("T"));

    // A later success replaces the whole map.
    await(firestore->update(kDoc, {{"segments", FieldArray{}}, {"reTx", FieldMap{{"status", "succeeded"}, {"completedAt", FieldValue::serverTimestamp()}}}}));
    read = await(firestore->get(kDoc));
    EXPECT_EQ(read.value("reTx").toMap().size(), 2u);
    EXPECT_FALSE(read.value("reTx").contains(QStringLiteral("message")));
    EXPECT_EQ(read.value("title").toString(), QStringLiteral("T"));
}

TEST_F(FirestoreTest, MergeCreatesAMissingDocumentWithOnlyItsFieldsAndStoresNulls)
{
    const QString path = QStringLiteral("users/alice/recordings/1700000000000");
    // merge creates the missing document, and the explicit null is stored as a field rather than
    // dropped.
    await(firestore->merge(path, {{"status", "queued"}, {"mp3Path", nullptr}, {"createdAt", FieldValue::serverTimestamp()}}));
    await(firestore->merge(path, {{"status", "uploading"}}));
    const Document read = await(firestore->get(path));
    ASSERT_TRUE(read.exists);
    // The three fields are status, mp3Path and createdAt; the second merge replaced only status.
    EXPECT_EQ(read.fields.size(), 3u);
    EXPECT_EQ(read.value("status").toString(), QStringLiteral("uploading"));
    EXPECT_TRUE(read.fields.count(QStringLiteral("mp3Path")) && read.value("mp3Path").isNull());
    EXPECT_TRUE(read.value("createdAt").isTimestamp());
}

TEST_F(FirestoreTest, MergeExistingMergesLikeMergeButNeverCreatesADocument)
{
    const QString gone = QStringLiteral("users/alice/transcriptions/gone");
    // Unlike merge, this fails on a missing document and, as checked next, creates nothing.
    EXPECT_EQ(failureCode(firestore->mergeExisting(gone, {{"reTx", FieldMap{{"status", "running"}, {"updatedAt", FieldValue::serverTimestamp()}}}})),
              QStringLiteral("not-found"));
    EXPECT_FALSE(await(firestore->get(gone)).exists);

    await(firestore->set(kDoc, {{"title", "T"}, {"reTx", FieldMap{{"status", "succeeded"}, {"completedAt", 1}}}}));
    // Only the named keys inside reTx change: completedAt = 1 survives, and message is stored as
    // null.
    await(firestore->mergeExisting(kDoc, {{"reTx", FieldMap{{"status", "queued"}, {"message", nullptr}, {"updatedAt", FieldValue::serverTimestamp()}}}}));
    const Document read = await(firestore->get(kDoc));
    EXPECT_EQ(read.value("title").toString(), QStringLiteral("T"));
    EXPECT_EQ(read.value("reTx").value("status").toString(), QStringLiteral("queued"));
    EXPECT_EQ(read.value("reTx").value("completedAt").toInteger(), 1);
    EXPECT_TRUE(read.value("reTx").value("message").isNull());
    EXPECT_TRUE(read.value("reTx").value("updatedAt").isTimestamp());
}

TEST_F(FirestoreTest, UpdateReplacesNamedFieldsAndFailsOnAMissingDocument)
{
    // update never creates a document; it fails with not-found and leaves the path empty.
    EXPECT_EQ(failureCode(firestore->update(QStringLiteral("users/alice/transcriptions/gone"), {{"title", "x"}})), QStringLiteral("not-found"));
    EXPECT_FALSE(await(firestore->get(QStringLiteral("users/alice/transcriptions/gone"))).exists);

    // The dots and space in this key must be treated as one field name, not as a nested path, when
    // update names it.
    await(firestore->set(kDoc, {{"title", "Old"}, {"languageCode", "en"}, {"odd key.with dots", 1}}));
    await(firestore->update(kDoc, {{"title", "New"}, {"odd key.with dots", 2}}));
    const Document read = await(firestore->get(kDoc));
    EXPECT_EQ(read.value("title").toString(), QStringLiteral("New"));
    EXPECT_EQ(read.value("languageCode").toString(), QStringLiteral("en"));
    EXPECT_EQ(read.value("odd key.with dots").toInteger(), 2);
}

TEST_F(FirestoreTest, BatchCommitsAllOrNothing)
{
    await(firestore->set(QStringLiteral("users/alice/a/1"), {{"v", 1}}));
    await(firestore->set(QStringLiteral("users/alice/a/2"), {{"v", 2}}));

    // The failing batch removes a/1 before its update to a missing document fails.
    WriteBatch failing = firestore->batch();
    failing.remove(QStringLiteral("users/alice/a/1"));
    failing.update(QStringLiteral("users/alice/a/missing"), {{"v", 3}});
    EXPECT_EQ(failureCode(failing.commit()), QStringLiteral("not-found"));
    // a/1 still exists, so the remove that came before the failure was not applied either.
    EXPECT_TRUE(await(firestore->get(QStringLiteral("users/alice/a/1"))).exists);

    WriteBatch batch = firestore->batch();
    batch.remove(QStringLiteral("users/alice/a/1"));
    batch.update(QStringLiteral("users/alice/a/2"), {{"v", 20}});
    batch.merge(QStringLiteral("users/alice/a/3"), {{"v", 30}});
    batch.set(QStringLiteral("users/alice/a/4"), {{"v", 40}});
    // Removing a document that was never there is not an error inside a batch.
    batch.remove(QStringLiteral("users/alice/a/never-existed"));
    await(batch.commit());
    EXPECT_FALSE(await(firestore->get(QStringLiteral("users/alice/a/1"))).exists);
    EXPECT_EQ(await(firestore->get(QStringLiteral("users/alice/a/2"))).value("v").toInteger(), 20);
    EXPECT_EQ(await(firestore->get(QStringLiteral("users/alice/a/3"))).value("v").toInteger(), 30);
    EXPECT_EQ(await(firestore->get(QStringLiteral("users/alice/a/4"))).value("v").toInteger(), 40);
}

TEST_F(FirestoreTest, EqualityQueryFindsOnlyMatchingDocuments)
{
    await(firestore->set(QStringLiteral("users/alice/transcriptions/a"), {{"recordingStamp", "1700000000000"}}));
    await(firestore->set(QStringLiteral("users/alice/transcriptions/b"), {{"recordingStamp", "1700000000000"}}));
    await(firestore->set(QStringLiteral("users/alice/transcriptions/c"), {{"recordingStamp", "1700000000001"}}));
    // d holds the same digits as an integer, and e is in another collection, so the string query
    // must match neither.
    await(firestore->set(QStringLiteral("users/alice/transcriptions/d"), {{"recordingStamp", 1700000000000LL}}));
    await(firestore->set(QStringLiteral("users/alice/other/e"), {{"recordingStamp", "1700000000000"}}));

    const auto found = await(firestore->query(QStringLiteral("users/alice/transcriptions"), QStringLiteral("recordingStamp"), "1700000000000"));
    QStringList ids;
    for (const Document &document : found)
        ids << document.id;
    // Sorted because the query promises no order.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // A query with no match yields an empty result, not an error.
    EXPECT_TRUE(await(firestore->query(QStringLiteral("users/alice/transcriptions"), QStringLiteral("recordingStamp"), "0")).empty());
}

// A page at a time, in id order, whatever fields the documents have (ordering by a field would
// leave out those without it); documents of other collections and below are not listed.
TEST_F(FirestoreTest, ListingACollectionPageByPageSeesEveryDocumentOnce)
{
    const QString collection = QStringLiteral("users/alice/transcriptions");
    // In id order, "B" comes before the lowercase ids, so the pages run B,a,c1 | c2,d,e | zz and
    // then come back empty.
    const QStringList written{QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("c1"), QStringLiteral("c2"),
                              QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("zz")};
    for (const QString &id : written)
        await(firestore->set(collection + u'/' + id, id == QLatin1String("d") ? FieldMap{} : FieldMap{{"title", id}}));
    await(firestore->set(QStringLiteral("users/alice/other/x"), {{"title", "x"}}));
    // A document in a subcollection under a, which the listing must not include.
    await(firestore->set(collection + QStringLiteral("/a/rows/1"), {{"title", "below"}}));

    QStringList listed;
    QList<qsizetype> pages;
    QString after;
    for (;;) {
        const std::vector<Document> page = await(firestore->listDocuments(collection, 3, after));
        if (page.empty())
            break;
        pages << qsizetype(page.size());
        for (const Document &document : page) {
            EXPECT_TRUE(document.exists);
            EXPECT_EQ(document.path, collection + u'/' + document.id);
            listed << document.id;
        }
        // The next page starts after the last id of this one.
        after = page.back().id;
    }
    EXPECT_EQ(pages, (QList<qsizetype>{3, 3, 1}));
    QStringList sorted = written;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
    // After "a" the next id is c1, because "B" sorts before "a"; its title field comes back with
    // it.
    EXPECT_EQ(await(firestore->listDocuments(collection, 10, QStringLiteral("a"))).front().fields, (FieldMap{{"title", "c1"}}));
}

TEST_F(FirestoreTest, TransactionReadsThenWritesAndRollsBackOnFailure)
{
    const QString user = QStringLiteral("users/alice");
    // The first pass finds no document and creates it; the second finds logins = 1 and writes 2.
    for (int signIn = 0; signIn < 2; ++signIn) {
        await(firestore->runTransaction([&](Transaction &transaction) -> QCoro::Task<> {
            const Document existing = co_await transaction.get(user);
            if (!existing.exists)
                transaction.set(user, firstSignIn());
            else
                transaction.update(user, laterSignIn(existing.value("logins").toInteger() + 1));
        }));
    }
    Document read = await(firestore->get(user));
    EXPECT_EQ(read.value("logins").toInteger(), 2);
    EXPECT_TRUE(read.value("createdAt").isTimestamp());
    EXPECT_TRUE(read.value("lastLoginAt").isTimestamp());

    // A body that throws commits nothing, and its failure comes through unchanged.
    EXPECT_THROW(await(firestore->runTransaction([&](Transaction &transaction) -> QCoro::Task<> {
                     co_await transaction.get(user);
                     transaction.update(user, laterSignIn(100));
                     // The body's update is only queued when this throws, and the Exception must
                     // reach the caller as itself, not wrapped in a CloudError.
                     throw Exception(QStringLiteral("body failed"));
                 })),
                 Exception);
    // Still 2: the queued update to 100 never committed.
    EXPECT_EQ(await(firestore->get(user)).value("logins").toInteger(), 2);
    // ... and leaves no lock behind: a plain write goes through at once.
    await(firestore->update(user, {{"logins", 3}}));

    // A refused read inside a transaction fails the whole run with the read's code.
    EXPECT_EQ(failureCode(firestore->runTransaction([&](Transaction &transaction) -> QCoro::Task<> {
                  co_await transaction.get(QStringLiteral("users/bob"));
              })),
              QStringLiteral("permission-denied"));
}

TEST_F(FirestoreTest, TransactionConflictingWithAnotherWriterIsRetriedAndCommitsOnce)
{
    const QString counter = QStringLiteral("users/alice/counters/c");
    await(firestore->set(counter, counterValue(0)));
    // A second client with its own token for the same user acts as the other device.
    cloud::StaticTokenSource otherTokens(emulatorIdToken(QStringLiteral("alice")));
    Firestore otherDevice(emulators.settings(), otherTokens);

    // Another device's transaction reads the counter and holds on to it until released.
    bool otherHasRead = false, releaseOther = false;
    int otherRuns = 0;
    QCoro::Task<> other = otherDevice.runTransaction([&](Transaction &transaction) -> QCoro::Task<> {
        ++otherRuns;
        co_await transaction.get(counter);
        otherHasRead = true;
        while (!releaseOther)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        transaction.update(counter, counterValue(100));
    });
    // Our transaction must start only after the other has read the counter, so that the two
    // overlap.
    ASSERT_TRUE(waitUntil([&] { return otherHasRead; }));

    // Ours conflicts with it and is aborted; before our second attempt the other one commits.
    int attempts = 0;
    await(firestore->runTransaction([&](Transaction &transaction) -> QCoro::Task<> {
        // On the retry, the other transaction is released and awaited before reading, so this read
        // sees its n = 100.
        if (++attempts == 2) {
            releaseOther = true;
            while (!other.isReady())
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        const Document read = co_await transaction.get(counter);
        // The second attempt writes 100 + 1 = 101.
        transaction.update(counter, counterValue(read.value("n").toInteger() + 1));
    }));
    await(std::move(other));
    // Ours ran twice and the other ran once, so only our transaction was retried.
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(otherRuns, 1);
    // 101 means the other's write of 100 landed first, and nothing from our aborted first attempt
    // was applied.
    EXPECT_EQ(await(firestore->get(counter)).value("n").toInteger(), 101);
}

TEST_F(FirestoreTest, InvalidPathsAndMisplacedServerTimestampsAreInvalidArguments)
{
    // A collection path, with an odd number of segments, is not a document.
    EXPECT_EQ(failureCode(firestore->get(QStringLiteral("users/alice/transcriptions"))), QStringLiteral("invalid-argument"));
    // An empty path segment.
    EXPECT_EQ(failureCode(firestore->set(QStringLiteral("users//x"), {})), QStringLiteral("invalid-argument"));
    // add needs a collection path, not a document path.
    EXPECT_EQ(failureCode(firestore->add(QStringLiteral("users/alice"), {})), QStringLiteral("invalid-argument"));
    // A server timestamp is refused inside an array.
    EXPECT_EQ(failureCode(firestore->set(kDoc, {{"list", FieldArray{FieldValue::serverTimestamp()}}})), QStringLiteral("invalid-argument"));
}
