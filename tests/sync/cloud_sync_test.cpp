// The sync of a library with the Firestore and Storage emulators: changes made elsewhere reach
// the store, local writes reach the cloud once and in order (lost answers, restarts, two
// computers, an hour offline), deletions elsewhere win over pending edits, and writes the cloud
// refuses leave the queue and the store shows the cloud's version again.
#include "cloud/model/recording_status_doc.h"
#include "cloud/model/retx_status.h"
#include "cloud/model/segments.h"
#include "cloud/cloud_error.h"
#include "store/apply_write.h"
#include "store/database.h"
#include "store/pending_writes_table.h"
#include "support/log_capture.h"

#include "sync_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <cstdio>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::cloud::model;
using namespace nolv::test;
using State = sync::CloudSync::State;

namespace {

const RecordingStamp kStamp = *RecordingStamp::parse(u"1700000000123");
const RecordingStamp kOtherStamp = *RecordingStamp::parse(u"1700000000456");

QStringList linesWith(const LogCapture &logs, const char *category, const QString &text)
{
    return logs.lines(category).filter(text);
}

} // namespace

TEST_F(SyncTest, ChangesMadeElsewhereReachTheStore)
{
    const QString before = createInCloud();
    auto laptop = computer();
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync() && laptop->library->summary(before); }));
    EXPECT_TRUE(storeEqualsCloud(*laptop->library, before));

    // Added, changed (title, and rows replaced by a re-transcription), removed.
    const QString added = createInCloud(QStringLiteral("fr"), 3);
    ASSERT_TRUE(waitUntil([&] { return laptop->library->summary(added).has_value(); }));
    const QList<TranscriptRow> speakers{{0, 900, QStringLiteral("Bonjour"), QStringLiteral("A")}, {900, 1500, QStringLiteral("Salut"), QStringLiteral("B")}};
    await(commit(*cloud, transcriptTitleWrite(kUid, before, QStringLiteral("Renamed elsewhere"))));
    await(commit(*cloud, reTxSucceededWrite(kUid, added, speakers)));
    ASSERT_TRUE(waitUntil([&] {
        return laptop->library->summary(before)->displayTitle == QLatin1String("Renamed elsewhere")
            && laptop->library->transcript(added)->rows == speakers;
    }));
    EXPECT_TRUE(storeEqualsCloud(*laptop->library, before));
    EXPECT_TRUE(storeEqualsCloud(*laptop->library, added));
    await(cloud->remove(pathOf(added)));
    ASSERT_TRUE(waitUntil([&] { return !laptop->library->transcript(added); }));

    // While this computer is off, one is deleted and one added elsewhere.
    laptop->close();
    await(cloud->remove(pathOf(before)));
    const QString whileAway = createInCloud();
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync() && laptop->library->summary(whileAway); }));
    EXPECT_FALSE(laptop->library->transcript(before));
    ASSERT_EQ(laptop->library->summaries().size(), 1);
    EXPECT_TRUE(storeEqualsCloud(*laptop->library, whileAway));
}

struct LostAnswerCase
{
    const char *name;
    bool withRecordingWrite; // the create shares its commit with the recording's status write

    friend void PrintTo(const LostAnswerCase &c, std::ostream *out) { *out << c.name; }
};

class LostAnswer : public SyncTest, public ::testing::WithParamInterface<LostAnswerCase>
{
};

TEST_P(LostAnswer, ALocalWriteLandsOnceWhenTheAnswerToItsCommitIsLost)
{
    auto laptop = computer();
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));
    LogCapture logs;

    const QString id = Firestore::newDocumentId();
    NewTranscript saved = session(QStringLiteral("de"), 3);
    saved.recordingStamp = kStamp;
    const DocumentWrite create = newTranscriptCreate(kUid, id, saved);
    QList<DocumentWrite> writes{create};
    if (GetParam().withRecordingWrite)
        writes.append(recordingUploadedWrite(kUid, kStamp));

    // The commit reaches the service; its answer does not come back, and then the connection breaks.
    laptop->gate.setAnswersDropped(true);
    laptop->library->write(writes);
    ASSERT_TRUE(waitUntil([&] { return cloudDocument(pathOf(id)).exists; }));
    const Document first = cloudDocument(pathOf(id));
    laptop->gate.setOpen(false);
    ASSERT_TRUE(waitUntil([&] { return laptop->library->nextPending() && laptop->library->nextPending()->attempts > 0; }));
    EXPECT_EQ(laptop->sync->state(), State::Offline);
    EXPECT_TRUE(laptop->sync->lastError().startsWith(QLatin1String("unavailable: "))) << laptop->sync->lastError().toStdString();
    laptop->gate.setAnswersDropped(false);
    laptop->gate.setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));

    // Created once, as the model's encoder writes it, with the service's time; the retry
    // changed nothing.
    const Document landed = cloudDocument(pathOf(id));
    EXPECT_EQ(landed.updateTime, first.updateTime);
    const std::optional<Timestamp> createdAt = landed.value(QStringLiteral("createdAt")).toTimestamp();
    ASSERT_TRUE(createdAt);
    EXPECT_EQ(landed.fields, store::resolveServerTimes(FieldValue(create.fields), createdAt).toMap());
    EXPECT_EQ(await(cloud->query(transcriptionsPath(kUid), QStringLiteral("languageCode"), QStringLiteral("de"))).size(), 1u);
    if (GetParam().withRecordingWrite) {
        EXPECT_EQ(cloudDocument(recordingStatusDocPath(kUid, kStamp)).fields, laptop->library->recordingStatus(kStamp.toString()));
    }
    EXPECT_TRUE(waitUntil([&] { return storeEqualsCloud(*laptop->library, id); }));
    // Done, not refused; one line for the failures and one for their end, however many retries
    // there were.
    EXPECT_TRUE(linesWith(logs, "nolv.sync", QStringLiteral("refused")).isEmpty());
    EXPECT_EQ(linesWith(logs, "nolv.sync", QStringLiteral("[sync] could not push pending writes (unavailable")).size(), 1);
    EXPECT_EQ(linesWith(logs, "nolv.sync", QStringLiteral("[sync] pending writes go through again")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Creates, LostAnswer,
                         ::testing::Values(LostAnswerCase{"CreateAlone", false}, LostAnswerCase{"CreateWithTheRecordingStatus", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SyncTest, WritesLeftPendingAtStopArePushedAfterARestart)
{
    const QString existing = createInCloud();
    auto laptop = computer();
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync() && laptop->library->summary(existing); }));

    // Closed while a create is on its way: it reached the service, its answer never arrives.
    const QString id = Firestore::newDocumentId();
    laptop->gate.setAnswersDropped(true);
    laptop->library->write({newTranscriptCreate(kUid, id, session(QStringLiteral("it"), 2))});
    ASSERT_TRUE(waitUntil([&] { return cloudDocument(pathOf(id)).exists; }));
    laptop->close();
    laptop->gate.setOpen(false); // the call still out ends now, with nobody left to hear it
    waitUntil([] { return false; }, std::chrono::milliseconds(200));

    // A run without the sync (no network) renames both.
    laptop->open();
    laptop->library->write({transcriptTitleWrite(kUid, existing, QStringLiteral("Renamed offline"))});
    laptop->library->write({transcriptTitleWrite(kUid, id, QStringLiteral("Saved, then renamed"))});
    laptop->close();

    laptop->gate.setAnswersDropped(false);
    laptop->gate.setOpen(true);
    laptop->openAndStart();
    EXPECT_EQ(laptop->sync->pendingCount(), 3);
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));
    EXPECT_EQ(cloudDocument(pathOf(existing)).value(QStringLiteral("title")), FieldValue("Renamed offline"));
    EXPECT_EQ(cloudDocument(pathOf(id)).value(QStringLiteral("title")), FieldValue("Saved, then renamed"));
    EXPECT_EQ(await(cloud->query(transcriptionsPath(kUid), QStringLiteral("languageCode"), QStringLiteral("it"))).size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return storeEqualsCloud(*laptop->library, existing) && storeEqualsCloud(*laptop->library, id); }));
}

TEST_F(SyncTest, AListenerTheServiceRefusesIsFollowedAgainAfterAPause)
{
    const QString id = createInCloud();
    // A token the rules refuse for alice's library, until she has signed in again.
    StaticTokenSource token(emulatorIdToken(QStringLiteral("mallory")));
    Computer laptop(emulators, token, *storage);
    LogCapture logs;
    laptop.openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop.sync->state() == State::Retrying; }));
    EXPECT_TRUE(laptop.sync->lastError().startsWith(QLatin1String("permission-denied: "))) << laptop.sync->lastError().toStdString();
    EXPECT_TRUE(laptop.library->summaries().isEmpty());
    waitUntil([] { return false; }, std::chrono::milliseconds(600)); // a few pauses

    token.setToken(emulatorIdToken(kUid));
    ASSERT_TRUE(waitUntil([&] { return laptop.inSync() && laptop.library->summary(id); }));
    EXPECT_EQ(linesWith(logs, "nolv.sync", QStringLiteral("[sync] following the transcriptions failed (permission-denied")).size(), 1);
    EXPECT_EQ(linesWith(logs, "nolv.sync", QStringLiteral("[sync] following the transcriptions again")).size(), 1);
}

TEST_F(SyncTest, TwoComputersRenamingOneTranscriptEndAsTheCloudWithItsLastWritePerField)
{
    const QString id = createInCloud();
    auto laptop = computer();
    auto desktop = computer();
    laptop->openAndStart();
    desktop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync() && desktop->inSync() && laptop->library->summary(id) && desktop->library->summary(id); }));

    // Both rename it without the network; the desktop also queues a re-transcription.
    laptop->sync->stop();
    desktop->sync->stop();
    laptop->library->write({transcriptTitleWrite(kUid, id, QStringLiteral("From the laptop"))});
    desktop->library->write({transcriptTitleWrite(kUid, id, QStringLiteral("From the desktop"))});
    desktop->library->write({reTxQueuedWrite(kUid, id)});

    // The desktop comes back first, the laptop later: the laptop's title is the later write.
    desktop->sync->start();
    ASSERT_TRUE(waitUntil([&] { return desktop->inSync(); }));
    laptop->sync->start();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));

    const Document remote = cloudDocument(pathOf(id));
    EXPECT_EQ(remote.value(QStringLiteral("title")), FieldValue("From the laptop"));
    EXPECT_EQ(remote.value(QStringLiteral("reTx")).value(QStringLiteral("status")), FieldValue("queued"));
    EXPECT_TRUE(waitUntil([&] { return storeEqualsCloud(*laptop->library, id) && storeEqualsCloud(*desktop->library, id); }));
}

// A line corrected by hand while the computer is offline reaches the cloud document as an
// update of its "segments" after a restart, once, also when an answer is lost; the mark stays
// when the service sends the list back; a late retry of the update never brings back a
// transcript deleted meanwhile.
TEST_F(SyncTest, ACorrectedLineReachesTheCloudOnceAndAcrossARestart)
{
    const QString id = createInCloud(QStringLiteral("en"), 3);
    auto laptop = computer();
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync() && laptop->library->summary(id); }));
    QList<TranscriptRow> corrected = session(QStringLiteral("en"), 3).rows;
    corrected[1].text = QStringLiteral("the corrected line");

    // Corrected offline; nolv ends and starts again before the network is back.
    laptop->gate.setOpen(false);
    ASSERT_TRUE(laptop->library->editRow(id, 1, QStringLiteral("  the corrected line ")));
    const QList<DocumentWrite> queued = laptop->library->nextPending()->writes;
    laptop->close();
    laptop->openAndStart();
    EXPECT_EQ(laptop->library->transcript(id)->rows, corrected);
    laptop->gate.setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));
    Document remote = cloudDocument(pathOf(id));
    EXPECT_EQ(remote.value(QStringLiteral("segments")), writeSegments(corrected));
    EXPECT_EQ(remote.value(QStringLiteral("title")), FieldValue("New Transcription"));
    EXPECT_EQ(remote.fields.size(), 5u); // title, createdAt, languageCode, sourceId, segments: nothing of ours
    EXPECT_TRUE(waitUntil([&] { return storeEqualsCloud(*laptop->library, id); }));
    EXPECT_TRUE(laptop->library->hasEditedRows(id));

    // A second correction reaches the service, its answer is lost and nolv ends: the next start
    // sends it again, and the list is the corrected one, once.
    laptop->gate.setAnswersDropped(true);
    ASSERT_TRUE(laptop->library->editRow(id, 2, QStringLiteral("and the last one")));
    corrected[2].text = QStringLiteral("and the last one");
    ASSERT_TRUE(waitUntil([&] { return readSegments(cloudDocument(pathOf(id)).value(QStringLiteral("segments"))) == corrected; }));
    laptop->close();
    laptop->gate.setOpen(false);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    laptop->gate.setAnswersDropped(false);
    laptop->gate.setOpen(true);
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));
    remote = cloudDocument(pathOf(id));
    EXPECT_EQ(remote.value(QStringLiteral("segments")), writeSegments(corrected));
    EXPECT_EQ(remote.fields.size(), 5u);
    EXPECT_TRUE(waitUntil([&] { return storeEqualsCloud(*laptop->library, id); }));
    EXPECT_TRUE(laptop->library->hasEditedRows(id));

    // Deleted (elsewhere); the first update sent late finds no document and makes none.
    await(cloud->remove(pathOf(id)));
    ASSERT_EQ(queued.size(), 1);
    EXPECT_THROW(await(commit(*cloud, queued[0])), CloudError);
    EXPECT_FALSE(cloudDocument(pathOf(id)).exists);
    EXPECT_TRUE(waitUntil([&] { return !laptop->library->transcript(id); }));
}

struct AwayCase
{
    const char *name;
    bool stopped; // the sync was stopped (else: the network was down)

    friend void PrintTo(const AwayCase &c, std::ostream *out) { *out << c.name; }
};

class DeletedElsewhere : public SyncTest, public ::testing::WithParamInterface<AwayCase>
{
};

TEST_P(DeletedElsewhere, TheDeletionWinsOverAPendingRename)
{
    const QString id = createInCloud();
    const QString other = createInCloud();
    auto laptop = computer();
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync() && laptop->library->summary(id); }));
    LogCapture logs;

    if (GetParam().stopped)
        laptop->sync->stop();
    else
        laptop->gate.setOpen(false);
    laptop->library->write({transcriptTitleWrite(kUid, id, QStringLiteral("Renamed here"))});
    await(cloud->remove(pathOf(id)));
    if (GetParam().stopped)
        laptop->sync->start();
    else
        laptop->gate.setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync() && !laptop->library->transcript(id); }));

    // A later write goes through; the renamed transcript was not made again.
    laptop->library->write({transcriptTitleWrite(kUid, other, QStringLiteral("Still here"))});
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));
    EXPECT_EQ(cloudDocument(pathOf(other)).value(QStringLiteral("title")), FieldValue("Still here"));
    EXPECT_FALSE(cloudDocument(pathOf(id)).exists);
    EXPECT_FALSE(laptop->library->transcript(id));
    // Whoever noticed first (the listener, or the service refusing the update) said so.
    const QStringList dropped = linesWith(logs, "nolv.store", pathOf(id)) + linesWith(logs, "nolv.sync", pathOf(id));
    EXPECT_FALSE(dropped.filter(QStringLiteral("dropped")).isEmpty()) << dropped.join(u'\n').toStdString();
    EXPECT_LE(linesWith(logs, "nolv.sync", QStringLiteral("refused")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Away, DeletedElsewhere, ::testing::Values(AwayCase{"WhileStopped", true}, AwayCase{"WhileOffline", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A write the cloud refuses: queued between two renames while offline, so that it first goes
// out in one commit with them.
struct RefusalCase
{
    const char *name;
    // Queues the write to refuse; `existing` is a transcript both sides have.
    std::function<void(store::Library &library, const QString &existing)> queue;
    // Whether the refused writes are gone and the library shows the cloud's version.
    std::function<bool(SyncTest &test, const store::Library &library, const QString &existing)> settled;
    const char *category; // the one line that names the dropped write
    const char *line;
    int refusals; // writeRefused() signals

    friend void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }
};

class Refusal : public SyncTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(Refusal, ARefusedWriteLeavesTheQueueAndTheStoreShowsTheCloudsVersion)
{
    const QString before = createInCloud();
    const QString existing = createInCloud();
    const QString after = createInCloud();
    auto laptop = computer();
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync() && laptop->library->summaries().size() == 3; }));

    laptop->gate.setOpen(false);
    laptop->library->write({transcriptTitleWrite(kUid, before, QStringLiteral("Before"))});
    GetParam().queue(*laptop->library, existing);
    laptop->library->write({transcriptTitleWrite(kUid, after, QStringLiteral("After"))});
    EXPECT_FALSE(GetParam().settled(*this, *laptop->library, existing));
    QSignalSpy refused(laptop->sync.get(), &sync::CloudSync::writeRefused);
    LogCapture logs;
    laptop->gate.setOpen(true);
    laptop->sync->retryNow();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));

    EXPECT_EQ(cloudDocument(pathOf(before)).value(QStringLiteral("title")), FieldValue("Before"));
    EXPECT_EQ(cloudDocument(pathOf(after)).value(QStringLiteral("title")), FieldValue("After"));
    EXPECT_TRUE(waitUntil([&] { return GetParam().settled(*this, *laptop->library, existing); }));
    EXPECT_EQ(refused.size(), GetParam().refusals);
    EXPECT_EQ(linesWith(logs, GetParam().category, QLatin1String(GetParam().line)).size(), 1) << logs.lines(nullptr).join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Writes, Refusal,
    ::testing::Values(
        // An update of a recording status document the cloud no longer has (nothing follows
        // those: only the refusal tells), committed with a write that is fine. The update
        // leaves the queue as if the deletion had come from the listener; the other write lands.
        RefusalCase{"UpdateOfADocumentTheCloudNoLongerHas",
                    [](store::Library &library, const QString &) {
                        Document status;
                        status.path = recordingStatusDocPath(SyncTest::kUid, kStamp);
                        status.exists = true;
                        status.fields = {{QStringLiteral("status"), QStringLiteral("uploading")}};
                        library.applyRemote({status});
                        library.write({DocumentWrite{DocumentWrite::Kind::Update, status.path, {{QStringLiteral("status"), QStringLiteral("uploaded")}}},
                                       recordingEnqueuedWrite(SyncTest::kUid, kOtherStamp, QStringLiteral("en"), QString())});
                    },
                    [](SyncTest &test, const store::Library &library, const QString &) {
                        return !library.recordingStatus(kStamp.toString())
                            && test.cloudDocument(recordingStatusDocPath(SyncTest::kUid, kOtherStamp)).value(QStringLiteral("status")) == FieldValue("queued");
                    },
                    "nolv.store", "[store] pending update of users/alice/recordings/1700000000123 dropped", 0},
        // A rename committed with a write under another user's path, which the rules refuse (a
        // queue entry no local write makes, written into the file beside the library).
        RefusalCase{"WriteTheRulesRefuse",
                    [](store::Library &library, const QString &existing) {
                        library.write({transcriptTitleWrite(SyncTest::kUid, existing, QStringLiteral("Not to be"))});
                        const store::PendingWrite entry = library.pendingWrites().last();
                        auto db = store::Database::open(library.filePath());
                        QList<DocumentWrite> writes = entry.writes;
                        writes.append(DocumentWrite{DocumentWrite::Kind::Set, QStringLiteral("users/bob/transcriptions/x"), {{QStringLiteral("title"), QStringLiteral("x")}}});
                        store::PendingWritesTable(*db).replaceWrites(entry.seq, writes);
                    },
                    [](SyncTest &test, const store::Library &library, const QString &existing) {
                        return library.summary(existing)->displayTitle == QLatin1String("New Transcription") && test.storeEqualsCloud(library, existing);
                    },
                    "nolv.sync", "[sync] the cloud refused a pending write for good (permission-denied: ", 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SyncTest, AThousandRenamesMadeOfflineReachTheCloudOnceInOrder)
{
    constexpr int kTranscripts = 100;
    constexpr int kRenames = 1000;
    QStringList ids;
    WriteBatch batch = cloud->batch();
    for (int i = 0; i < kTranscripts; ++i) {
        ids.append(Firestore::newDocumentId());
        addTo(batch, newTranscriptCreate(kUid, ids.last(), session(QStringLiteral("en"), 1)));
    }
    await(batch.commit());
    auto laptop = computer();
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync() && laptop->library->summaries().size() == kTranscripts; }, std::chrono::seconds(30)));

    // Offline: each transcript renamed several times, the last hundred renames all of one.
    laptop->gate.setOpen(false);
    QHash<QString, QString> lastTitle;
    for (int i = 0; i < kRenames; ++i) {
        const QString &id = i < kRenames - 100 ? ids[i % kTranscripts] : ids[0];
        const QString title = QStringLiteral("Rename %1").arg(i);
        laptop->library->write({transcriptTitleWrite(kUid, id, title)});
        lastTitle[id] = title;
    }
    EXPECT_EQ(laptop->library->pendingCount(), kRenames);
    // A commit made without the network waits for it (the client's own rule, within its deadline).
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(laptop->library->pendingCount(), kRenames);
    EXPECT_EQ(laptop->sync->state(), State::Syncing);

    // The network returns.
    QElapsedTimer clock;
    clock.start();
    laptop->gate.setOpen(true);
    laptop->sync->retryNow();
    ASSERT_TRUE(waitUntil([&] { return laptop->library->pendingCount() == 0; }, std::chrono::seconds(120)));
    const qint64 pushMs = clock.elapsed();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));
    std::printf("[figure] %d renames made offline pushed in %lld ms once the network returned\n", kRenames, qlonglong(pushMs));
    RecordProperty("push_ms", int(pushMs));

    for (const QString &id : std::as_const(ids)) {
        EXPECT_EQ(cloudDocument(pathOf(id)).value(QStringLiteral("title")), FieldValue(lastTitle[id])) << id.toStdString();
        EXPECT_EQ(laptop->library->summary(id)->displayTitle, lastTitle[id]);
    }
}

TEST_F(SyncTest, AQueuedStorageDeleteRemovesTheObjectAndAMissingOneCountsAsDone)
{
    const QString id = createInCloud();
    const QString object = sourceRecordingPath(kUid, kStamp);
    const QString missing = convertedRecordingPath(kUid, kStamp);
    await(storage->putData(object, QByteArray(4096, 'x'), QStringLiteral("audio/wav")));
    auto laptop = computer();
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync() && laptop->library->summary(id); }));
    LogCapture logs;

    laptop->library->write({DocumentWrite{DocumentWrite::Kind::Delete, pathOf(id), {}}}, {object, missing});
    EXPECT_EQ(laptop->sync->pendingCount(), 3);
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));
    EXPECT_FALSE(cloudDocument(pathOf(id)).exists);
    try {
        await(storage->metadata(object));
        ADD_FAILURE() << "the recording is still there";
    } catch (const CloudError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("object-not-found"));
    }
    EXPECT_TRUE(logs.lines("nolv.sync").filter(QStringLiteral("could not")).isEmpty());
    EXPECT_TRUE(logs.lines("nolv.sync").filter(QStringLiteral("refused")).isEmpty());
}
