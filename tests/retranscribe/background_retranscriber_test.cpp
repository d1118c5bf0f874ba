// The re-transcriber against the Auth and Storage emulators, the user's library and the fake
// diarizing service.
#include "audiofile/mp3_encoder.h"
#include "cloud/model/segments.h"
#include "cloud/model/transcript_doc.h"
#include "core/exception.h"
#include "core/guarded_task.h"
#include "retranscriber_fixture.h"
#include "store/store_error.h"
#include "two_voices.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

using namespace nolv;
using namespace nolv::test;
using retranscribe::BackgroundRetranscriber;
using retranscribe::RetranscriberOptions;
using Reply = FakeTranscriptionService::Reply;

namespace {

// Collects the map's keys in the order toMap iterates them; the tests compare the result with
// lists written in key order.
QStringList keysOf(const cloud::FieldValue &map)
{
    QStringList keys;
    for (const auto &[key, value] : map.toMap())
        keys << key;
    return keys;
}

// Reads the document's "segments" field as rows; comparing them with kLiveRows shows whether a job
// left them alone.
QList<TranscriptRow> rowsOf(const cloud::FieldMap &fields)
{
    return cloud::model::readSegments(cloud::fieldOf(fields, QStringLiteral("segments")));
}

// The result refers into fields, so callers use it only while that map exists, as within one
// expression over document(...).
const cloud::FieldValue &reTxOf(const cloud::FieldMap &fields)
{
    return cloud::fieldOf(fields, QStringLiteral("reTx"));
}

// The rows a failed or deleted job must leave in place: every fresh transcript in these tests is
// expected to hold them, 0 to 900 ms and 900 to 1800 ms, with no speaker.
const QList<TranscriptRow> kLiveRows{{0, 900, QStringLiteral("live one"), std::nullopt}, {900, 1800, QStringLiteral("live two"), std::nullopt}};

// A 200 reply with the given body; its content type is Reply's default, which the 503 case below
// overrides with text/plain.
Reply answer(const char *json)
{
    return Reply{200, QByteArray(json)};
}

// The storage path of an uploaded source recording, e.g. uid "u1" and name "r.wav" give
// "users/u1/recordings_src/r.wav".
QString recordingPath(const QString &uid, const char *name)
{
    return QStringLiteral("users/%1/recordings_src/%2").arg(uid, QLatin1String(name));
}

} // namespace

// One short recording from enqueue to the new rows: the request as sent, the document as
// written, every log line, the queue file, and the download gone.
TEST_F(RetranscriberTest, ShortRecordingIsSentWholeAndItsRowsReplaceTheDocument)
{
    // The user stays signed in for the whole test; enqueue refuses to run without one.
    const QString uid = signIn(QStringLiteral("ann"));
    const QString docId = addTranscript(uid);
    const QString wav = files.filePath(QStringLiteral("rec.wav"));
    writeTwoVoiceWav(wav, 20000, 1);
    const QString path = recordingPath(uid, "rec_1700000000001.wav");
    // The file name at the end of this storage path is the name the request carries for the file
    // part.
    upload(uid, path, wav, QStringLiteral("audio/wav"));

    // bootstrap comes before enqueue here as in every test of the queue.
    BackgroundRetranscriber &queue = makeRetranscriber();
    queue.bootstrap();
    await(queue.enqueue(QString::fromLatin1(kKey), docId, QStringLiteral("EN"), path));
    // settled collects one (docId, outcome) pair per finished job; waitSettled(n) waits for the
    // n-th.
    ASSERT_TRUE(waitSettled(1));
    EXPECT_EQ(settled.first(), qMakePair(docId, QStringLiteral("succeeded")));

    ASSERT_EQ(service.requestCount(), 1);
    const FakeTranscriptionService::Received &request = service.requests().first();
    EXPECT_EQ(request.authorization, QByteArray("Bearer ") + kKey);
    EXPECT_TRUE(request.contentType.startsWith("multipart/form-data; boundary="));
    // The text fields in the order they are sent; the language goes as given, "EN" staying upper
    // case.
    const QList<QPair<QString, QString>> expectedFields{
        {QStringLiteral("model"), QStringLiteral("gpt-4o-transcribe-diarize")}, {QStringLiteral("response_format"), QStringLiteral("diarized_json")},
        {QStringLiteral("chunking_strategy"), QStringLiteral("auto")},           {QStringLiteral("diarize"), QStringLiteral("true")},
        {QStringLiteral("speaker_labels"), QStringLiteral("true")},              {QStringLiteral("timestamps"), QStringLiteral("segment")},
        {QStringLiteral("language"), QStringLiteral("EN")},
    };
    // fields() leaves out the file part, so this is the full list of text parts and their order.
    EXPECT_EQ(request.fields(), expectedFields);
    ASSERT_TRUE(request.file());
    // The file goes as the last part, after every text field.
    EXPECT_EQ(request.parts.last().name, QStringLiteral("file"));
    EXPECT_EQ(request.file()->fileName, QStringLiteral("rec_1700000000001.wav"));
    EXPECT_EQ(request.file()->contentType, QStringLiteral("audio/wav"));
    // The WAV is sent byte for byte, not converted.
    EXPECT_EQ(request.file()->body, readAll(wav));

    const cloud::FieldMap fields = document(uid, docId);
    const QList<TranscriptRow> rows = rowsOf(fields);
    ASSERT_GE(rows.size(), 2);
    // The fake labels the voices by pitch, so rows of the first voice's text must be speaker A and
    // all others B.
    for (const TranscriptRow &row : rows)
        EXPECT_EQ(row.speaker, row.text == TwoVoices::textOf(0) ? QStringLiteral("A") : QStringLiteral("B")) << row.text.toStdString();
    // After a success "reTx" holds only these two keys.
    EXPECT_EQ(keysOf(reTxOf(fields)), (QStringList{QStringLiteral("completedAt"), QStringLiteral("status")}));
    EXPECT_EQ(reTxOf(fields).value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    // The title is untouched: the job writes only the rows and the status map.
    EXPECT_EQ(cloud::fieldOf(fields, QStringLiteral("title")).toString(), QStringLiteral("Call"));

    // The queue file is rewritten as an empty JSON array once the job is removed.
    EXPECT_EQ(queueFile(), QByteArray("[]"));
    EXPECT_TRUE(QDir(downloads.path()).isEmpty()) << "the download is removed after the job";

    // The pump's last line, "pump idle", is logged after the job settles, so the log is read only
    // once the loop has stopped.
    ASSERT_TRUE(waitUntil([&] { return !queue.isPumping(); }));
    // The file's size in bytes appears in two of the log lines.
    const QString size = QString::number(QFileInfo(wav).size());
    const QStringList lines = logLines();
    // "status queued" comes before "enqueued": the document shows the job as queued before the job
    // joins the queue.
    const QStringList expected{
        QStringLiteral("[reTx] status queued (doc=%1) msg=-").arg(docId),
        QStringLiteral("[reTx] enqueued docId=%1; queue=1").arg(docId),
        QStringLiteral("[reTx] pump start; queue=1"),
        QStringLiteral("[reTx] START job docId=%1 uid=%2 path=%3").arg(docId, uid, path),
        QStringLiteral("[reTx] status running (doc=%1) msg=-").arg(docId),
        QStringLiteral("[reTx] file ready name=rec_1700000000001.wav bytes=%1 mime=audio/wav").arg(size),
        QStringLiteral("[reTx] REQUEST ") + service.baseUrl().toString() + QStringLiteral("/v1/audio/transcriptions"),
        QStringLiteral("[reTx] headers={Authorization: Bearer *****}"),
        QStringLiteral("[reTx] fields={model: gpt-4o-transcribe-diarize, response_format: diarized_json, chunking_strategy: auto, "
                       "diarize: true, speaker_labels: true, timestamps: segment}"),
        QStringLiteral("[reTx] files=[rec_1700000000001.wav (%1 bytes, audio/wav)]").arg(size),
    };
    // Six lines follow these: the response and body lines, whose lengths vary and are checked by
    // prefix, then the four closing lines compared exactly.
    ASSERT_GE(lines.size(), expected.size() + 6);
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
    EXPECT_TRUE(lines[expected.size()].startsWith(QStringLiteral("[reTx] RESPONSE status=200 len=")));
    EXPECT_TRUE(lines[expected.size() + 1].startsWith(QStringLiteral("[reTx] body[0..")));
    EXPECT_EQ(lines.mid(expected.size() + 2),
              (QStringList{QStringLiteral("[reTx] writing %1 segments to Firestore for %2").arg(rows.size()).arg(docId),
                           QStringLiteral("[reTx] DONE docId=") + docId, QStringLiteral("[reTx] job removed; queue now=0"),
                           QStringLiteral("[reTx] pump idle")}));
    // No line in any log may hold this text.
    for (const QString &line : log.lines(nullptr))
        EXPECT_FALSE(line.contains(QLatin1String("0123456789-secret"))) << line.toStdString();
}

// A failure leaves "status", "message" and "updatedAt" and the rows as they were; a later
// success replaces the whole map; a failure after that keeps its "completedAt".
TEST_F(RetranscriberTest, FailedThenSucceededStatusMaps)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString docId = addTranscript(uid);
    // This recording lies under "recordings", not "recordings_src", and is an MP3.
    const QString mp3Path = QStringLiteral("users/%1/recordings/rec_1700000000002.mp3").arg(uid);
    const QString mp3 = files.filePath(QStringLiteral("rec.mp3"));
    {
        QSaveFile out(mp3);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // 24000 zero samples, encoded and then flushed with finish(), make the whole file.
        audiofile::Mp3Encoder encoder(24000);
        const std::vector<qint16> silence(24000, 0);
        out.write(encoder.encode(silence.data(), qint64(silence.size())) + encoder.finish());
        // Without commit the QSaveFile discards what was written and the file does not appear.
        ASSERT_TRUE(out.commit());
    }
    upload(uid, mp3Path, mp3, QStringLiteral("audio/mpeg"));

    // Answers by request index: a failure with a JSON body, a success with one segment, then a
    // failure with a plain-text body.
    QList<Reply> replies{Reply{500, "{\"error\":\"boom\"}"}, answer(R"({"segments":[{"start":0,"end":1.5,"text":"hi","speaker":"speaker_1"}]})"),
                         Reply{503, "down", "text/plain"}};
    // The index is the number of requests the fake had handled before this one, so the three
    // enqueues below meet these three answers in order.
    service.setHandler([&](const FakeTranscriptionService::Received &, int index) { return replies.value(index); });
    BackgroundRetranscriber &queue = makeRetranscriber();
    queue.bootstrap();

    await(queue.enqueue(QString::fromLatin1(kKey), docId, QStringLiteral("auto"), mp3Path));
    ASSERT_TRUE(waitSettled(1));
    cloud::FieldMap fields = document(uid, docId);
    EXPECT_EQ(settled.last().second, QStringLiteral("failed"));
    // After a failure "reTx" holds exactly these three keys.
    EXPECT_EQ(keysOf(reTxOf(fields)), (QStringList{QStringLiteral("message"), QStringLiteral("status"), QStringLiteral("updatedAt")}));
    EXPECT_EQ(reTxOf(fields).value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    // The message is "OpenAI failed:", the HTTP status and the body as received.
    EXPECT_EQ(reTxOf(fields).value(QStringLiteral("message")).toString(), QStringLiteral("Exception: OpenAI failed: 500 {\"error\":\"boom\"}"));
    // The service's time once the write reaches it: the write carries its marker.
    const cloud::model::DocumentWrite failedWrite = queuedWrites(uid).constLast();
    // The failure is merged into the existing document rather than replacing it, which is why the
    // rows survive.
    EXPECT_EQ(failedWrite.kind, cloud::model::DocumentWrite::Kind::MergeExisting);
    // updatedAt is sent as the server-timestamp marker, filled in by the service when the write
    // arrives.
    EXPECT_TRUE(failedWrite.fields.at(QStringLiteral("reTx")).value(QStringLiteral("updatedAt")).isServerTimestamp());
    // A failed job leaves the rows as they were.
    EXPECT_EQ(rowsOf(fields), kLiveRows);
    EXPECT_TRUE(logLines().contains(QStringLiteral("[reTx] job failed & removed; queue now=0; err=Exception: OpenAI failed: 500 {\"error\":\"boom\"}")));

    // The same document again; this time the fake answers with the one segment.
    await(queue.enqueue(QString::fromLatin1(kKey), docId, QStringLiteral("auto"), mp3Path));
    ASSERT_TRUE(waitSettled(2));
    fields = document(uid, docId);
    // The success replaces the whole map: the earlier message and updatedAt are gone.
    EXPECT_EQ(keysOf(reTxOf(fields)), (QStringList{QStringLiteral("completedAt"), QStringLiteral("status")}));
    // The reply's 1.5 s becomes 1500 ms and its label "speaker_1" is expected as "B".
    EXPECT_EQ(rowsOf(fields), (QList<TranscriptRow>{{0, 1500, QStringLiteral("hi"), QStringLiteral("B")}}));
    // Kept to check that the next failure does not change it.
    const cloud::FieldValue completedAt = reTxOf(fields).value(QStringLiteral("completedAt"));

    await(queue.enqueue(QString::fromLatin1(kKey), docId, QStringLiteral("auto"), mp3Path));
    ASSERT_TRUE(waitSettled(3));
    fields = document(uid, docId);
    // A failure after a success merges its three keys into the map and keeps "completedAt".
    EXPECT_EQ(keysOf(reTxOf(fields)),
              (QStringList{QStringLiteral("completedAt"), QStringLiteral("message"), QStringLiteral("status"), QStringLiteral("updatedAt")}));
    EXPECT_EQ(reTxOf(fields).value(QStringLiteral("completedAt")), completedAt);
    // A plain-text error body appears in the message as it is.
    EXPECT_EQ(reTxOf(fields).value(QStringLiteral("message")).toString(), QStringLiteral("Exception: OpenAI failed: 503 down"));

    // The converted recording goes as it is, named and typed as MP3, without a language.
    ASSERT_EQ(service.requestCount(), 3);
    // The first of the three requests; all three send the same file.
    const FakeTranscriptionService::Received &request = service.requests().first();
    EXPECT_EQ(request.file()->fileName, QStringLiteral("rec_1700000000002.mp3"));
    EXPECT_EQ(request.file()->contentType, QStringLiteral("audio/mpeg"));
    // With the language "auto" no language field is sent at all.
    EXPECT_TRUE(request.values(QStringLiteral("language")).isEmpty());
}

// Each way a job can fail, with the text it leaves in "reTx".
TEST_F(RetranscriberTest, FailureTexts)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString wav = files.filePath(QStringLiteral("rec.wav"));
    writeTwoVoiceWav(wav, 20000, 2);
    const QString path = recordingPath(uid, "rec_1700000000003.wav");
    upload(uid, path, wav, QStringLiteral("audio/wav"));

    // One job: the fake's answer, the storage path to enqueue, and the message expected in "reTx".
    struct Case
    {
        Reply reply;
        QString storagePath;
        QString message;
    };
    // Only whitespace text and an empty list both count as no segments; in the third case each
    // segment has one time given as a string, so no row is left; the last path was never uploaded,
    // so the download fails and no request is made.
    const QList<Case> cases{
        {answer(R"({"text":"   "})"), path, QStringLiteral("Exception: No segments returned")},
        {answer(R"({"segments":[]})"), path, QStringLiteral("Exception: No segments returned")},
        {answer(R"({"segments":[{"start":"0","end":1,"text":"a"},{"start":0,"end":"1","text":"b"}]})"), path,
         QStringLiteral("Exception: Parsed empty rows")},
        {Reply{401, R"({"error":{"message":"Incorrect API key"}})"}, path,
         QStringLiteral(R"(Exception: OpenAI failed: 401 {"error":{"message":"Incorrect API key"}})")},
        {answer("{}"), recordingPath(uid, "rec_1700000000099.wav"),
         QStringLiteral("Exception: Download failed: Object '%1' does not exist.").arg(recordingPath(uid, "rec_1700000000099.wav"))},
    };
    // The last case's answer is never asked for, since its download fails first; so request i
    // meets case i for the earlier cases.
    service.setHandler([&](const FakeTranscriptionService::Received &, int index) { return cases.value(index).reply; });
    BackgroundRetranscriber &queue = makeRetranscriber();
    queue.bootstrap();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        // A fresh transcript per case, so each check sees only its own job's status and rows.
        const QString docId = addTranscript(uid);
        await(queue.enqueue(QString::fromLatin1(kKey), docId, QStringLiteral("en"), cases[i].storagePath));
        // The settled count grows by one per case, hence i + 1.
        ASSERT_TRUE(waitSettled(int(i + 1)));
        const cloud::FieldMap fields = document(uid, docId);
        EXPECT_EQ(reTxOf(fields).value(QStringLiteral("message")).toString(), cases[i].message);
        // No failure, whatever its cause, touches the rows.
        EXPECT_EQ(rowsOf(fields), kLiveRows);
    }
    // The download is removed after failed jobs as well.
    EXPECT_TRUE(QDir(downloads.path()).isEmpty());
}

// A second enqueue while a job runs only joins the queue; the same loop takes it next.
TEST_F(RetranscriberTest, SecondEnqueueWhileRunningOnlyAppends)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString wav = files.filePath(QStringLiteral("rec.wav"));
    writeTwoVoiceWav(wav, 20000, 3);
    const QString path = recordingPath(uid, "rec_1700000000004.wav");
    upload(uid, path, wav, QStringLiteral("audio/wav"));
    const QString first = addTranscript(uid);
    const QString second = addTranscript(uid);

    BackgroundRetranscriber &queue = makeRetranscriber();
    queue.bootstrap();
    // While held, the fake keeps its answers, so the first job stays in the middle of its request.
    service.hold(true);
    await(queue.enqueue(QString::fromLatin1(kKey), first, QStringLiteral("auto"), path));
    // Once the request has reached the fake, the first job is certainly running.
    ASSERT_TRUE(waitUntil([&] { return service.waiting() == 1; }));
    await(queue.enqueue(QString::fromLatin1(kKey), second, QStringLiteral("auto"), path));

    // The running job stays in the queue until it ends, so both are in it.
    EXPECT_EQ(queue.queue().size(), 2);
    // The queue file mirrors the queue in memory.
    EXPECT_EQ(QJsonDocument::fromJson(queueFile()).array().size(), 2);
    EXPECT_EQ(reTxOf(document(uid, first)).value(QStringLiteral("status")).toString(), QStringLiteral("running"));
    EXPECT_EQ(reTxOf(document(uid, second)).value(QStringLiteral("status")).toString(), QStringLiteral("queued"));
    // The second enqueue starts no second loop: "pump start" is logged only once.
    EXPECT_EQ(logLines().count(QStringLiteral("[reTx] pump start; queue=1")), 1);
    EXPECT_EQ(logLines().filter(QStringLiteral("[reTx] pump start")).size(), 1);

    // Held must be switched off before release, or the second job's request would be held in turn.
    service.hold(false);
    service.release();
    ASSERT_TRUE(waitSettled(2));
    // The jobs settle in the order they were queued.
    EXPECT_EQ(settled, (QList<QPair<QString, QString>>{{first, QStringLiteral("succeeded")}, {second, QStringLiteral("succeeded")}}));
    EXPECT_EQ(service.requestCount(), 2);
}

// A job queued before a restart runs after it, with the configured key; another user's job
// waits in the file; nobody signed in means nothing is queued or written.
TEST_F(RetranscriberTest, RestartRunsTheQueuedJobWithTheConfiguredKey)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString docId = addTranscript(uid);
    const QString wav = files.filePath(QStringLiteral("rec.wav"));
    writeTwoVoiceWav(wav, 20000, 4);
    const QString path = recordingPath(uid, "rec_1700000000005.wav");
    upload(uid, path, wav, QStringLiteral("audio/wav"));

    // Another user's job, written as a literal; it must stay in the file byte for byte.
    const QByteArray otherJob = R"({"uid":"someone-else","docId":"d9","languageCode":"auto","storagePath":"users/someone-else/recordings_src/rec_1700000000000.wav","enqueuedAtMs":1})";
    // This user's job asks for "fr"; the queue file carries no key.
    const QByteArray mine = QStringLiteral(R"({"uid":"%1","docId":"%2","languageCode":"fr","storagePath":"%3","enqueuedAtMs":1700000000000})")
                                .arg(uid, docId, path)
                                .toUtf8();
    {
        // Written before the re-transcriber is made, so that bootstrap finds both jobs in the
        // file.
        QFile file(dataDir.filePath(QStringLiteral("nolv_retranscribe_queue.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile closes at the end of this block, so the file is complete before bootstrap
        // reads it.
        file.write('[' + otherJob + ',' + mine + ']');
    }

    // The configured key is the one a restored job is sent with, as the queue file holds none.
    BackgroundRetranscriber &queue = makeRetranscriber({}, QStringLiteral("sk-configured"));
    queue.bootstrap();
    // A second bootstrap must not run the job twice: only one request is expected.
    queue.bootstrap(); // once only
    ASSERT_TRUE(waitSettled(1));
    EXPECT_EQ(settled.first(), qMakePair(docId, QStringLiteral("succeeded")));
    ASSERT_EQ(service.requestCount(), 1);
    EXPECT_EQ(service.requests().first().authorization, QByteArray("Bearer sk-configured"));
    // The restored job keeps its language.
    EXPECT_EQ(service.requests().first().values(QStringLiteral("language")), QStringList{QStringLiteral("fr")});
    ASSERT_TRUE(waitUntil([&] { return !queue.isPumping(); }));
    // The other user's entry comes back byte for byte, so the rewritten file must use the same key
    // order and compact form as the literal.
    EXPECT_EQ(queueFile(), '[' + otherJob + ']');

    // From here nobody is signed in.
    await(auth->signOut());
    const QString another = addTranscript(uid);
    try {
        // enqueue must throw before it queues or writes anything.
        await(queue.enqueue(QString::fromLatin1(kKey), another, QStringLiteral("auto"), path));
        ADD_FAILURE() << "enqueue without a user succeeded";
    } catch (const Exception &error) {
        EXPECT_EQ(error.toString(), QStringLiteral("Exception: Not signed in"));
    }
    // No status map is written for a job that was refused.
    EXPECT_FALSE(document(uid, another).count(QStringLiteral("reTx")));
    // The file still holds only the other user's job.
    EXPECT_EQ(queueFile(), '[' + otherJob + ']');
}

// When even the "failed" status cannot be written (here: the library cannot write as the
// failure is written), the loop goes on with the next job.
TEST_F(RetranscriberTest, LoopGoesOnWhenTheFailedStatusCannotBeWritten)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString wav = files.filePath(QStringLiteral("rec.wav"));
    writeTwoVoiceWav(wav, 20000, 5);
    const QString path = recordingPath(uid, "rec_1700000000006.wav");
    upload(uid, path, wav, QStringLiteral("audio/wav"));
    const QString first = addTranscript(uid);
    const QString second = addTranscript(uid);

    // The first request fails; every later one is answered from the audio.
    service.setHandler([](const FakeTranscriptionService::Received &request, int index) {
        return index == 0 ? Reply{500, "{}"} : FakeTranscriptionService::diarize(request);
    });
    BackgroundRetranscriber &queue = makeRetranscriber();
    queue.bootstrap();
    // Held, so both jobs are queued while the first waits at the fake.
    service.hold(true);
    await(queue.enqueue(QString::fromLatin1(kKey), first, QStringLiteral("auto"), path));
    await(queue.enqueue(QString::fromLatin1(kKey), second, QStringLiteral("auto"), path));
    ASSERT_TRUE(waitUntil([&] { return service.waiting() == 1; }));
    // Writes start failing when the "status failed" line is logged and work again once the job is
    // removed, so exactly the failure's status write fails; this relies on that line being logged
    // before the write.
    log.onLine = [&](const QString &, const QString &line) {
        if (line.startsWith(QStringLiteral("[reTx] status failed ")))
            failWrites(uid, true);
        else if (line.startsWith(QStringLiteral("[reTx] job failed & removed")))
            failWrites(uid, false);
    };
    // Held is switched off first so the second job's request is answered at once.
    service.hold(false);
    service.release();
    ASSERT_TRUE(waitSettled(2));
    log.onLine = nullptr;
    EXPECT_EQ(settled[0], qMakePair(first, QStringLiteral("failed")));
    EXPECT_EQ(settled[1], qMakePair(second, QStringLiteral("succeeded")));
    // The failed status was never written, so the first document still reads "running".
    EXPECT_EQ(reTxOf(document(uid, first)).value(QStringLiteral("status")).toString(), QStringLiteral("running"));
    // The lost status write is logged once, and the loop goes on.
    EXPECT_EQ(logLines().filter(QStringLiteral("[reTx] could not mark the job failed: ")).size(), 1);
    // Both jobs are removed from the file, the failed one included.
    EXPECT_EQ(queueFile(), QByteArray("[]"));
}

// Its user signs out in the middle of a job: nothing goes to the service while nobody could
// record the outcome, the job stays queued (its document still reads "running"), and it runs
// to its end once they are back, also when the sign-out cut off the writing of a failure.
TEST_F(RetranscriberTest, JobWhoseUserSignsOutMidRunRunsAgainWhenTheyReturn)
{
    const QString uid = signIn(QStringLiteral("ann"));
    // One recording serves both cases.
    const QString path = uploadedRecording(uid, QStringLiteral("rec_1700000000007.wav"), 6);

    struct Case
    {
        const char *name;
        const char *signOutAt; // the line at which the user signs out
        int failedReplies;     // answers that fail before the sign-out
    };
    // One case signs out once the file is downloaded; the other signs out as the status of a
    // failed request is being written.
    const QList<Case> cases{
        {"after the download", "[reTx] file ready ", 0},
        {"while the failure is written", "[reTx] status failed ", 1},
    };
    BackgroundRetranscriber &queue = makeRetranscriber();
    queue.bootstrap();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString docId = addTranscript(uid);
        // Counts from earlier cases, so the handler and the checks below see only this case's
        // requests and outcomes.
        const int before = service.requestCount();
        const int settledBefore = int(settled.size());
        // The first failedReplies requests of this case fail; later ones are answered from the
        // audio.
        service.setHandler([&](const FakeTranscriptionService::Received &request, int index) {
            return index - before < c.failedReplies ? Reply{500, "{}"} : FakeTranscriptionService::diarize(request);
        });
        bool signedOut = false;
        // Signs out once, at the first line that starts with this case's text.
        log.onLine = [&](const QString &, const QString &line) {
            if (!signedOut && line.startsWith(QLatin1String(c.signOutAt))) {
                signedOut = true;
                // Started without waiting, since this runs inside the log callback.
                startGuarded(auth.get(), auth->signOut(), {});
            }
        };
        await(queue.enqueue(QString::fromLatin1(kKey), docId, QStringLiteral("auto"), path));
        // Waits until the user is out and the loop has stopped with the job still unfinished.
        ASSERT_TRUE(waitUntil([&] { return signedOut && !queue.isPumping(); }, std::chrono::seconds(60)));
        log.onLine = nullptr;
        // The job is kept in the queue for its user.
        EXPECT_EQ(queue.queue().size(), 1) << "kept for its user";
        EXPECT_EQ(int(settled.size()), settledBefore);
        // After the sign-out no request is sent; only the failing ones of the second case had gone
        // out.
        EXPECT_EQ(service.requestCount(), before + c.failedReplies) << "nothing sent while signed out";
        EXPECT_EQ(reTxOf(document(uid, docId)).value(QStringLiteral("status")).toString(), QStringLiteral("running"));

        // Signing the same user in again returns the same uid, and the job resumes with no new
        // enqueue.
        ASSERT_EQ(signIn(QStringLiteral("ann")), uid);
        ASSERT_TRUE(waitSettled(settledBefore + 1));
        EXPECT_EQ(settled.last(), qMakePair(docId, QStringLiteral("succeeded")));
        EXPECT_EQ(reTxOf(document(uid, docId)).value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
        // Exactly one more request: the one that succeeds.
        EXPECT_EQ(service.requestCount(), before + c.failedReplies + 1);
        ASSERT_TRUE(waitUntil([&] { return !queue.isPumping(); }));
        EXPECT_EQ(queueFile(), QByteArray("[]"));
    }
}

// A transcript deleted while its job waits, or while the service works on it, stays deleted:
// each such job ends with one line and no further write, no request is made for a document
// that is gone, and the loop goes on with the next job. Queueing a deleted one creates nothing.
TEST_F(RetranscriberTest, DeletedTranscriptIsNotWrittenAgain)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString path = uploadedRecording(uid, QStringLiteral("rec_1700000000008.wav"), 8);
    // The first is deleted while the fake holds its request, the second before its turn, the third
    // is kept.
    const QString during = addTranscript(uid), waiting = addTranscript(uid), kept = addTranscript(uid);
    // Reads the library's copy, which the sync updates once a deletion comes in.
    const auto exists = [&](const QString &docId) { return library(uid).fields(docId).has_value(); };

    BackgroundRetranscriber &queue = makeRetranscriber();
    queue.bootstrap();
    // Held, so the first job is at the fake when its document is deleted.
    service.hold(true);
    for (const QString &docId : {during, waiting, kept})
        await(queue.enqueue(QString::fromLatin1(kKey), docId, QStringLiteral("auto"), path));
    ASSERT_TRUE(waitUntil([&] { return service.waiting() == 1; }, std::chrono::seconds(60)));
    removeRemote(uid, during); // deleted on another computer: sync brings the deletion in
    // Deleted while its job is still waiting in the queue.
    removeRemote(uid, waiting);
    service.hold(false);
    service.release();
    ASSERT_TRUE(waitSettled(3));
    ASSERT_TRUE(waitUntil([&] { return !queue.isPumping(); }));

    // A deleted document settles as "deleted", not "failed".
    EXPECT_EQ(settled, (QList<QPair<QString, QString>>{{during, QStringLiteral("deleted")}, {waiting, QStringLiteral("deleted")},
                                                        {kept, QStringLiteral("succeeded")}}));
    EXPECT_FALSE(exists(during));
    EXPECT_FALSE(exists(waiting));
    EXPECT_EQ(reTxOf(document(uid, kept)).value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"));
    // Two requests: the one already under way and the kept one; none is sent for the document
    // deleted while it waited.
    EXPECT_EQ(service.requestCount(), 2);
    const QStringList lines = logLines();
    for (const QString &docId : {during, waiting}) {
        // Each deleted job ends with a single "transcript deleted" line.
        EXPECT_EQ(lines.filter(docId).filter(QStringLiteral("[reTx] transcript deleted")).size(), 1) << docId.toStdString();
        // No failed status is written for a document that is gone.
        EXPECT_TRUE(lines.filter(QStringLiteral("[reTx] status failed (doc=") + docId).isEmpty());
    }
    EXPECT_EQ(queueFile(), QByteArray("[]"));

    // Queueing a deleted transcript throws the store's "not-found" error.
    try {
        await(queue.enqueue(QString::fromLatin1(kKey), waiting, QStringLiteral("auto"), path));
        ADD_FAILURE() << "a deleted transcript was queued";
    } catch (const store::StoreError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("not-found"));
    }
    // The refused enqueue does not recreate the document.
    EXPECT_FALSE(exists(waiting));
    EXPECT_TRUE(queue.queue().isEmpty());
}

// The key travels only over https or to this machine.
TEST(TranscriptionClientSafety, KeyIsNeverSentInTheClear)
{
    // An http address that is not this machine.
    retranscribe::TranscriptionClient client(QUrl(QStringLiteral("http://transcribe.example.com")));
    retranscribe::TranscriptionRequest request{QStringLiteral("sk-x"), QStringLiteral("en"), QStringLiteral("a.wav"), QStringLiteral("audio/wav"), {}, "RIFF", 4, {}};
    try {
        // send must refuse before the key leaves.
        await(client.send(request));
        ADD_FAILURE() << "sent over http";
    } catch (const Exception &error) {
        // The message names the refused address.
        EXPECT_EQ(error.message(), QStringLiteral("The key is only sent over https, not to http://transcribe.example.com"));
    }
}
