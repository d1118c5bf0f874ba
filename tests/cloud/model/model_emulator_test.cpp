/*
 * Checks that the model's write builders and decoders round-trip through a running document store
 * supplied by the FirestoreTest fixture. Each test commits writes, reads the stored document back
 * and decodes it. The tests cover a user's sign-in and avatar mirror, and a transcript through
 * rename and re-transcription to deletion. They also cover a transcript written with foreign types
 * and a recording's upload-status document. Every call is awaited before the next, so each
 * assertion sees the effect of all earlier commits.
 */
#include "cloud/model/recording_status_doc.h"
#include "cloud/model/retx_status.h"
#include "cloud/model/transcript_doc.h"
#include "cloud/model/user_doc.h"

#include "firestore_fixture.h"

#include <limits>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::cloud::model;
using namespace nolv::test;

namespace {

const QString kUid = QStringLiteral("alice");

// Reads one document and returns its fields. A missing document records a test failure naming the
// path, but the fields are still returned so the caller's decode goes on.
FieldMap fieldsAt(Firestore &firestore, const QString &path)
{
    const Document doc = await(firestore.get(path));
    EXPECT_TRUE(doc.exists) << path.toStdString();
    return doc.fields;
}

// Collects a map value's keys in the order toMap yields them. The expectations below list keys
// alphabetically, so they rely on that order.
QStringList keysOf(const FieldValue &map)
{
    QStringList keys;
    for (const auto &[key, value] : map.toMap())
        keys.append(key);
    return keys;
}

} // namespace

using ModelRoundTrip = FirestoreTest;

TEST_F(ModelRoundTrip, UserDocument)
{
    // The empty last member leaves no provider entry, so the stored provider is "unknown".
    const User first{kUid, QStringLiteral("a@example.com"), QStringLiteral("Alice"), QStringLiteral("https://p/a.jpg"), {}};
    await(commitUserSignIn(*firestore, first));
    UserDoc doc = UserDoc::decode(fieldsAt(*firestore, userDocPath(kUid)));
    EXPECT_EQ(doc.email, first.email);
    EXPECT_EQ(doc.displayName, first.displayName);
    EXPECT_EQ(doc.provider, QStringLiteral("unknown"));
    ASSERT_TRUE(doc.createdAt && doc.lastLoginAt);
    const Timestamp createdAt = *doc.createdAt;

    // A later sign-in without a display name keeps the stored one, and "createdAt" and
    // "provider" stay as they were.
    const User later{kUid, QStringLiteral("new@example.com"), std::nullopt, QStringLiteral("https://p/b.jpg"), {QStringLiteral("google.com")}};
    // The document already exists, so this sign-in must only refresh fields. Email and photo
    // change, the absent display name is not written, and provider stays "unknown" although the
    // user now lists one.
    await(commitUserSignIn(*firestore, later));
    // The mirror URL is stored with its surrounding spaces; avatarUrl trims it when read, as the
    // last check shows.
    await(commit(*firestore, userPhotoMirrorWrite(kUid, QStringLiteral(" https://m/a.jpg "))));
    doc = UserDoc::decode(fieldsAt(*firestore, userDocPath(kUid)));
    EXPECT_EQ(doc.email, QStringLiteral("new@example.com"));
    EXPECT_EQ(doc.displayName, QStringLiteral("Alice"));
    EXPECT_EQ(doc.photoUrl, QStringLiteral("https://p/b.jpg"));
    EXPECT_EQ(doc.provider, QStringLiteral("unknown"));
    EXPECT_EQ(doc.createdAt, createdAt);
    ASSERT_TRUE(doc.lastLoginAt);
    // Both times are server timestamps, so the check allows them to be equal.
    EXPECT_GE(*doc.lastLoginAt, createdAt);
    EXPECT_EQ(doc.avatarUrl(later.photoUrl), QStringLiteral("https://m/a.jpg"));
}

TEST_F(ModelRoundTrip, TranscriptDocumentAndItsReTranscription)
{
    // The second row ends beyond 32 bits, checking that offsets keep 64-bit values through the
    // store.
    const QList<TranscriptRow> live{{0, 1200, QStringLiteral("hello"), std::nullopt}, {1200, 9000000000LL, QStringLiteral("world"), std::nullopt}};
    const NewTranscript session{QStringLiteral("en"), std::nullopt, live, RecordingStamp::parse(u"1700000000123")};
    await(commit(*firestore, newTranscriptWrite(kUid, session)));

    // An add lets the store choose the document id, so the test finds the document by querying on
    // its recordingStamp.
    const std::vector<Document> found = await(firestore->query(transcriptionsPath(kUid), QStringLiteral("recordingStamp"), QStringLiteral("1700000000123")));
    ASSERT_EQ(found.size(), 1u);
    const QString docId = found[0].id;
    const QString path = transcriptDocPath(kUid, docId);
    TranscriptDoc doc = TranscriptDoc::decode(found[0].fields);
    EXPECT_EQ(doc.title, QStringLiteral("New Transcription"));
    EXPECT_TRUE(doc.createdAt);
    EXPECT_EQ(doc.languageCode, QStringLiteral("en"));
    EXPECT_TRUE(found[0].value(QStringLiteral("sourceId")).isNull()); // present, as null
    EXPECT_TRUE(found[0].fields.count(QStringLiteral("sourceId")));
    EXPECT_EQ(doc.segments, live);
    // newTranscriptWrite stores a source path built from the stamp, and recording() returns it.
    EXPECT_EQ(doc.recording(kUid).source, QStringLiteral("users/alice/recordings_src/rec_1700000000123.wav"));

    await(commit(*firestore, transcriptTitleWrite(kUid, docId, QStringLiteral("  Weekly sync "))));
    // The queued status is merged into the existing document, so the rename just written is kept.
    await(commit(*firestore, reTxQueuedWrite(kUid, docId)));
    doc = TranscriptDoc::decode(fieldsAt(*firestore, path));
    EXPECT_EQ(doc.displayTitle(), QStringLiteral("Weekly sync"));
    EXPECT_TRUE(doc.reTxInProgress());

    // Success replaces the rows and the whole status map; a later failure merges into it and
    // keeps the earlier "completedAt".
    const QList<TranscriptRow> diarized{{0, 800, QStringLiteral("hello"), QStringLiteral("A")}, {800, 2000, QStringLiteral("there"), QStringLiteral("B")}};
    await(commit(*firestore, reTxSucceededWrite(kUid, docId, diarized)));
    FieldMap fields = fieldsAt(*firestore, path);
    // Only completedAt and status remain: the success write sets the whole reTx map, dropping the
    // message and updatedAt left by the queued write.
    EXPECT_EQ(keysOf(fieldOf(fields, QStringLiteral("reTx"))), (QStringList{QStringLiteral("completedAt"), QStringLiteral("status")}));
    doc = TranscriptDoc::decode(fields);
    EXPECT_EQ(doc.segments, diarized);
    EXPECT_EQ(doc.reTx.status, QStringLiteral("succeeded"));
    ASSERT_TRUE(doc.reTx.completedAt);
    const Timestamp completedAt = *doc.reTx.completedAt;
    EXPECT_EQ(doc.displayTitle(), QStringLiteral("Weekly sync")); // a rename survives a re-transcription

    await(commit(*firestore, reTxFailedWrite(kUid, docId, QStringLiteral("Exception: HTTP 500"))));
    fields = fieldsAt(*firestore, path);
    // The failure write merges status, message and updatedAt into the map, so all four keys sit
    // side by side.
    EXPECT_EQ(keysOf(fieldOf(fields, QStringLiteral("reTx"))),
              (QStringList{QStringLiteral("completedAt"), QStringLiteral("message"), QStringLiteral("status"), QStringLiteral("updatedAt")}));
    doc = TranscriptDoc::decode(fields);
    EXPECT_EQ(doc.reTx.message, QStringLiteral("Exception: HTTP 500"));
    EXPECT_EQ(doc.reTx.completedAt, completedAt);
    EXPECT_FALSE(doc.reTxInProgress());

    // Neither updates nor status writes recreate a deleted document.
    await(firestore->remove(path));
    // Each attempt must fail with not-found rather than succeed; the final get confirms that no
    // write brought the document back.
    EXPECT_EQ(failureCode(commit(*firestore, transcriptTitleWrite(kUid, docId, QStringLiteral("x")))), QStringLiteral("not-found"));
    EXPECT_EQ(failureCode(commit(*firestore, reTxSucceededWrite(kUid, docId, diarized))), QStringLiteral("not-found"));
    // These status writes are MergeExisting, which also needs the document to exist.
    for (const DocumentWrite &status : {reTxQueuedWrite(kUid, docId), reTxRunningWrite(kUid, docId), reTxFailedWrite(kUid, docId, QStringLiteral("x"))})
        EXPECT_EQ(failureCode(commit(*firestore, status)), QStringLiteral("not-found"));
    EXPECT_FALSE(await(firestore->get(path)).exists);
}

// A document written by another client with values this one never writes.
TEST_F(ModelRoundTrip, ForeignTranscriptDocumentReadsSafely)
{
    const QString path = transcriptDocPath(kUid, QStringLiteral("foreign"));
    // Each field holds a value of a type or shape this client never writes. There is a numeric
    // title, non-finite and huge offsets, and a non-map array element. There is also a stamp with
    // path segments, another user's source path and a padded status.
    const FieldMap foreign{
        {"title", 42},
        {"segments", FieldArray{FieldMap{{"startMs", std::numeric_limits<double>::quiet_NaN()}, {"endMs", 1e300}, {"text", "a"}},
                                FieldMap{{"startMs", 1500.7}, {"endMs", 2500.2}, {"text", "b"}, {"speaker", "A"}}, "stray"}},
        {"recordingStamp", "1700000000123/../../profile/photo.jpg"},
        {"recordingSrcPath", "users/bob/recordings_src/rec_1700000000123.wav"},
        {"reTx", FieldMap{{"status", " running "}}},
    };
    await(firestore->set(path, foreign));
    const TranscriptDoc doc = TranscriptDoc::decode(fieldsAt(*firestore, path));
    EXPECT_EQ(doc.displayTitle(), QStringLiteral("New Transcription"));
    // NaN and 1e300 read as -1, fractional offsets are truncated, and the stray string element is
    // dropped.
    EXPECT_EQ(doc.segments, (QList<TranscriptRow>{{-1, -1, QStringLiteral("a"), std::nullopt}, {1500, 2500, QStringLiteral("b"), QStringLiteral("A")}}));
    // The stamp contains slashes, so it does not parse. The source path lies under another user,
    // so no recording path comes from either.
    EXPECT_FALSE(doc.recordingStamp);
    EXPECT_FALSE(doc.recording(kUid).hasRecording());
    // The status is trimmed before it is compared, so " running " counts as in progress.
    EXPECT_TRUE(doc.reTxInProgress());
}

TEST_F(ModelRoundTrip, RecordingStatusDocument)
{
    const RecordingStamp stamp = *RecordingStamp::parse(u"1700000000123");
    const QString path = recordingStatusDocPath(kUid, stamp);
    // Enqueue merges createdAt, status, srcPath, null converter fields, language and sourceId. The
    // uploading and uploaded writes that follow merge only status, plus srcPath on upload.
    await(commit(*firestore, recordingEnqueuedWrite(kUid, stamp, QStringLiteral("en"), QString())));
    await(commit(*firestore, recordingUploadingWrite(kUid, stamp)));
    await(commit(*firestore, recordingUploadedWrite(kUid, stamp)));
    FieldMap fields = fieldsAt(*firestore, path);
    RecordingStatusDoc doc = RecordingStatusDoc::decode(fields);
    EXPECT_TRUE(doc.createdAt);
    EXPECT_EQ(doc.status, QStringLiteral("uploaded"));
    EXPECT_EQ(doc.srcPath, QStringLiteral("users/alice/recordings_src/rec_1700000000123.wav"));
    EXPECT_EQ(doc.languageCode, QStringLiteral("en"));
    EXPECT_EQ(doc.sourceId, QString());
    // mp3Path and mp3Url are stored as explicit nulls, so their keys exist in the document.
    EXPECT_TRUE(fields.count(QStringLiteral("mp3Path")) && fieldOf(fields, QStringLiteral("mp3Path")).isNull());
    EXPECT_TRUE(fields.count(QStringLiteral("mp3Url")) && fieldOf(fields, QStringLiteral("mp3Url")).isNull());

    // What the converter wrote is reset by a new enqueue; a vanished file marks the failure.
    await(firestore->merge(path, {{"mp3Path", "users/alice/recordings/rec_1700000000123.mp3"}, {"converter", "kept"}}));
    // A second enqueue nulls mp3Path again and replaces language and sourceId. As a merge, it
    // leaves fields it does not name, such as converter.
    await(commit(*firestore, recordingEnqueuedWrite(kUid, stamp, QStringLiteral("de"), QStringLiteral("app:7"))));
    await(commit(*firestore, recordingFileMissingWrite(kUid, stamp)));
    fields = fieldsAt(*firestore, path);
    doc = RecordingStatusDoc::decode(fields);
    EXPECT_EQ(doc.status, QStringLiteral("failed"));
    EXPECT_EQ(doc.error, QStringLiteral("local_file_missing"));
    EXPECT_FALSE(doc.mp3Path);
    EXPECT_EQ(doc.sourceId, QStringLiteral("app:7"));
    EXPECT_EQ(fieldOf(fields, QStringLiteral("converter")).toString(), QStringLiteral("kept"));
}
