// Deleting a transcription through the library: shared recordings, documents without
// recordings or with a source path only, a stamp that is none, and a library that cannot write.
#include "sidebar/delete_transcription.h"
#include "sidebar/sidebar.h"
#include "support/log_capture.h"
#include "support/test_library.h"

#include "cloud/model/paths.h"

using namespace nolv;
using namespace nolv::sidebar;
using namespace nolv::test;
using cloud::model::DocumentWrite;
using cloud::model::RecordingStamp;

namespace {

// Every recording path in these tests is built from this one stamp, and the documents refer to it
// by the same string.
const QString kStamp = QStringLiteral("1700000000123");

class DeleteTranscription : public ::testing::Test
{
protected:
    // The paths are derived once from the library's uid and the parsed stamp; the expected queue
    // entries are compared against them.
    void SetUp() override
    {
        uid = library.uid();
        stamp = *RecordingStamp::parse(kStamp);
        mp3 = cloud::model::convertedRecordingPath(uid, stamp);
        wav = cloud::model::sourceRecordingPath(uid, stamp);
        statusDoc = cloud::model::recordingStatusDocPath(uid, stamp);
        sidebar.setLibrary(&library.library());
    }

    // A transcript that refers to the recording both by its stamp and by its source path.
    cloud::FieldMap withRecording() const
    {
        return {{QStringLiteral("title"), QStringLiteral("T")},
                {QStringLiteral("createdAt"), cloud::Timestamp{1'700'000'000, 0}},
                {QStringLiteral("recordingStamp"), kStamp},
                {QStringLiteral("recordingSrcPath"), wav}};
    }
    // Delivers the recording's status document as an existing remote document, so the library
    // treats the recording as present.
    void putStatus()
    {
        cloud::Document status;
        status.id = kStamp;
        status.path = statusDoc;
        status.exists = true;
        status.fields = {{QStringLiteral("status"), QStringLiteral("uploaded")}};
        library->applyRemote({status});
    }
    // The deletions the library queued for the cloud, in order: documents, then objects.
    QStringList queued()
    {
        QStringList out;
        // Each pending write lists its document writes first, then its storage path when it is a
        // storage delete. This is the order the expected lists use.
        for (const store::PendingWrite &entry : library->pendingWrites()) {
            for (const DocumentWrite &write : entry.writes)
                out << (write.kind == DocumentWrite::Kind::Delete ? QStringLiteral("delete ") : QStringLiteral("write ")) + write.path;
            if (entry.kind == store::PendingWrite::Kind::StorageDelete)
                out << QStringLiteral("remove object ") + entry.storagePath;
        }
        return out;
    }
    // A transcription counts as listed while the library still has a summary for it.
    bool listed(const QString &id) { return library->summary(id).has_value(); }

    TestLibrary library;
    Sidebar sidebar;
    QString uid, mp3, wav, statusDoc;
    // A placeholder value; SetUp replaces it with the parsed stamp.
    RecordingStamp stamp = RecordingStamp::fromEpochMs(0);
};

} // namespace

// The recording and its status go only when no remaining transcription refers to the stamp. The
// second delete queues its document, the status document, then the converted and source objects,
// in that order.
TEST_F(DeleteTranscription, ASharedRecordingGoesWithTheLastTranscription)
{
    putStatus();
    library.putRemote(QStringLiteral("first"), withRecording());
    library.putRemote(QStringLiteral("second"), withRecording());
    LogCapture log;

    sidebar.deleteTranscription(QStringLiteral("first"));
    EXPECT_FALSE(listed(QStringLiteral("first")));
    EXPECT_TRUE(library->recordingStatus(kStamp));
    // The first delete queues only its own document, because the second transcription still refers
    // to the recording.
    EXPECT_EQ(queued(), QStringList{QStringLiteral("delete ") + library.docPath(QStringLiteral("first"))});

    sidebar.deleteTranscription(QStringLiteral("second"));
    EXPECT_FALSE(listed(QStringLiteral("second")));
    EXPECT_FALSE(library->recordingStatus(kStamp));
    // mid(1) skips the first delete's entry, so only what the second delete added is compared.
    EXPECT_EQ(queued().mid(1), (QStringList{QStringLiteral("delete ") + library.docPath(QStringLiteral("second")),
                                            QStringLiteral("delete ") + statusDoc, QStringLiteral("remove object ") + mp3,
                                            QStringLiteral("remove object ") + wav}));
    EXPECT_TRUE(log.lines("nolv.sidebar").isEmpty()) << log.lines("nolv.sidebar").join(u'\n').toStdString();
}

TEST_F(DeleteTranscription, WithoutRecordingOnlyTheDocumentGoes)
{
    // Only a source path: that object goes too, without any MP3.
    const QString other = QStringLiteral("users/%1/elsewhere/take.wav").arg(uid);
    const cloud::FieldValue created = cloud::Timestamp{1'700'000'000, 0};
    // With a source path and no stamp, the object at that path is removed and no converted path is
    // built.
    library.putRemote(QStringLiteral("src"), {{QStringLiteral("createdAt"), created}, {QStringLiteral("recordingSrcPath"), other}});
    library.putRemote(QStringLiteral("none"), {{QStringLiteral("createdAt"), created}, {QStringLiteral("title"), QStringLiteral("x")}});
    // A stamp that is not one builds no path.
    library.putRemote(QStringLiteral("bad"), {{QStringLiteral("createdAt"), created}, {QStringLiteral("recordingStamp"), QStringLiteral("17000/../x")}});
    LogCapture log;

    for (const QString &id : {QStringLiteral("src"), QStringLiteral("none"), QStringLiteral("bad")})
        sidebar.deleteTranscription(id);
    EXPECT_EQ(queued(), (QStringList{QStringLiteral("delete ") + library.docPath(QStringLiteral("src")), QStringLiteral("remove object ") + other,
                                     QStringLiteral("delete ") + library.docPath(QStringLiteral("none")),
                                     QStringLiteral("delete ") + library.docPath(QStringLiteral("bad"))}));
    EXPECT_TRUE(library->summaries().isEmpty());
    EXPECT_TRUE(log.lines("nolv.sidebar").isEmpty());

    // One that left the library meanwhile (deleted elsewhere): nothing is done.
    sidebar.deleteTranscription(QStringLiteral("src"));
    // The queue is unchanged at four entries: a transcription missing from the library adds
    // nothing.
    EXPECT_EQ(queued().size(), 4);
}

TEST_F(DeleteTranscription, ALibraryThatCannotWriteDeletesNothing)
{
    putStatus();
    library.putRemote(QStringLiteral("t"), withRecording());
    // Queueing into pending_writes fails, so the delete is all or nothing. The transcription stays
    // listed, the status stays, nothing is queued, and exactly one line is logged.
    library.failWritesTo(QStringLiteral("pending_writes"));
    LogCapture log;
    sidebar.deleteTranscription(QStringLiteral("t"));
    EXPECT_TRUE(listed(QStringLiteral("t")));
    EXPECT_TRUE(library->recordingStatus(kStamp));
    EXPECT_TRUE(queued().isEmpty());
    const QStringList lines = log.lines("nolv.sidebar");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[sidebar] delete failed: "))) << lines.first().toStdString();

    // Once it can write again, the same delete goes through.
    library.stopFailing();
    // The same call succeeds once writes work again, so the failed attempt left nothing behind
    // that blocks a retry.
    sidebar.deleteTranscription(QStringLiteral("t"));
    EXPECT_FALSE(listed(QStringLiteral("t")));
}
