// The library's behaviour as its users see it: local writes with their notifications and
// queue entries, the remote side with the pending-write overlay and deletions from elsewhere,
// the queue's order across restarts, and live-session drafts.
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/recording_status_doc.h"
#include "cloud/model/retx_status.h"
#include "cloud/model/segments.h"
#include "support/log_capture.h"

#include "store_fixture.h"

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::cloud::model;
using namespace nolv::store;
using namespace nolv::test;

namespace {

// Every path built by the helpers below sits under this uid, so their documents belong to the
// library the fixture opens by default. The "another user's document" case shows that a different
// uid is refused.
const QString kAlice = QStringLiteral("alice");

// Builds rows i*1000 to i*1000+900 with the text "<word> i" and no speaker. For example,
// someRows(3) gives 0–900 "row 0", 1000–1900 "row 1" and 2000–2900 "row 2". Equal arguments give
// equal lists, so tests compare against a fresh call.
QList<TranscriptRow> someRows(int count, const QString &word = QStringLiteral("row"))
{
    QList<TranscriptRow> rows;
    for (int i = 0; i < count; ++i)
        rows.append({i * 1000, i * 1000 + 900, QStringLiteral("%1 %2").arg(word).arg(i), std::nullopt});
    return rows;
}

// Builds a new-transcript value with language "en", source "app:7", the given rows and an optional
// recording stamp. Tests use it both for creates and for drafts.
NewTranscript session(const QList<TranscriptRow> &rows, std::optional<RecordingStamp> stamp = std::nullopt)
{
    return NewTranscript{QStringLiteral("en"), QStringLiteral("app:7"), rows, stamp, std::nullopt};
}

// A transcript as the service sends it: its fields, "createdAt" set.
Document remoteTranscript(const QString &id, const QString &title, qint64 createdSeconds, const QList<TranscriptRow> &rows)
{
    // Sets the path under kAlice and marks the document as existing. createdAt has zero
    // nanoseconds, and segments use writeSegments, the form the model writes.
    Document doc;
    doc.id = id;
    doc.path = transcriptDocPath(kAlice, id);
    doc.exists = true;
    doc.fields = {
        {QStringLiteral("title"), title},
        {QStringLiteral("createdAt"), Timestamp{createdSeconds, 0}},
        {QStringLiteral("languageCode"), QStringLiteral("en")},
        {QStringLiteral("sourceId"), nullptr},
        {QStringLiteral("segments"), writeSegments(rows)},
    };
    return doc;
}

// Builds a document with only an id and a path, and no fields. The existence flag is left at its
// default. applyRemote takes this as a deletion made elsewhere.
Document removal(const QString &id)
{
    // The document is not marked as existing, which is the only difference from remoteTranscript
    // that matters to applyRemote.
    Document doc;
    doc.id = id;
    doc.path = transcriptDocPath(kAlice, id);
    return doc;
}

// Keeps the list's order, so a comparison of the result checks the sort order as well as the
// contents.
QStringList idsOf(const QList<TranscriptSummary> &list)
{
    QStringList ids;
    for (const TranscriptSummary &summary : list)
        ids.append(summary.id);
    return ids;
}

} // namespace

using LibraryWrites = LibraryTest;

// In cloud mode each write call is applied to the local store at once, gives one change
// notification and adds pending entries. Storage paths become entries of their own after the
// document writes.
TEST_F(LibraryWrites, CloudModeAppliesAtOnceQueuesAndNotifiesAfterCommit)
{
    auto library = open(Library::Mode::Cloud);
    ChangeLog log(*library);

    const DocumentWrite create = newTranscriptCreate(kAlice, QStringLiteral("t1"), session(someRows(3)));
    library->write({create});
    EXPECT_EQ(log.takeOne().added, QStringList{QStringLiteral("t1")});
    // One write call gives one pending-queue signal.
    EXPECT_EQ(log.pendingSignals, 1);

    // The service has not set "createdAt" yet: null locally, listed at the time first seen.
    const auto summary = library->summary(QStringLiteral("t1"));
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->createdAt());
    // While createdAt is null, the summary uses the fixture clock at the moment of the write, in
    // local time, as its first-seen time and its shown date.
    EXPECT_EQ(summary->firstSeenAt(), now.toLocalTime());
    EXPECT_EQ(summary->shownDate(), now.toLocalTime());
    // An empty title is shown as "New Transcription".
    EXPECT_EQ(summary->displayTitle, QStringLiteral("New Transcription"));
    EXPECT_TRUE(library->fields(QStringLiteral("t1"))->at(QStringLiteral("createdAt")).isNull());
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows, someRows(3));
    // The queue keeps the write as given, sentinel included, for the cloud to fill in.
    const auto pending = library->nextPending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->writes, QList<DocumentWrite>{create});
    // Locally createdAt reads as null, but the queued copy still carries the sentinel, so the
    // service sets its own time.
    EXPECT_TRUE(pending->writes[0].fields.at(QStringLiteral("createdAt")).isServerTimestamp());

    // The display title is trimmed: "  Standup  " shows as "Standup".
    library->write({transcriptTitleWrite(kAlice, QStringLiteral("t1"), QStringLiteral("  Standup  "))});
    EXPECT_EQ(log.takeOne().changed, QStringList{QStringLiteral("t1")});
    EXPECT_EQ(library->summary(QStringLiteral("t1"))->displayTitle, QStringLiteral("Standup"));

    // A delete, with the recording's objects queued after the documents.
    library->write({{DocumentWrite::Kind::Delete, docPath(QStringLiteral("t1")), {}}},
                   {QStringLiteral("users/alice/recordings_src/rec_1700000000000.wav")});
    // The delete call gives two entries: the document delete and then the storage delete.
    EXPECT_EQ(log.takeOne().removed, QStringList{QStringLiteral("t1")});
    EXPECT_FALSE(library->transcript(QStringLiteral("t1")));
    const QList<PendingWrite> queue = library->pendingWrites();
    // There are four entries in all: the create, the rename, the document delete and the storage
    // delete of the wav path.
    ASSERT_EQ(queue.size(), 4);
    EXPECT_EQ(queue[2].writes.value(0).kind, DocumentWrite::Kind::Delete);
    EXPECT_EQ(queue[3].kind, PendingWrite::Kind::StorageDelete);
    EXPECT_EQ(queue[3].storagePath, QStringLiteral("users/alice/recordings_src/rec_1700000000000.wav"));
}

// Local mode has no queue. Server times come from the fixture clock, and storage paths are not
// queued either.
TEST_F(LibraryWrites, LocalModeFillsServerTimesFromItsClockAndQueuesNothing)
{
    auto library = open(Library::Mode::Local);
    ChangeLog log(*library);
    library->write({newTranscriptCreate(kAlice, QStringLiteral("t1"), session(someRows(1)))}, {QStringLiteral("users/alice/x.wav")});
    EXPECT_EQ(log.takeOne().added, QStringList{QStringLiteral("t1")});
    EXPECT_EQ(log.pendingSignals, 0);
    EXPECT_EQ(library->pendingCount(), 0);
    EXPECT_EQ(library->summary(QStringLiteral("t1"))->createdAt(), now.toLocalTime());

    // The clock moves 60 seconds, so the reTx updatedAt checked below must be the time of this
    // write, not of the create.
    now = now.addSecs(60);
    library->write({reTxQueuedWrite(kAlice, QStringLiteral("t1"))});
    const FieldValue reTx = library->fields(QStringLiteral("t1"))->at(QStringLiteral("reTx"));
    EXPECT_EQ(reTx.value(QStringLiteral("updatedAt")), FieldValue(Timestamp::fromDateTime(now)));
    EXPECT_EQ(reTx.value(QStringLiteral("status")), FieldValue("queued"));
}

// Every case must fail with its code and leave the queue, the title and the notifications as they
// were before.
TEST_F(LibraryWrites, AWriteTheDocumentStoreWouldRefuseChangesNothing)
{
    auto library = open();
    library->write({newTranscriptCreate(kAlice, QStringLiteral("t1"), session(someRows(1)))});
    ChangeLog log(*library);
    const int queued = library->pendingCount();

    // Each case holds a label, the writes committed in one call and the error code expected.
    const struct
    {
        const char *what;
        QList<DocumentWrite> writes;
        const char *code;
    } cases[] = {
        {"rename of a missing transcript", {transcriptTitleWrite(kAlice, QStringLiteral("gone"), QStringLiteral("x"))}, "not-found"},
        {"a re-transcription status write on a missing transcript", {reTxRunningWrite(kAlice, QStringLiteral("gone"))}, "not-found"},
        {"create of an existing transcript", {newTranscriptCreate(kAlice, QStringLiteral("t1"), session(someRows(2)))}, "already-exists"},
        {"an add (the store needs chosen ids)", {newTranscriptWrite(kAlice, session(someRows(1)))}, "invalid-argument"},
        {"another user's document", {transcriptTitleWrite(QStringLiteral("bob"), QStringLiteral("t1"), QStringLiteral("x"))}, "invalid-argument"},
        {"a collection the library does not keep", {{DocumentWrite::Kind::Merge, QStringLiteral("users/alice"), {}}}, "invalid-argument"},
        {"a server time inside an array",
         {{DocumentWrite::Kind::Merge, docPath(QStringLiteral("t1")), {{QStringLiteral("a"), FieldArray{FieldValue::serverTimestamp()}}}}},
         "invalid-argument"},
        // Writes committed together fail together: the rename before the failing write is undone.
        {"a good write before a failing one",
         {transcriptTitleWrite(kAlice, QStringLiteral("t1"), QStringLiteral("Renamed")), transcriptTitleWrite(kAlice, QStringLiteral("gone"), QStringLiteral("x"))},
         "not-found"},
    };
    for (const auto &c : cases) {
        // failureCode gives the code of the error the call fails with, which is compared to the
        // expected code. The queue count must not grow, even for the last case, whose first write
        // is valid.
        EXPECT_EQ(failureCode([&] { library->write(c.writes); }), QString::fromLatin1(c.code)) << c.what;
        EXPECT_EQ(library->pendingCount(), queued) << c.what;
    }
    // The title is still the default, which shows that the last case's rename to "Renamed" was
    // undone along with the failing write.
    EXPECT_EQ(library->summary(QStringLiteral("t1"))->displayTitle, QStringLiteral("New Transcription"));
    // The ChangeLog was made after the first write, so any emission here would come from a refused
    // write.
    EXPECT_TRUE(log.emitted.isEmpty());
    EXPECT_EQ(log.pendingSignals, 0);
}

// Summaries run newest first. Remote ones sort by createdAt, the local one by first-seen time, and
// equal times fall back to the id in ascending order.
TEST_F(LibraryWrites, SummariesComeInListOrder)
{
    auto library = open();
    // Remote ones with "createdAt"; a local one not acknowledged yet sorts by its first-seen time.
    library->applyRemote({remoteTranscript(QStringLiteral("b"), QStringLiteral(" Tie "), 1'700'000'100, {}),
                          remoteTranscript(QStringLiteral("a"), QStringLiteral("   "), 1'700'000'100, {}),
                          remoteTranscript(QStringLiteral("old"), QStringLiteral("Old"), 1'600'000'000, {})});
    // The clock is set to 1'700'000'050, between "old" at 1'600'000'000 and the two at
    // 1'700'000'100, so "local" lands third.
    now = QDateTime::fromSecsSinceEpoch(1'700'000'050, QTimeZone::utc());
    library->write({newTranscriptCreate(kAlice, QStringLiteral("local"), session(someRows(1)))});

    const QList<TranscriptSummary> list = library->summaries();
    // "a" and "b" tie on time, so "a" comes before "b" by id.
    EXPECT_EQ(idsOf(list), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("local"), QStringLiteral("old")}));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), listsBefore));
    // A whitespace-only title such as "   " also falls back to "New Transcription".
    EXPECT_EQ(list[0].displayTitle, QStringLiteral("New Transcription"));
    EXPECT_EQ(list[1].displayTitle, QStringLiteral("Tie"));
    EXPECT_EQ(list[1].createdAt(), QDateTime::fromSecsSinceEpoch(1'700'000'100));
    EXPECT_EQ(list[1].shownDate(), QDateTime::fromSecsSinceEpoch(1'700'000'100));
    // The sort key is in microseconds: 1'700'000'050 s × 1'000'000 = 1'700'000'050'000'000.
    EXPECT_EQ(list[2].sortUs, 1'700'000'050'000'000);
}

// The create and then the delete leave no document. The merge that follows re-creates it holding
// only a reTx field.
TEST_F(LibraryWrites, ADocumentWithoutCreatedAtIsKeptButNotListedAsInTheCloud)
{
    auto library = open(Library::Mode::Local);
    library->write({newTranscriptCreate(kAlice, QStringLiteral("t1"), session(someRows(1)))});
    library->write({{DocumentWrite::Kind::Delete, docPath(QStringLiteral("t1")), {}}});
    ChangeLog log(*library);
    // A plain merge (another client's, an older nolv's) re-creates the document with that field
    // alone; the cloud's list, ordered by "createdAt", never shows it.
    library->write({{DocumentWrite::Kind::Merge, docPath(QStringLiteral("t1")), {{QStringLiteral("reTx"), FieldMap{{QStringLiteral("status"), QStringLiteral("failed")}}}}}});
    // The fields are stored, but without createdAt there is no summary and no list entry, so
    // nothing is announced.
    EXPECT_TRUE(library->fields(QStringLiteral("t1")));
    EXPECT_FALSE(library->summary(QStringLiteral("t1")));
    EXPECT_TRUE(library->summaries().isEmpty());
    EXPECT_TRUE(log.emitted.isEmpty());
    // removeSavedNotIn with an empty set removes nothing: a document without createdAt is not
    // counted as a saved transcript.
    EXPECT_TRUE(library->removeSavedNotIn({}).isEmpty());
}

using LibraryRemote = LibraryTest;

// applyRemote compares each incoming document with the stored one and reports only real
// differences.
TEST_F(LibraryRemote, SnapshotsNotifyWhatChangedOnly)
{
    auto library = open();
    ChangeLog log(*library);
    const Document one = remoteTranscript(QStringLiteral("t1"), QStringLiteral("One"), 1'700'000'000, someRows(3));
    const Document two = remoteTranscript(QStringLiteral("t2"), QStringLiteral("Two"), 1'700'000'001, someRows(2));
    library->applyRemote({one, two});
    // Ids are reported in the order of the snapshot.
    EXPECT_EQ(log.takeOne().added, (QStringList{QStringLiteral("t1"), QStringLiteral("t2")}));

    library->applyRemote({one, two}); // the same again (a reconnect): nothing to tell
    EXPECT_TRUE(log.emitted.isEmpty());

    Document renamed = two;
    renamed.fields[QStringLiteral("title")] = QStringLiteral("Second");
    Document retranscribed = one;
    retranscribed.fields[QStringLiteral("segments")] = writeSegments(someRows(4, QStringLiteral("new")));
    // The removal of an id the library never had is ignored. The changed ids follow the input
    // order, t2 then t1.
    library->applyRemote({renamed, retranscribed, removal(QStringLiteral("unknown"))});
    const TranscriptChanges changes = log.takeOne();
    EXPECT_EQ(changes.changed, (QStringList{QStringLiteral("t2"), QStringLiteral("t1")}));
    EXPECT_TRUE(changes.added.isEmpty() && changes.removed.isEmpty());
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows, someRows(4, QStringLiteral("new")));
    // fieldsWithSegments returns the stored fields together with segments, and they equal what the
    // service sent.
    EXPECT_EQ(library->fieldsWithSegments(QStringLiteral("t2")), renamed.fields);

    library->applyRemote({removal(QStringLiteral("t1"))});
    EXPECT_EQ(log.takeOne().removed, QStringList{QStringLiteral("t1")});
    EXPECT_EQ(idsOf(library->summaries()), QStringList{QStringLiteral("t2")});
}

// Documents brought over from elsewhere (an import) and the note of what was brought over are
// written in one call, so one transaction.
TEST_F(LibraryRemote, MetaValuesLandInTheSameTransactionAsTheDocuments)
{
    auto library = open(Library::Mode::Local);
    ChangeLog log(*library);
    // The meta entries are written in the same applyRemote call, and so in the same transaction as
    // the document.
    library->applyRemote({remoteTranscript(QStringLiteral("t1"), QStringLiteral("One"), 1'700'000'000, someRows(2))},
                         {{QStringLiteral("import/t1"), QByteArray("t1")}, {QStringLiteral("import/done"), QByteArray()}});
    EXPECT_EQ(log.takeOne().added, QStringList{QStringLiteral("t1")});
    EXPECT_EQ(library->metaValue(QStringLiteral("import/t1")), QByteArray("t1"));
    // A key stored with an empty value reads back as empty.
    EXPECT_EQ(library->metaValue(QStringLiteral("import/done")), QByteArray(""));
}

// The service's snapshot is overlaid with the pending writes, so local edits stay visible until
// they are acknowledged.
TEST_F(LibraryRemote, PendingWritesStayShownUntilTheServiceHasThem)
{
    auto library = open();
    library->applyRemote({remoteTranscript(QStringLiteral("t1"), QStringLiteral("Cloud title"), 1'700'000'000, someRows(2))});
    library->write({transcriptTitleWrite(kAlice, QStringLiteral("t1"), QStringLiteral("Local title"))});
    library->write({reTxSucceededWrite(kAlice, QStringLiteral("t1"), someRows(5, QStringLiteral("speaker")))});
    ChangeLog log(*library);

    // The service sends the document as it was before our writes (another field changed).
    Document before = remoteTranscript(QStringLiteral("t1"), QStringLiteral("Cloud title"), 1'700'000'000, someRows(2));
    before.fields[QStringLiteral("languageCode")] = QStringLiteral("fr");
    // This snapshot has the old title and rows but a new languageCode.
    library->applyRemote({before});
    const auto shown = library->transcript(QStringLiteral("t1"));
    // The overlay takes title, rows and reTx from the pending writes, and languageCode from the
    // service.
    EXPECT_EQ(shown->fields.at(QStringLiteral("title")), FieldValue("Local title"));
    EXPECT_EQ(shown->fields.at(QStringLiteral("languageCode")), FieldValue("fr"));
    EXPECT_EQ(shown->rows, someRows(5, QStringLiteral("speaker"))); // the pending rows, not the cloud's
    const FieldValue reTx = shown->fields.at(QStringLiteral("reTx"));
    EXPECT_EQ(reTx.value(QStringLiteral("status")), FieldValue("succeeded"));
    // completedAt exists but is null: the written sentinel shows as null locally, as createdAt
    // does.
    EXPECT_TRUE(reTx.contains(QStringLiteral("completedAt")) && reTx.value(QStringLiteral("completedAt")).isNull());
    // A single changed notification is given for t1.
    EXPECT_EQ(log.takeOne().changed, QStringList{QStringLiteral("t1")});

    // Both acknowledged; the service's document now carries them.
    library->acknowledgePending(library->nextPending()->seq);
    library->acknowledgePending(library->nextPending()->seq);
    EXPECT_EQ(library->pendingCount(), 0);
    Document after = remoteTranscript(QStringLiteral("t1"), QStringLiteral("Local title"), 1'700'000'000, someRows(5, QStringLiteral("speaker")));
    after.fields[QStringLiteral("reTx")] = FieldMap{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                                    {QStringLiteral("completedAt"), Timestamp{1'700'000'500, 0}}};
    library->applyRemote({after});
    // With the queue empty, the stored fields are exactly the service's, reTx timestamp included.
    EXPECT_EQ(library->fieldsWithSegments(QStringLiteral("t1")), after.fields);
}

// A remote deletion drops pending writes to that document, but a transcript whose create is still
// pending is kept.
TEST_F(LibraryRemote, ADeletionElsewhereWinsOverPendingEditsButNotOverAPendingCreate)
{
    auto library = open();
    library->applyRemote({remoteTranscript(QStringLiteral("t1"), QStringLiteral("Doomed"), 1'700'000'000, someRows(2))});
    const DocumentWrite running = reTxRunningWrite(kAlice, QStringLiteral("t1"));
    library->write({transcriptTitleWrite(kAlice, QStringLiteral("t1"), QStringLiteral("Renamed here"))});
    // This single call commits two writes: a reTx status on t1 and a merge on the recording's
    // document.
    library->write({running, recordingUploadedWrite(kAlice, *RecordingStamp::parse(u"1700000000000"))});
    library->write({newTranscriptCreate(kAlice, QStringLiteral("mine"), session(someRows(1)))});
    ChangeLog log(*library);
    LogCapture logs;

    // Only t1 is removed. "mine" has a pending create, so its removal is ignored.
    library->applyRemote({removal(QStringLiteral("t1")), removal(QStringLiteral("mine"))});
    EXPECT_EQ(log.takeOne().removed, QStringList{QStringLiteral("t1")});
    // The queue changed, so one pending signal is sent.
    EXPECT_EQ(log.pendingSignals, 1);
    EXPECT_FALSE(library->transcript(QStringLiteral("t1")));
    EXPECT_TRUE(library->summary(QStringLiteral("mine"))); // never in the cloud yet: not deleted there

    // The rename left the queue; of the second entry only the recording's merge is left.
    const QList<PendingWrite> queue = library->pendingWrites();
    // Two entries remain: the second write call reduced to the recording merge, and the create of
    // "mine". The rename entry is gone entirely.
    ASSERT_EQ(queue.size(), 2);
    ASSERT_EQ(queue[0].writes.size(), 1);
    EXPECT_EQ(queue[0].writes[0].path, QStringLiteral("users/alice/recordings/1700000000000"));
    EXPECT_EQ(queue[1].writes[0].kind, DocumentWrite::Kind::Create);
    // One log line is written per dropped write: the rename and the reTx status.
    EXPECT_EQ(logs.lines("nolv.store").size(), 2);
    EXPECT_TRUE(logs.lines("nolv.store").value(0).startsWith(QStringLiteral("[store] pending update of users/alice/transcriptions/t1 dropped")));

    // The first snapshot of a later session lists neither: the create still has to reach the
    // cloud, so only transcripts without one are taken as deleted while away.
    library->applyRemote({remoteTranscript(QStringLiteral("t2"), QStringLiteral("Other"), 1'700'000'001, {})});
    log.emitted.clear();
    // An empty set stands for a first snapshot that lists nothing. t2 is removed, and "mine" stays
    // because of its pending create.
    EXPECT_EQ(library->removeSavedNotIn({}), QStringList{QStringLiteral("t2")});
    EXPECT_EQ(log.takeOne().removed, QStringList{QStringLiteral("t2")});
    EXPECT_EQ(idsOf(library->summaries()), QStringList{QStringLiteral("mine")});
}

using PendingQueue = LibraryTest;

// The queue lives in the database file. Reopening finds the same entries in the same order, with
// their attempt counts and last errors.
TEST_F(PendingQueue, KeepsItsOrderAttemptsAndErrorsAcrossARestart)
{
    const RecordingStamp stamp = *RecordingStamp::parse(u"1700000000000");
    {
        auto library = open();
        library->write({recordingEnqueuedWrite(kAlice, stamp, QStringLiteral("en"), QString())});
        library->write({newTranscriptCreate(kAlice, QStringLiteral("t1"), session(someRows(2), stamp))});
        library->write({recordingUploadingWrite(kAlice, stamp)});
        // A failure does not remove the entry, so nextPending returns the same head both times:
        // two attempts, and the second error kept.
        library->recordPendingFailure(library->nextPending()->seq, QStringLiteral("unavailable: no network"));
        library->recordPendingFailure(library->nextPending()->seq, QStringLiteral("deadline-exceeded"));
    } // sign-out (or a crash): the file keeps the queue

    auto library = open();
    const QList<PendingWrite> queue = library->pendingWrites();
    ASSERT_EQ(queue.size(), 3);
    // pendingWrites(2) limits the result to the first two entries of the same order.
    const QList<PendingWrite> firstTwo = library->pendingWrites(2);
    ASSERT_EQ(firstTwo.size(), 2);
    EXPECT_EQ(firstTwo[1].seq, queue[1].seq);
    EXPECT_LT(queue[0].seq, queue[1].seq);
    EXPECT_LT(queue[1].seq, queue[2].seq);
    EXPECT_EQ(queue[0].writes, QList<DocumentWrite>{recordingEnqueuedWrite(kAlice, stamp, QStringLiteral("en"), QString())});
    EXPECT_EQ(queue[0].attempts, 2);
    EXPECT_EQ(queue[0].lastError, QStringLiteral("deadline-exceeded"));
    EXPECT_EQ(queue[1].attempts, 0);
    EXPECT_EQ(queue[2].writes, QList<DocumentWrite>{recordingUploadingWrite(kAlice, stamp)});
    // The recording status reads "uploading", the later of its two queued writes.
    EXPECT_EQ(library->recordingStatus(stamp.toString())->at(QStringLiteral("status")), FieldValue("uploading"));
    // The stamp argument is trimmed: " 1700000000000 " finds t1, which was created with that
    // stamp.
    EXPECT_EQ(library->transcriptIdsWithStamp(QStringLiteral(" 1700000000000 ")), QStringList{QStringLiteral("t1")});

    ChangeLog log(*library);
    library->acknowledgePending(queue[0].seq);
    EXPECT_EQ(library->nextPending()->seq, queue[1].seq);
    LogCapture logs;
    // dropPending removes the entry, returns the paths of the documents it wrote and logs one
    // line.
    EXPECT_EQ(library->dropPending(queue[1].seq, QStringLiteral("permission-denied")), QStringList{docPath(QStringLiteral("t1"))});
    EXPECT_EQ(logs.lines("nolv.store").size(), 1);
    EXPECT_EQ(library->nextPending()->seq, queue[2].seq);
    // Two signals are sent: one for the acknowledgement and one for the drop.
    EXPECT_EQ(log.pendingSignals, 2);
}

using Drafts = LibraryTest;

// Draft rows are stored as they arrive, so a reopened library finds the session. finishDraft turns
// it into an ordinary transcript under the same id.
TEST_F(Drafts, ALiveSessionSurvivesACrashAndIsSavedWithTheNewTranscriptFields)
{
    QString id;
    {
        auto library = open();
        ChangeLog log(*library);
        // beginDraft returns the new draft's id. The draft starts with no rows and gets them from
        // appendDraftRow.
        id = library->beginDraft(session({}));
        for (const TranscriptRow &row : someRows(3, QStringLiteral("live")))
            library->appendDraftRow(id, row);
        EXPECT_TRUE(log.emitted.isEmpty());
        EXPECT_TRUE(library->summaries().isEmpty()); // not listed, not searched, not queued
        EXPECT_TRUE(library->search(QStringLiteral("live")).isEmpty());
        EXPECT_EQ(library->pendingCount(), 0);
        // A draft id is not a transcript the write path accepts, so a rename of it is refused.
        EXPECT_EQ(failureCode([&] { library->write({transcriptTitleWrite(kAlice, id, QStringLiteral("x"))}); }), QStringLiteral("invalid-argument"));
    } // the process dies here

    auto library = open();
    const QList<Draft> drafts = library->drafts();
    ASSERT_EQ(drafts.size(), 1);
    EXPECT_EQ(drafts[0].id, id);
    EXPECT_EQ(drafts[0].session.rows, someRows(3, QStringLiteral("live")));
    EXPECT_EQ(drafts[0].session.languageCode, QStringLiteral("en"));
    EXPECT_EQ(drafts[0].session.sourceId, QStringLiteral("app:7"));

    ChangeLog log(*library);
    const NewTranscript finished = session(someRows(3, QStringLiteral("live")), RecordingStamp::parse(u"1700000000123"));
    // finishDraft returns true when it saves. The draft is removed, and a transcript with the
    // draft's id is added along with its pending create.
    EXPECT_TRUE(library->finishDraft(id, finished));
    EXPECT_EQ(log.takeOne().added, QStringList{id});
    EXPECT_TRUE(library->drafts().isEmpty());
    const DocumentWrite expected = newTranscriptCreate(kAlice, id, finished);
    EXPECT_EQ(library->pendingWrites().value(0).writes, QList<DocumentWrite>{expected});
    FieldMap shown = expected.fields;
    // Locally createdAt is null, but the queued create keeps the sentinel.
    shown[QStringLiteral("createdAt")] = nullptr;
    EXPECT_EQ(library->fieldsWithSegments(id), shown);
    EXPECT_EQ(library->search(QStringLiteral("live")).value(0).transcript.id, id);
    // The draft is gone, so a second finish fails with not-found.
    EXPECT_EQ(failureCode([&] { library->finishDraft(id, finished); }), QStringLiteral("not-found"));

    // A session that stopped without rows saves nothing.
    const QString empty = library->beginDraft(session({}));
    // With no rows, finishDraft returns false and no transcript or queue entry appears. The count
    // of 1 is the earlier create.
    EXPECT_FALSE(library->finishDraft(empty, session({})));
    EXPECT_FALSE(library->transcript(empty));
    EXPECT_EQ(library->pendingCount(), 1);
}

// A long session is saved as several transcripts at once: the first under the draft's id,
// each with its own title and pending create; a part id that is taken fails them all.
TEST_F(Drafts, ALongSessionIsSavedInPartsInOneTransaction)
{
    // The draft gets four rows, which are later split between the parts.
    auto library = open();
    const QString id = library->beginDraft(session({}));
    for (const TranscriptRow &row : someRows(4))
        library->appendDraftRow(id, row);
    const auto part = [](const QString &partId, const QString &title, const QList<TranscriptRow> &rows) {
        SessionPart result{partId, session(rows)};
        result.transcript.title = title;
        return result;
    };
    const QList<TranscriptRow> rows = someRows(4);
    // This create takes the id "taken" so that the clash case has an existing document to collide
    // with.
    library->write({newTranscriptCreate(kAlice, QStringLiteral("taken"), session(someRows(1)))});
    const int pendingBefore = library->pendingCount();

    // The second part's id already exists, so the whole call fails and the first part is not saved
    // either.
    const QList<SessionPart> clash{part(id, QStringLiteral("A (part 1 of 2)"), rows.mid(0, 2)), part(QStringLiteral("taken"), QStringLiteral("B"), rows.mid(2))};
    EXPECT_EQ(failureCode([&] { library->finishDraft(id, clash); }), QStringLiteral("already-exists"));
    EXPECT_EQ(library->drafts().value(0).session.rows, rows); // the draft is untouched
    EXPECT_EQ(library->pendingCount(), pendingBefore);
    // The first part must use the draft's id. Any other id is refused.
    const QList<SessionPart> notFirst{part(QStringLiteral("other"), QStringLiteral("A"), rows)};
    EXPECT_EQ(failureCode([&] { library->finishDraft(id, notFirst); }), QStringLiteral("invalid-argument"));

    ChangeLog log(*library);
    const QList<SessionPart> parts{part(id, QStringLiteral("New Transcription (part 1 of 2)"), rows.mid(0, 2)),
                                   part(QStringLiteral("second"), QStringLiteral("New Transcription (part 2 of 2)"), rows.mid(2))};
    EXPECT_TRUE(library->finishDraft(id, parts));
    // One notification lists both ids in part order.
    EXPECT_EQ(log.takeOne().added, (QStringList{id, QStringLiteral("second")}));
    EXPECT_TRUE(library->drafts().isEmpty());
    // The rows are split as given: rows 0–1 under the draft id and rows 2–3 under "second".
    EXPECT_EQ(library->transcript(id)->rows, rows.mid(0, 2));
    EXPECT_EQ(library->transcript(QStringLiteral("second"))->rows, rows.mid(2));
    EXPECT_EQ(library->summary(QStringLiteral("second"))->displayTitle, QStringLiteral("New Transcription (part 2 of 2)"));
    const QList<PendingWrite> pending = library->pendingWrites().mid(pendingBefore);
    ASSERT_EQ(pending.size(), 2); // one create per entry: each part is a commit of its own
    EXPECT_EQ(pending[0].writes, QList<DocumentWrite>{newTranscriptCreate(kAlice, id, parts[0].transcript)});
    EXPECT_EQ(pending[1].writes, QList<DocumentWrite>{newTranscriptCreate(kAlice, QStringLiteral("second"), parts[1].transcript)});
}

using TextSearch = LibraryTest;

// Search folds case and accents, matches titles and rows, and treats query syntax as plain words.
TEST_F(TextSearch, FindsWordsWithoutAccentsAndTakesAnyTextLiterally)
{
    auto library = open();
    library->applyRemote({remoteTranscript(QStringLiteral("t1"), QStringLiteral("Réunion du lundi"), 1'700'000'000,
                                           {{0, 1, QStringLiteral("Café déjà vu"), std::nullopt}, {1, 2, QStringLiteral("plain words"), std::nullopt}}),
                          remoteTranscript(QStringLiteral("t2"), QStringLiteral("Other"), 1'700'000'001,
                                           {{0, 1, QStringLiteral("NEAR(a b) \"quoted\" AND OR NOT *"), std::nullopt}})});

    // "cafe DEJA" matches "Café déjà vu": both words are in row 0 of t1.
    const QList<SearchMatch> cafe = library->search(QStringLiteral("cafe DEJA"));
    ASSERT_EQ(cafe.size(), 1);
    EXPECT_EQ(cafe[0].transcript.id, QStringLiteral("t1"));
    EXPECT_EQ(cafe[0].rowPosition, 0);
    // A match in the title alone has no row, which rowPosition -1 shows.
    EXPECT_EQ(library->search(QStringLiteral("reunion")).value(0).rowPosition, -1);

    // Query syntax typed by the user is text: no error, and it matches only as words.
    for (const char *typed : {"\"", "*", "NEAR(", "a OR", "AND", "col:x", "^x", "(((", "-", "''", "\\", "x\"y"})
        EXPECT_NO_THROW(library->search(QString::fromLatin1(typed))) << typed;
    // OR is only a word here. If it were an operator, "plain" alone would match t1's second row.
    EXPECT_TRUE(library->search(QStringLiteral("plain OR nothing")).isEmpty());
    // The quotes and NEAR in t2's row are matched as the words "quoted" and "near".
    EXPECT_EQ(library->search(QStringLiteral("\"quoted\" near")).value(0).transcript.id, QStringLiteral("t2"));
    // A whitespace-only query returns nothing.
    EXPECT_TRUE(library->search(QStringLiteral("   ")).isEmpty());

    // The index follows renames, new rows and deletions in the same transactions.
    library->write({transcriptTitleWrite(kAlice, QStringLiteral("t1"), QStringLiteral("Weekly"))});
    // The re-transcription replaces the rows, so "cafe" disappears from the index along with the
    // old title's "reunion".
    library->write({reTxSucceededWrite(kAlice, QStringLiteral("t1"), {{0, 1, QStringLiteral("fresh text"), QStringLiteral("A")}})});
    EXPECT_TRUE(library->search(QStringLiteral("reunion")).isEmpty());
    EXPECT_TRUE(library->search(QStringLiteral("cafe")).isEmpty());
    EXPECT_EQ(library->search(QStringLiteral("weekly")).size(), 1);
    EXPECT_EQ(library->search(QStringLiteral("fresh")).size(), 1);
    // Deleting the document removes both its title and its rows from the index.
    library->write({{DocumentWrite::Kind::Delete, docPath(QStringLiteral("t1")), {}}});
    EXPECT_TRUE(library->search(QStringLiteral("fresh")).isEmpty());
    EXPECT_TRUE(library->search(QStringLiteral("weekly")).isEmpty());
}

// Lines corrected by hand: the row and its mark change in one transaction with one queued
// update of the whole "segments" list, which must find its document; the mark is this
// computer's only and lasts until the rows are replaced.
using LineCorrections = LibraryTest;

// An edit changes one row, sets the mark, notifies once and queues one update of the whole
// segments list.
TEST_F(LineCorrections, AnEditWritesTheLineAndQueuesOneSegmentsUpdateOfAnExistingDocument)
{
    auto library = open();
    library->applyRemote({remoteTranscript(QStringLiteral("t1"), QStringLiteral("Standup"), 1'700'000'000, someRows(3))});
    ChangeLog log(*library);

    // The text is trimmed before it is stored.
    const auto edit = library->editRow(QStringLiteral("t1"), 1, QStringLiteral("  the misheard word fixed \n"));
    ASSERT_TRUE(edit);
    // The edit records the id, the position, the old text "row 1", whether the row was already
    // corrected (false here) and the new text.
    EXPECT_EQ(*edit, (RowEdit{QStringLiteral("t1"), 1, QStringLiteral("row 1"), false, QStringLiteral("the misheard word fixed")}));
    QList<TranscriptRow> expected = someRows(3);
    expected[1].text = QStringLiteral("the misheard word fixed");
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows, expected);
    EXPECT_TRUE(library->hasEditedRows(QStringLiteral("t1")));
    EXPECT_EQ(log.takeOne().changed, QStringList{QStringLiteral("t1")});
    EXPECT_EQ(log.pendingSignals, 1);

    // Exactly one entry: an update (the kind that must find its document) of "segments" alone,
    // the whole list as the model writes it. Nothing else of the document is sent.
    const QList<PendingWrite> queue = library->pendingWrites();
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(queue[0].writes, (QList<DocumentWrite>{{DocumentWrite::Kind::Update, docPath(QStringLiteral("t1")),
                                                      FieldMap{{QStringLiteral("segments"), writeSegments(expected)}}}}));
    FieldMap cloudDocument = remoteTranscript(QStringLiteral("t1"), QStringLiteral("Standup"), 1'700'000'000, expected).fields;
    // The stored fields match the service's document with the corrected rows, so the mark is not
    // one of the fields.
    EXPECT_EQ(library->fieldsWithSegments(QStringLiteral("t1")), cloudDocument);

    // Refused, with the line, the queue and the list as they were: a line left empty (it is
    // corrected, never removed), a line or transcript that is not there, a live session's draft.
    const QString draft = library->beginDraft(session(someRows(2)));
    const struct
    {
        QString id;
        int position;
        QString text;
        const char *code;
    } refused[] = {
        {QStringLiteral("t1"), 1, QString(), "invalid-argument"},
        {QStringLiteral("t1"), 1, QStringLiteral(" \t\n "), "invalid-argument"},
        {QStringLiteral("t1"), 3, QStringLiteral("x"), "not-found"},
        {QStringLiteral("t1"), -1, QStringLiteral("x"), "not-found"},
        {QStringLiteral("gone"), 0, QStringLiteral("x"), "not-found"},
        {draft, 0, QStringLiteral("x"), "invalid-argument"},
    };
    for (const auto &c : refused)
        EXPECT_EQ(failureCode([&] { library->editRow(c.id, c.position, c.text); }), QString::fromLatin1(c.code)) << c.id.toStdString() << c.position;
    // The same text again: nothing to write.
    EXPECT_FALSE(library->editRow(QStringLiteral("t1"), 1, QStringLiteral("the misheard word fixed ")));
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows, expected);
    EXPECT_EQ(library->pendingCount(), 1);
    EXPECT_TRUE(log.emitted.isEmpty());
    // The draft's rows are untouched by the refused edit.
    EXPECT_EQ(library->drafts().value(0).session.rows, someRows(2));

    // In local mode the store is the library: nothing is queued.
    auto local = open(Library::Mode::Local, QStringLiteral("bob"));
    local->write({newTranscriptCreate(QStringLiteral("bob"), QStringLiteral("t9"), session(someRows(1)))});
    EXPECT_TRUE(local->editRow(QStringLiteral("t9"), 0, QStringLiteral("fixed")));
    EXPECT_EQ(local->transcript(QStringLiteral("t9"))->rows.value(0).text, QStringLiteral("fixed"));
    EXPECT_EQ(local->pendingCount(), 0);
}

// Once the document is deleted elsewhere, its pending segments update is dropped. A later edit
// finds no document, so nothing can re-create it.
TEST_F(LineCorrections, APendingEditNeverBringsBackATranscriptDeletedElsewhere)
{
    auto library = open();
    library->applyRemote({remoteTranscript(QStringLiteral("t1"), QStringLiteral("Doomed"), 1'700'000'000, someRows(2))});
    ASSERT_TRUE(library->editRow(QStringLiteral("t1"), 0, QStringLiteral("corrected")));
    LogCapture logs;

    library->applyRemote({removal(QStringLiteral("t1"))});
    EXPECT_FALSE(library->transcript(QStringLiteral("t1")));
    // The edit's update was dropped, so the queue is empty.
    EXPECT_EQ(library->pendingCount(), 0);
    EXPECT_TRUE(logs.lines("nolv.store").value(0).startsWith(QStringLiteral("[store] pending update of users/alice/transcriptions/t1 dropped")));
    // Nor does an edit after the deletion.
    EXPECT_EQ(failureCode([&] { library->editRow(QStringLiteral("t1"), 0, QStringLiteral("again")); }), QStringLiteral("not-found"));
    EXPECT_FALSE(library->transcript(QStringLiteral("t1")));
    EXPECT_EQ(library->pendingCount(), 0);
}

// The mark stays while the service sends back the same rows, and goes when different rows replace
// them.
TEST_F(LineCorrections, TheMarkSurvivesTheSameSegmentsFromTheServiceAndGoesWithReplacedRows)
{
    auto library = open();
    const QList<TranscriptRow> heard = someRows(3);
    library->applyRemote({remoteTranscript(QStringLiteral("t1"), QStringLiteral("Standup"), 1'700'000'000, heard)});
    ASSERT_TRUE(library->editRow(QStringLiteral("t1"), 2, QStringLiteral("corrected")));
    QList<TranscriptRow> corrected = heard;
    corrected[2].text = QStringLiteral("corrected");

    // Before the service has the edit it sends the old list (another field changed): the
    // pending update stays shown, and so does the mark.
    Document old = remoteTranscript(QStringLiteral("t1"), QStringLiteral("Standup"), 1'700'000'000, heard);
    old.fields[QStringLiteral("languageCode")] = QStringLiteral("fr");
    // The old rows arrive while the update is still pending, so the overlay keeps the corrected
    // rows and the mark.
    library->applyRemote({old});
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows, corrected);
    EXPECT_TRUE(library->hasEditedRows(QStringLiteral("t1")));

    // Acknowledged; the service sends the corrected list back: the rows are not rewritten.
    library->acknowledgePending(library->nextPending()->seq);
    // The service's rows now equal the corrected ones. Only the title differs, so the rows and the
    // mark stay.
    library->applyRemote({remoteTranscript(QStringLiteral("t1"), QStringLiteral("Renamed elsewhere"), 1'700'000'000, corrected)});
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows, corrected);
    EXPECT_TRUE(library->hasEditedRows(QStringLiteral("t1")));

    // Another computer changes the rows: replaced, the mark gone.
    library->applyRemote({remoteTranscript(QStringLiteral("t1"), QStringLiteral("Standup"), 1'700'000'000, someRows(2, QStringLiteral("other")))});
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows, someRows(2, QStringLiteral("other")));
    EXPECT_FALSE(library->hasEditedRows(QStringLiteral("t1")));

    // A re-transcription's result replaces them too.
    ASSERT_TRUE(library->editRow(QStringLiteral("t1"), 0, QStringLiteral("corrected again")));
    // A re-transcription's rows also replace the edited ones and clear the mark.
    library->write({reTxSucceededWrite(kAlice, QStringLiteral("t1"), someRows(4, QStringLiteral("speaker")))});
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows, someRows(4, QStringLiteral("speaker")));
    EXPECT_FALSE(library->hasEditedRows(QStringLiteral("t1")));
    // An unknown id returns false rather than failing.
    EXPECT_FALSE(library->hasEditedRows(QStringLiteral("unknown")));
}

// Undo writes the old text back and queues another segments update. It is refused once the rows
// have been replaced.
TEST_F(LineCorrections, UndoRestoresTheTextAndMarkTheSameWayUnlessTheRowsWereReplaced)
{
    auto library = open();
    library->applyRemote({remoteTranscript(QStringLiteral("t1"), QStringLiteral("Standup"), 1'700'000'000,
                                           {{0, 900, QStringLiteral("the whether is fine"), std::nullopt},
                                            {1000, 1900, QStringLiteral("see you tomorrow"), QStringLiteral("B")}})});
    // The edit's record is kept so that undoRowEdit can restore the old text later.
    const auto edit = library->editRow(QStringLiteral("t1"), 0, QStringLiteral("the weather is fine"));
    ASSERT_TRUE(edit);

    // The index follows in the same transaction: the new word is found, the old one is not.
    EXPECT_EQ(library->search(QStringLiteral("weather")).value(0).rowPosition, 0);
    EXPECT_TRUE(library->search(QStringLiteral("whether")).isEmpty());

    ChangeLog log(*library);
    // Row 0 was not corrected before the edit, so the undo clears the mark.
    library->undoRowEdit(*edit);
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows.value(0).text, QStringLiteral("the whether is fine"));
    EXPECT_FALSE(library->hasEditedRows(QStringLiteral("t1")));
    EXPECT_EQ(library->search(QStringLiteral("whether")).value(0).rowPosition, 0);
    EXPECT_TRUE(library->search(QStringLiteral("weather")).isEmpty());
    EXPECT_EQ(log.takeOne().changed, QStringList{QStringLiteral("t1")});
    const QList<PendingWrite> queue = library->pendingWrites();
    ASSERT_EQ(queue.size(), 2);
    // The second entry carries the whole restored list.
    EXPECT_EQ(queue[1].writes.value(0).fields, (FieldMap{{QStringLiteral("segments"), writeSegments(library->transcript(QStringLiteral("t1"))->rows)}}));

    // A second correction of a corrected line undoes to the first correction, still marked.
    const auto first = library->editRow(QStringLiteral("t1"), 1, QStringLiteral("see you Monday"));
    const auto second = library->editRow(QStringLiteral("t1"), 1, QStringLiteral("see you on Monday"));
    ASSERT_TRUE(first && second);
    // The second edit sees row 1 already corrected, so its record has wasEdited set and the undo
    // keeps the mark.
    EXPECT_TRUE(second->wasEdited);
    library->undoRowEdit(*second);
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows.value(1).text, QStringLiteral("see you Monday"));
    EXPECT_TRUE(library->hasEditedRows(QStringLiteral("t1")));

    // Rows replaced since the edit: the undo is refused and changes nothing.
    library->write({reTxSucceededWrite(kAlice, QStringLiteral("t1"), someRows(2, QStringLiteral("speaker")))});
    const int pending = library->pendingCount();
    EXPECT_EQ(failureCode([&] { library->undoRowEdit(*first); }), QStringLiteral("failed-precondition"));
    EXPECT_EQ(library->transcript(QStringLiteral("t1"))->rows, someRows(2, QStringLiteral("speaker")));
    EXPECT_EQ(library->pendingCount(), pending);
}
