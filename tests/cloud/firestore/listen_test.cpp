#include "emulator_process.h"
#include "firestore_fixture.h"
#include "support/tcp_gate.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QUrl>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::test;

namespace {

const QString kCollection = QStringLiteral("users/alice/transcriptions");

// Everything a live query delivered, for comparing against what the test expects.
struct QueryEvents
{
    std::vector<std::vector<DocumentChange>> changes;
    std::vector<QuerySnapshot> snapshots;
    std::vector<CloudError> errors;

    QueryListener listener()
    {
        return [this](const std::vector<DocumentChange> &c, const QuerySnapshot &s) {
            changes.push_back(c);
            snapshots.push_back(s);
        };
    }
    ListenErrorHandler errorHandler()
    {
        return [this](const CloudError &error) { errors.push_back(error); };
    }
    // "Added a -1>0" lines of one event, to compare as text.
    QStringList describe(size_t event) const
    {
        QStringList lines;
        for (const DocumentChange &change : changes.at(event)) {
            const char *type = change.type == DocumentChange::Type::Added ? "Added" : change.type == DocumentChange::Type::Modified ? "Modified" : "Removed";
            lines << QStringLiteral("%1 %2 %3>%4").arg(QLatin1String(type), change.document.id).arg(change.oldIndex).arg(change.newIndex);
        }
        return lines;
    }
    QStringList order() const
    {
        QStringList ids;
        for (const Document &document : snapshots.back().documents)
            ids << document.id;
        return ids;
    }
    // Replays every event's changes, by their indices, over the previous snapshot and compares
    // with the snapshot delivered beside them; a change reported twice or left out shows as a
    // mismatch. Empty when all agree, else what first differed.
    QString replayMismatch() const
    {
        QStringList ids;
        for (size_t event = 0; event < changes.size(); ++event) {
            for (const DocumentChange &change : changes[event]) {
                if (change.oldIndex >= 0) {
                    if (change.oldIndex >= ids.size() || ids[change.oldIndex] != change.document.id)
                        return QStringLiteral("event %1: %2 not at %3").arg(event).arg(change.document.id).arg(change.oldIndex);
                    ids.removeAt(change.oldIndex);
                }
                if (change.newIndex >= 0) {
                    if (change.newIndex > ids.size() || ids.contains(change.document.id))
                        return QStringLiteral("event %1: %2 cannot go to %3").arg(event).arg(change.document.id).arg(change.newIndex);
                    ids.insert(change.newIndex, change.document.id);
                }
            }
            QStringList delivered;
            for (const Document &document : snapshots[event].documents)
                delivered << document.id;
            if (delivered != ids)
                return QStringLiteral("event %1: replayed %2, delivered %3").arg(event).arg(ids.join(u','), delivered.join(u','));
        }
        return {};
    }
    QString describeAll() const
    {
        QStringList all;
        for (size_t i = 0; i < changes.size(); ++i)
            all << describe(i).join(u' ');
        return all.join(QStringLiteral(" | "));
    }
};

QString doc(const QString &id)
{
    return kCollection + u'/' + id;
}

// Settings that reach Firestore (and nothing else) through `gate`.
env::Settings settingsThrough(const TcpGate &gate)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NOLV_FIREBASE_PROJECT_ID"), QString());
    environment.insert(QStringLiteral("FIRESTORE_EMULATOR_HOST"), QStringLiteral("127.0.0.1:%1").arg(gate.port()));
    return env::Settings::fromEnvironment(environment);
}

FieldValue at(qint64 seconds)
{
    return Timestamp{seconds, 0};
}

} // namespace

TEST_F(FirestoreTest, LiveQueryDeliversAddedModifiedAndRemovedInOrder)
{
    await(firestore->set(doc("a"), {{"title", "A"}, {"createdAt", at(100)}}));

    QueryEvents events;
    auto registration = firestore->listenQuery(kCollection, QStringLiteral("createdAt"), true, events.listener(), events.errorHandler());
    const auto waitForEvents = [&](size_t count) { return waitUntil([&] { return events.changes.size() >= count; }); };

    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events.describe(0), QStringList{QStringLiteral("Added a -1>0")});
    EXPECT_EQ(events.snapshots[0].documents[0].value("title").toString(), QStringLiteral("A"));

    await(firestore->set(doc("b"), {{"title", "B"}, {"createdAt", at(200)}}));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events.describe(1), QStringList{QStringLiteral("Added b -1>0")});
    EXPECT_EQ(events.order(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));

    await(firestore->update(doc("a"), {{"title", "A2"}}));
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events.describe(2), QStringList{QStringLiteral("Modified a 1>1")});
    EXPECT_EQ(events.changes[2][0].document.value("title").toString(), QStringLiteral("A2"));

    await(firestore->update(doc("a"), {{"createdAt", at(300)}}));
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(events.describe(3), QStringList{QStringLiteral("Modified a 1>0")});

    await(firestore->remove(doc("b")));
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_EQ(events.describe(4), QStringList{QStringLiteral("Removed b 1>-1")});

    // A document without the ordering field is not part of the result.
    await(firestore->set(doc("c"), {{"title", "no createdAt"}}));
    await(firestore->add(kCollection, {{"title", "D"}, {"createdAt", FieldValue::serverTimestamp()}}));
    ASSERT_TRUE(waitForEvents(6));
    ASSERT_EQ(events.changes[5].size(), 1u);
    EXPECT_EQ(events.changes[5][0].type, DocumentChange::Type::Added);
    EXPECT_EQ(events.changes[5][0].newIndex, 0);
    EXPECT_EQ(events.order().size(), 2);
    EXPECT_EQ(events.replayMismatch(), QString()) << events.describeAll().toStdString();
    EXPECT_TRUE(events.errors.empty());

    // Nothing arrives after the registration is gone.
    registration.reset();
    await(firestore->set(doc("e"), {{"createdAt", at(50)}}));
    EXPECT_FALSE(waitUntil([&] { return events.changes.size() > 6; }, std::chrono::milliseconds(300)));
}

TEST_F(FirestoreTest, LiveListenersOnAnotherUsersDataFailOnce)
{
    QueryEvents events;
    auto query = firestore->listenQuery(QStringLiteral("users/bob/transcriptions"), QStringLiteral("createdAt"), true, events.listener(),
                                        events.errorHandler());
    int documentErrors = 0;
    QString documentErrorCode;
    auto document = firestore->listenDocument(
        QStringLiteral("users/bob/transcriptions/x"), [](const Document &) {},
        [&](const CloudError &error) {
            ++documentErrors;
            documentErrorCode = error.code();
        });
    ASSERT_TRUE(waitUntil([&] { return !events.errors.empty() && documentErrors > 0; }));
    EXPECT_EQ(events.errors[0].code(), QStringLiteral("permission-denied"));
    EXPECT_EQ(documentErrorCode, QStringLiteral("permission-denied"));
    EXPECT_FALSE(waitUntil([&] { return events.errors.size() > 1 || documentErrors > 1; }, std::chrono::milliseconds(500)));
    EXPECT_TRUE(events.changes.empty());
}

TEST_F(FirestoreTest, LiveDocumentFollowsCreationChangesAndDeletion)
{
    std::vector<Document> seen;
    auto registration = firestore->listenDocument(
        doc("t"), [&](const Document &document) { seen.push_back(document); }, [](const CloudError &) { ADD_FAILURE(); });
    const auto waitForSnapshots = [&](size_t count) { return waitUntil([&] { return seen.size() >= count; }); };

    ASSERT_TRUE(waitForSnapshots(1));
    EXPECT_FALSE(seen[0].exists);
    EXPECT_EQ(seen[0].id, QStringLiteral("t"));

    await(firestore->set(doc("t"), {{"title", "One"}, {"segments", FieldArray{FieldMap{{"startMs", 0}, {"endMs", 1500}, {"text", "hi"}}}}}));
    ASSERT_TRUE(waitForSnapshots(2));
    EXPECT_TRUE(seen[1].exists);
    EXPECT_EQ(seen[1].value("segments").toArray().at(0).value("endMs").toInteger(), 1500);

    await(firestore->update(doc("t"), {{"title", "Two"}}));
    ASSERT_TRUE(waitForSnapshots(3));
    EXPECT_EQ(seen[2].value("title").toString(), QStringLiteral("Two"));

    await(firestore->remove(doc("t")));
    ASSERT_TRUE(waitForSnapshots(4));
    EXPECT_FALSE(seen[3].exists);
}

// The connection drops under a live query while another device changes the data: the listener
// reconnects by itself, resumes, and reports exactly the changes it missed, each once.
TEST_F(FirestoreTest, LiveQueryResumesAfterTheConnectionDropsAndReportsEachChangeOnce)
{
    TcpGate gate(QUrl(QStringLiteral("http://") + emulators.firestoreHost).port());
    Firestore gated(settingsThrough(gate), *tokens);
    gated.setReconnectBackoff(std::chrono::milliseconds(50), std::chrono::milliseconds(400));

    await(firestore->set(doc("a"), {{"createdAt", at(100)}}));
    await(firestore->set(doc("b"), {{"createdAt", at(200)}}));
    QueryEvents events;
    auto registration = gated.listenQuery(kCollection, QStringLiteral("createdAt"), true, events.listener(), events.errorHandler());
    ASSERT_TRUE(waitUntil([&] { return !events.snapshots.empty() && events.order().size() == 2; }));
    const size_t before = events.changes.size();

    gate.setOpen(false);
    await(firestore->update(doc("a"), {{"title", "while away"}}));
    await(firestore->remove(doc("b")));
    await(firestore->set(doc("c"), {{"createdAt", at(300)}}));
    // Nothing arrives while the gate refuses the reconnections.
    EXPECT_FALSE(waitUntil([&] { return events.changes.size() > before; }, std::chrono::milliseconds(300)));
    gate.setOpen(true);

    ASSERT_TRUE(waitUntil([&] { return events.order() == QStringList{QStringLiteral("c"), QStringLiteral("a")}; }, std::chrono::seconds(30)))
        << events.describeAll().toStdString();
    ASSERT_TRUE(waitUntil([&] { return events.snapshots.back().documents[1].value("title").toString() == QLatin1String("while away"); }));
    QStringList missed;
    for (size_t i = before; i < events.changes.size(); ++i)
        missed << events.describe(i);
    missed.sort();
    EXPECT_EQ(missed, (QStringList{QStringLiteral("Added c -1>0"), QStringLiteral("Modified a 1>1"), QStringLiteral("Removed b 0>-1")}))
        << events.describeAll().toStdString();
    EXPECT_EQ(events.replayMismatch(), QString()) << events.describeAll().toStdString();
    EXPECT_TRUE(events.errors.empty());
}

// The service itself restarts under a live query and comes back with the same data: the
// listener reconnects by itself and carries on with later changes. The client reaches the
// emulator through a gate that drops every connection while the emulator restarts, until the
// new instance has taken its first write (a fresh emulator does not notify listeners that
// attached before that).
// A restarted emulator keeps no history and gives every imported document a new creation
// time, so a resumed listen may see the data vanish and come back; what holds is that every
// reported change agrees with the snapshots and the view ends equal to the service's.
TEST(FirestoreRestartTest, LiveQuerySurvivesARestartOfTheService)
{
    FirestoreEmulatorProcess emulator;
    emulator.start();
    TcpGate gate(emulator.port());
    StaticTokenSource tokens(emulatorIdToken(QStringLiteral("alice")));
    Firestore firestore(settingsThrough(gate), tokens);
    firestore.setReconnectBackoff(std::chrono::milliseconds(50), std::chrono::milliseconds(400));

    await(firestore.set(doc("a"), {{"createdAt", at(100)}}));
    QueryEvents events;
    auto registration = firestore.listenQuery(kCollection, QStringLiteral("createdAt"), true, events.listener(), events.errorHandler());
    ASSERT_TRUE(waitUntil([&] { return events.changes.size() == 1; }));
    await(firestore.set(doc("b"), {{"createdAt", at(200)}}));
    ASSERT_TRUE(waitUntil([&] { return events.changes.size() == 2; }));

    gate.setOpen(false);
    emulator.stopKeepingData();
    emulator.start(emulator.port());
    emulator.warmUp();
    gate.setOpen(true);

    // The restarted emulator has no history before its restart, so changes made before the
    // listener is back can be missed by a resumed listen (the real service keeps its history).
    // Write a marker until the listener reports it: from then on it is live again.
    bool live = false;
    for (int attempt = 0; attempt < 30 && !live; ++attempt) {
        await(firestore.set(doc("marker"), {{"createdAt", at(50)}, {"attempt", attempt}}), std::chrono::seconds(30));
        live = waitUntil([&] { return !events.snapshots.empty() && events.order().contains(QStringLiteral("marker")); },
                         std::chrono::seconds(1));
    }
    ASSERT_TRUE(live);

    await(firestore.update(doc("a"), {{"title", "after restart"}}), std::chrono::seconds(30));
    await(firestore.remove(doc("b")));
    await(firestore.set(doc("c"), {{"createdAt", at(300)}}));
    ASSERT_TRUE(waitUntil([&] {
        return !events.snapshots.empty() && events.order() == QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("marker")};
    }, std::chrono::seconds(30))) << events.describeAll().toStdString();
    ASSERT_TRUE(waitUntil([&] { return events.snapshots.back().documents[1].value("title").toString() == QLatin1String("after restart"); }));
    EXPECT_EQ(events.replayMismatch(), QString()) << events.describeAll().toStdString();
    EXPECT_TRUE(events.errors.empty());
}

// A client closed while its live query is still being torn down releases its connection
// cleanly: the call's end must not be left to tear down gRPC's thread pool from inside it.
// Alone in the process on purpose (no other client keeps that pool alive).
TEST(FirestoreClosingTest, ClosingAClientWithALiveQueryIsClean)
{
    const Emulators emulators = Emulators::running();
    StaticTokenSource tokens(emulatorIdToken(QStringLiteral("alice")));
    for (int round = 0; round < 20; ++round) {
        auto firestore = std::make_unique<Firestore>(emulators.settings(), tokens);
        QueryEvents events;
        auto registration = firestore->listenQuery(kCollection, QStringLiteral("createdAt"), true, events.listener(), events.errorHandler());
        ASSERT_TRUE(waitUntil([&] { return !events.snapshots.empty(); }));
        registration.reset();
        firestore.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the stream, and with it the connection
        EXPECT_TRUE(events.errors.empty());
    }
}
