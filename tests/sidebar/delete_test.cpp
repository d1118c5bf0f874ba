// Deleting a transcription against the Firestore and Storage emulators: shared recordings,
// missing objects, a permission error on one object, documents without recordings.
#include "cloud_fixture.h"

#include "sidebar/delete_transcription.h"
#include "support/log_capture.h"

using namespace nolv;
using namespace nolv::sidebar;
using namespace nolv::test;
using cloud::model::RecordingStamp;

namespace {

const QString kStamp = QStringLiteral("1700000000123");

// Fails exactly one token request by handing out a stranger's token, then forwards.
class OneStrangerTokenSource : public cloud::TokenSource
{
public:
    explicit OneStrangerTokenSource(cloud::TokenSource &inner) : m_inner(inner) {}
    int strangerAtCall = -1; // which call (0-based) gets the stranger's token
    QCoro::Task<QString> idToken() override
    {
        if (m_calls++ == strangerAtCall)
            co_return emulatorIdToken(QStringLiteral("stranger"));
        co_return co_await m_inner.idToken();
    }

private:
    cloud::TokenSource &m_inner;
    int m_calls = 0;
};

class DeleteTranscription : public CloudTest
{
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        uid = signIn(QStringLiteral("ada"));
        stamp = *RecordingStamp::parse(kStamp);
        mp3 = cloud::model::convertedRecordingPath(uid, stamp);
        wav = cloud::model::sourceRecordingPath(uid, stamp);
        statusDoc = cloud::model::recordingStatusDocPath(uid, stamp);
    }

    cloud::FieldMap withRecording() const
    {
        return {{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("recordingStamp"), kStamp}, {QStringLiteral("recordingSrcPath"), wav}};
    }
    void putRecording()
    {
        putObject(uid, mp3);
        putObject(uid, wav);
        as(uid);
        await(checkFirestore().set(statusDoc, {{QStringLiteral("status"), QStringLiteral("uploaded")}}));
    }
    void remove(const QString &docId, const cloud::FieldMap &fields, cloud::Storage *using_ = nullptr)
    {
        await(deleteTranscription(firestore(), using_ ? *using_ : *storage, uid, DeletionPlan::of(uid, docId, fields)));
    }
    QString doc(const QString &id) const { return cloud::model::transcriptDocPath(uid, id); }

    QString uid, mp3, wav, statusDoc;
    RecordingStamp stamp = RecordingStamp::fromEpochMs(0);
};

} // namespace

TEST_F(DeleteTranscription, ASharedRecordingGoesWithTheLastTranscription)
{
    putRecording();
    putTranscript(uid, QStringLiteral("first"), withRecording());
    putTranscript(uid, QStringLiteral("second"), withRecording());
    LogCapture log;

    remove(QStringLiteral("first"), withRecording());
    EXPECT_FALSE(documentExists(uid, doc(QStringLiteral("first"))));
    EXPECT_TRUE(documentExists(uid, statusDoc));
    EXPECT_TRUE(objectExists(uid, mp3));
    EXPECT_TRUE(objectExists(uid, wav));

    remove(QStringLiteral("second"), withRecording());
    EXPECT_FALSE(documentExists(uid, doc(QStringLiteral("second"))));
    EXPECT_FALSE(documentExists(uid, statusDoc));
    EXPECT_FALSE(objectExists(uid, mp3));
    EXPECT_FALSE(objectExists(uid, wav));
    EXPECT_TRUE(log.lines("nolv.sidebar").isEmpty()) << log.lines("nolv.sidebar").join(u'\n').toStdString();
}

TEST_F(DeleteTranscription, AMissingConvertedRecordingIsNoFailureAndNotLogged)
{
    putObject(uid, wav); // the MP3 never appeared
    putTranscript(uid, QStringLiteral("t"), withRecording());
    LogCapture log;
    remove(QStringLiteral("t"), withRecording());
    EXPECT_FALSE(documentExists(uid, doc(QStringLiteral("t"))));
    EXPECT_FALSE(objectExists(uid, wav));
    EXPECT_TRUE(log.lines("nolv.sidebar").isEmpty());
}

TEST_F(DeleteTranscription, APermissionErrorOnTheMp3IsLoggedAndTheWavStillGoes)
{
    putRecording();
    putTranscript(uid, QStringLiteral("t"), withRecording());
    OneStrangerTokenSource tokens(*auth);
    tokens.strangerAtCall = 0; // the first storage request: the MP3's deletion
    cloud::Storage refused(emulators.settings(), tokens);
    LogCapture log;
    remove(QStringLiteral("t"), withRecording(), &refused);
    EXPECT_TRUE(objectExists(uid, mp3));
    EXPECT_FALSE(objectExists(uid, wav));
    const QStringList lines = log.lines("nolv.sidebar");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[sidebar] mp3 delete failed: unauthorized User does not have permission")))
        << lines.first().toStdString();
}

TEST_F(DeleteTranscription, WithoutRecordingOnlyTheDocumentGoes)
{
    // Only a source path: that object goes too, without any MP3 request.
    const QString other = QStringLiteral("users/%1/elsewhere/take.wav").arg(uid);
    putObject(uid, other);
    putObject(uid, wav);
    putTranscript(uid, QStringLiteral("src"), {{QStringLiteral("recordingSrcPath"), other}});
    putTranscript(uid, QStringLiteral("none"), {{QStringLiteral("title"), QStringLiteral("x")}});
    // A stamp that is not one builds no path: the objects of a valid stamp stay.
    putTranscript(uid, QStringLiteral("bad"), {{QStringLiteral("recordingStamp"), QStringLiteral("17000/../x")}});
    LogCapture log;

    remove(QStringLiteral("src"), {{QStringLiteral("recordingSrcPath"), other}});
    remove(QStringLiteral("none"), {{QStringLiteral("title"), QStringLiteral("x")}});
    remove(QStringLiteral("bad"), {{QStringLiteral("recordingStamp"), QStringLiteral("17000/../x")}});
    EXPECT_FALSE(objectExists(uid, other));
    EXPECT_TRUE(objectExists(uid, wav));
    for (const QString &id : {QStringLiteral("src"), QStringLiteral("none"), QStringLiteral("bad")})
        EXPECT_FALSE(documentExists(uid, doc(id))) << id.toStdString();
    EXPECT_TRUE(log.lines("nolv.sidebar").isEmpty());
}

TEST_F(DeleteTranscription, AFailedBatchDeletesNothing)
{
    putRecording();
    putTranscript(uid, QStringLiteral("t"), withRecording());
    signOut(); // the application's clients now ask without a token: the rules refuse
    LogCapture log;
    remove(QStringLiteral("t"), withRecording());
    EXPECT_TRUE(documentExists(uid, doc(QStringLiteral("t"))));
    EXPECT_TRUE(documentExists(uid, statusDoc));
    EXPECT_TRUE(objectExists(uid, mp3));
    EXPECT_TRUE(objectExists(uid, wav));
    const QStringList lines = log.lines("nolv.sidebar");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[sidebar] delete failed: "))) << lines.first().toStdString();
}
