/*
 * Runs BackgroundWavUploader against the Firebase emulators. A signed-in user's recordings are
 * queued, their status documents are written to that user's local library, and the WAV files are
 * pushed to storage through a TcpGate the test can close to make the network fail. Assertions read
 * the `settled` map fed by itemSettled, the exact log lines captured under nolv.upload, and the
 * queue file, library and stored object read back directly. The log's onLine hook lets a test act
 * at a chosen moment. A second storage client bypasses the gate, and timings are scaled so backoff
 * takes milliseconds.
 */
#include "upload/background_wav_uploader.h"

#include "cloud/auth/firebase_auth.h"
#include "cloud/cloud_error.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "core/guarded_task.h"
#include "store/library_hub.h"
#include "log_lines.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "support/tcp_gate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nolv;
using cloud::CloudError;
using cloud::FieldMap;
using cloud::FieldValue;
using cloud::StaticTokenSource;
using test::await;
using test::waitUntil;
using upload::BackgroundWavUploader;
using upload::UploaderTimings;

namespace {

// The waits at a hundredth of their length: 20 ms for each 2 s.
constexpr UploaderTimings kTimings{20ms, 20ms};

// Hands out the tokens of whichever Firebase client the current test made, so that one
// Firestore client serves the whole test program (gRPC's threads outlive single tests).
class ForwardingTokenSource : public cloud::TokenSource
{
public:
    // Null between tests. idToken then yields an empty token and invalidateToken does nothing.
    cloud::TokenSource *target = nullptr;
    QCoro::Task<QString> idToken() override
    {
        if (!target)
            co_return QString();
        // Forwards to whichever auth client SetUp assigned for the current test.
        co_return co_await target->idToken();
    }
    void invalidateToken() override
    {
        if (target)
            target->invalidateToken();
    }
};

ForwardingTokenSource &uploaderTokens()
{
    // Allocated once and never freed, so the storage clients that hold it never see it destroyed,
    // not even during static teardown.
    static auto *tokens = new ForwardingTokenSource;
    return *tokens;
}

// The token the checks read with; set to the owner of what is read.
StaticTokenSource &checkTokens()
{
    // Starts empty. object() and download() set it to the owner's emulator token before each read.
    static auto *tokens = new StaticTokenSource(QString());
    return *tokens;
}

QByteArray wavBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeded with the size, so equal sizes give equal bytes. This lets tests compare a file with
    // wavBytes(5000) instead of keeping a copy.
    QRandomGenerator generator{quint32(size)};
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    // Overwrites the first four bytes with "RIFF", or fewer for tiny sizes: size 2 writes "RI".
    bytes.replace(0, std::min<qint64>(4, size), QByteArray("RIFF").left(size));
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Distinct stamps per test, e.g. stampOf(7) is "1700000000007". They are parsed with
// RecordingStamp::parse, whose result recordingStamp dereferences unchecked.
QString stampOf(int n)
{
    return QString::number(1700000000000 + n);
}

cloud::model::RecordingStamp recordingStamp(const QString &digits)
{
    return *cloud::model::RecordingStamp::parse(digits);
}

class UploaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulators = test::Emulators::running();
        emulators.wipe();
        const QString storageHost = emulators.storageHost;
        // The gate listens on a port of its own and forwards to the storage emulator's port, taken
        // from the part of storageHost after the last ':'.
        gate = std::make_unique<test::TcpGate>(quint16(storageHost.section(u':', -1).toUInt()));
        settings = emulators.settings();
        // Only the uploader's settings point storage at the gate. checkStorage below uses the
        // unmodified emulator settings, so checks still reach storage while the gate is closed.
        settings.emulators.storage = QStringLiteral("127.0.0.1:%1").arg(gate->port());

        auth = std::make_unique<cloud::FirebaseAuth>(settings, std::make_shared<cloud::MemoryRefreshTokenStore>());
        // The signed-in user's library, opened at sign-in as the application does.
        libraries = std::make_unique<store::LibraryHub>(store::LibraryHub::Options{dataDir.path(), store::Library::Mode::Cloud, {}});
        // Opens the signed-in user's library, or none after sign-out. The uploader's status writes
        // fail while it is closed, as HeadEntryWaitsForItsOwnUserAndBlocksTheRest shows.
        auth->subscribeAuthState(libraries.get(), [this](const std::optional<cloud::User> &user) {
            libraries->follow(user ? std::optional<QString>(user->uid) : std::nullopt);
        });
        await(auth->initialize());
        // Points the shared token source at this test's auth client before the uploader's storage
        // client is built on it.
        uploaderTokens().target = auth.get();
        // Each attempt fails at once while the gate is closed (the client's own retries are
        // tested with the client).
        storage = std::make_unique<cloud::Storage>(settings, uploaderTokens());
        storage->setMaxUploadRetryTime(0ms);
        checkStorage = std::make_unique<cloud::Storage>(emulators.settings(), checkTokens());
        ASSERT_TRUE(dataDir.isValid());
        ASSERT_TRUE(wavDir.isValid());
    }

    void TearDown() override
    {
        // The uploader goes first, then the token source is detached from `auth`, which is
        // destroyed after TearDown. Later tests then never reach a freed client.
        uploader.reset();
        uploaderTokens().target = nullptr;
    }

    BackgroundWavUploader &makeUploader(UploaderTimings timings = kTimings, QString directory = {})
    {
        store::LibraryHub *hub = libraries.get();
        // The uploader finds libraries through the hub, one per uid, as opened by the sign-in
        // subscription in SetUp.
        uploader = std::make_unique<BackgroundWavUploader>(*auth, [hub](const QString &uid) { return hub->libraryOf(uid); }, *storage,
                                                           directory.isEmpty() ? dataDir.path() : directory, wavDir.path(), timings);
        // Connected with the uploader as context, so the handler is dropped together with the
        // uploader. A destroyed uploader cannot add to `settled`.
        QObject::connect(uploader.get(), &BackgroundWavUploader::itemSettled, uploader.get(),
                         [this](const QString &stamp, const QString &status) { settled.insert(stamp, status); });
        return *uploader;
    }

    QString signIn(const QString &googleId)
    {
        const QJsonObject claims{{QStringLiteral("sub"), googleId}, {QStringLiteral("email"), googleId + QStringLiteral("@example.com")}};
        // Signs in through the emulator with made-up Google claims; the same googleId always
        // yields the same uid.
        return await(auth->signInWithGoogle(test::googleClaims(claims), QString())).uid;
    }

    QString wav(const QString &stamp, qint64 size)
    {
        // Recordings are created in wavDir as nolv_<stamp>.wav. The uploader is given wavDir as
        // its recordings folder.
        const QString path = wavDir.filePath(QStringLiteral("nolv_%1.wav").arg(stamp));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(wavBytes(size));
        return path;
    }

    bool waitSettled(const QString &stamp, std::chrono::milliseconds timeout = 60s)
    {
        // Waits until itemSettled has reported this stamp, with any status; up to a minute by
        // default.
        return waitUntil([&] { return settled.contains(stamp); }, timeout);
    }

    // The recording's status document as the user's library holds it (and pushes it to the
    // cloud), whether or not they are signed in now.
    cloud::Document statusDoc(const QString &uid, const QString &stamp)
    {
        // Opens the user's library directly, so the status can be read whether or not that user is
        // signed in. `exists` is false when the library has no status for the stamp.
        const auto library = store::Library::open({dataDir.path(), uid, store::Library::Mode::Cloud, {}});
        const std::optional<FieldMap> fields = library->recordingStatus(stamp);
        cloud::Document document;
        document.exists = fields.has_value();
        document.fields = fields.value_or(FieldMap{});
        return document;
    }

    // The writes the user's library keeps for the cloud, in order.
    QList<cloud::model::DocumentWrite> queuedWrites(const QString &uid)
    {
        QList<cloud::model::DocumentWrite> writes;
        const auto library = store::Library::open({dataDir.path(), uid, store::Library::Mode::Cloud, {}});
        // Concatenates the writes of every pending entry, keeping their order.
        for (const store::PendingWrite &entry : library->pendingWrites())
            writes += entry.writes;
        return writes;
    }

    QString statusOf(const QString &uid, const QString &stamp) { return statusDoc(uid, stamp).value(QStringLiteral("status")).toString(); }

    // The stored source recording, or nothing.
    std::optional<cloud::StorageMetadata> object(const QString &uid, const QString &stamp)
    {
        checkTokens().setToken(test::emulatorIdToken(uid));
        try {
            // An absent object is reported as the error "object-not-found"; any other error code
            // fails the test and also returns nothing.
            return await(checkStorage->metadata(cloud::model::sourceRecordingPath(uid, recordingStamp(stamp))));
        } catch (const CloudError &error) {
            EXPECT_EQ(error.code(), QStringLiteral("object-not-found"));
            return std::nullopt;
        }
    }

    QByteArray download(const QString &uid, const QString &stamp)
    {
        checkTokens().setToken(test::emulatorIdToken(uid));
        const QString target = wavDir.filePath(QStringLiteral("downloaded.wav"));
        // Reads back through the ungated client into a scratch file in wavDir.
        await(checkStorage->writeToFile(cloud::model::sourceRecordingPath(uid, recordingStamp(stamp)), target));
        return readAll(target);
    }

    QString queueFilePath() const { return dataDir.filePath(QStringLiteral("nolv_upload_queue.json")); }
    QByteArray queueFile() const { return readAll(queueFilePath()); }
    // "attempts" of the first entry in the queue file.
    int savedAttempts() const
    {
        const QByteArray bytes = queueFile();
        // Finds the first `"attempts":` and parses what follows up to the next '}'. The 11 skipped
        // characters are that key with its quotes and colon. `"attempts":3}` gives 3; -1 means no
        // such key or no file.
        const qsizetype at = bytes.indexOf("\"attempts\":");
        return at < 0 ? -1 : bytes.mid(at + 11).split('}').first().toInt();
    }

    void writeQueueFile(const QByteArray &content)
    {
        QFile file(queueFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Captures every log line of the nolv.upload category. Tests clear it, count lines, and set
    // onLine to act as a given line is logged.
    test::LogLines log{"nolv.upload"};
    test::Emulators emulators;
    env::Settings settings;
    std::unique_ptr<test::TcpGate> gate;
    std::unique_ptr<cloud::FirebaseAuth> auth;
    std::unique_ptr<cloud::Storage> storage;
    std::unique_ptr<cloud::Storage> checkStorage;
    QTemporaryDir dataDir;
    QTemporaryDir wavDir;
    std::unique_ptr<store::LibraryHub> libraries;
    std::unique_ptr<BackgroundWavUploader> uploader;
    // Stamp to final status ("uploaded", "empty", "failed"), filled by itemSettled.
    QHash<QString, QString> settled;
};

// The whole road of one recording, line by line; and the size rule on both sides of 100 bytes.
TEST_F(UploaderTest, UploadsRecordingsOver100BytesAndSettlesSmallerOnesAsEmpty)
{
    const QString uid = signIn(QStringLiteral("ann"));
    BackgroundWavUploader &up = makeUploader();
    // Loads the saved queue and starts work; enqueue alone does not replace it.
    up.bootstrap();
    const QString source = QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo.monitor");

    // 100 bytes is the largest size settled as "empty" without an upload; 101 bytes is uploaded.
    for (const qint64 size : {100, 101}) {
        SCOPED_TRACE(size);
        const QString stamp = stampOf(int(size));
        const QString path = wav(stamp, size);
        const QByteArray bytes = readAll(path);
        log.clear();
        await(up.enqueue(path, uid, recordingStamp(stamp), source, QStringLiteral("fr")));
        ASSERT_TRUE(waitSettled(stamp));
        // Settling is reported before the worker stops, so the test also waits for the pump to end
        // before reading the queue file.
        ASSERT_TRUE(waitUntil([&] { return !up.isPumping(); }));

        const bool uploaded = size > 100;
        EXPECT_EQ(settled.value(stamp), uploaded ? QStringLiteral("uploaded") : QStringLiteral("empty"));
        const cloud::Document doc = statusDoc(uid, stamp);
        const QString objectPath = QStringLiteral("users/%1/recordings_src/rec_%2.wav").arg(uid, stamp);
        EXPECT_EQ(doc.value(QStringLiteral("status")), FieldValue(settled.value(stamp)));
        // The service's time, once the write reaches it; on this computer until then: null.
        EXPECT_TRUE(doc.fields.contains(QStringLiteral("createdAt")) && doc.value(QStringLiteral("createdAt")).isNull());
        EXPECT_TRUE(queuedWrites(uid).value(0).fields.at(QStringLiteral("createdAt")).isServerTimestamp());
        EXPECT_EQ(doc.value(QStringLiteral("srcPath")), FieldValue(objectPath));
        EXPECT_TRUE(doc.value(QStringLiteral("mp3Path")).isNull() && doc.fields.contains(QStringLiteral("mp3Path")));
        EXPECT_TRUE(doc.value(QStringLiteral("mp3Url")).isNull() && doc.fields.contains(QStringLiteral("mp3Url")));
        EXPECT_EQ(doc.value(QStringLiteral("languageCode")), FieldValue("fr"));
        EXPECT_EQ(doc.value(QStringLiteral("sourceId")), FieldValue(source));
        EXPECT_FALSE(doc.fields.contains(QStringLiteral("error")));
        // The local recording is deleted both after an upload and when it is settled as empty.
        EXPECT_FALSE(QFile::exists(path)) << "the local file is deleted either way";
        EXPECT_EQ(queueFile(), QByteArray("[]"));

        const std::optional<cloud::StorageMetadata> stored = object(uid, stamp);
        ASSERT_EQ(stored.has_value(), uploaded);
        if (!uploaded) {
            EXPECT_EQ(log.count(QStringLiteral("[uploader] file too small (100 B); skipping upload")), 1);
            continue;
        }
        EXPECT_EQ(stored->contentType, QStringLiteral("audio/wav"));
        EXPECT_EQ(stored->customMetadata, (cloud::CustomMetadata{{QStringLiteral("sourceId"), source}, {QStringLiteral("languageCode"), QStringLiteral("fr")}}));
        EXPECT_EQ(download(uid, stamp), bytes);

        const QString queued = QStringLiteral("[uploader] queue file at: ") + queueFilePath();
        // The exact trace of one upload. The queue is saved three times, on enqueue, at
        // "uploading" and after removal, and the attempt counter is numbered out of five.
        const QStringList expected{
            QStringLiteral("[uploader] enqueue path=\"%1\" uid=%2 stamp=%3 src=%4 lang=fr").arg(path, uid, stamp, source),
            QStringLiteral("[uploader] local file size: 101B"),
            QStringLiteral("[uploader] wrote/merged status doc for %1 (queued)").arg(stamp),
            queued,
            QStringLiteral("[uploader] saved queue to disk (1 items)"),
            QStringLiteral("[uploader] queue size after enqueue: 1"),
            QStringLiteral("[uploader] pump(): starting worker"),
            QStringLiteral("[uploader] _runOne(): stamp=%1, path=%2").arg(stamp, path),
            QStringLiteral("[auth] uid=") + uid,
            QStringLiteral("[uploader] about to upload, local size=101B"),
            QStringLiteral("[uploader] status=uploading for ") + stamp,
            queued,
            QStringLiteral("[uploader] saved queue to disk (1 items)"),
            QStringLiteral("[uploader] attempt 1/5 for ") + stamp,
            QStringLiteral("[uploader] putFile → ") + objectPath,
            QStringLiteral("[uploader] putFile success: ") + objectPath,
            QStringLiteral("[uploader] status=uploaded for ") + stamp,
            QStringLiteral("[uploader] local file deleted: ") + path,
            queued,
            QStringLiteral("[uploader] saved queue to disk (0 items)"),
            QStringLiteral("[uploader] item removed; 0 remaining"),
            QStringLiteral("[uploader] pump(): all done"),
        };
        EXPECT_EQ(log.lines(), expected);
    }
}

// Attempts fail while the storage host cannot be reached: the count is saved before each
// attempt, the pauses grow by 2 s (here scaled), and the fourth attempt gets through.
TEST_F(UploaderTest, ThreeFailuresThenSuccess)
{
    const QString uid = signIn(QStringLiteral("ann"));
    BackgroundWavUploader &up = makeUploader();
    up.bootstrap();
    const QString stamp = stampOf(1);
    const QString path = wav(stamp, 5000);

    QList<int> attemptsOnDisk;
    QList<qint64> pauseStarts, attemptStarts;
    QElapsedTimer clock;
    clock.start();
    gate->setOpen(false);
    // Runs at each log line as it is logged. At every attempt it reads the count saved on disk,
    // and the gate opens at the third pause so the fourth attempt gets through.
    log.onLine = [&](const QString &line) {
        if (line.startsWith(QStringLiteral("[uploader] attempt "))) {
            attemptsOnDisk << savedAttempts();
            attemptStarts << clock.elapsed();
        } else if (line.startsWith(QStringLiteral("[uploader] backoff "))) {
            pauseStarts << clock.elapsed();
            if (pauseStarts.size() == 3)
                gate->setOpen(true);
        }
    };
    await(up.enqueue(path, uid, recordingStamp(stamp), QString(), QStringLiteral("auto")));
    ASSERT_TRUE(waitSettled(stamp));
    log.onLine = nullptr;

    EXPECT_EQ(settled.value(stamp), QStringLiteral("uploaded"));
    EXPECT_EQ(statusOf(uid, stamp), QStringLiteral("uploaded"));
    // The saved count already equals the attempt's number when the attempt starts.
    EXPECT_EQ(attemptsOnDisk, (QList<int>{1, 2, 3, 4}));
    // The logged lengths are nominal: 2 s times the attempt number. The real pauses are scaled to
    // 20 ms per step.
    EXPECT_EQ(log.startingWith(QStringLiteral("[uploader] backoff ")),
              (QStringList{QStringLiteral("[uploader] backoff 2s then retry…"), QStringLiteral("[uploader] backoff 4s then retry…"),
                           QStringLiteral("[uploader] backoff 6s then retry…")}));
    const QStringList errors = log.startingWith(QStringLiteral("[uploader][STORAGE ERROR] "));
    ASSERT_EQ(errors.size(), 3);
    for (const QString &line : errors) {
        // With the client's own retries at zero, each failure surfaces as retry-limit-exceeded.
        EXPECT_TRUE(line.startsWith(QStringLiteral("[uploader][STORAGE ERROR] code=retry-limit-exceeded message=")));
        EXPECT_TRUE(line.endsWith(QStringLiteral(" plugin=firebase_storage")));
    }
    ASSERT_EQ(attemptStarts.size(), 4);
    for (int n = 1; n <= 3; ++n)
        EXPECT_GE(attemptStarts[n] - pauseStarts[n - 1], n * kTimings.backoffPerAttempt.count()) << "pause " << n;
    EXPECT_FALSE(QFile::exists(path)) << "deleted after the upload";
    EXPECT_EQ(object(uid, stamp)->size, 5000);
}

// Every attempt fails: five pauses (the last one too), then "failed"; the recording stays on
// disk and leaves the queue.
TEST_F(UploaderTest, FiveFailuresMarkTheRecordingFailedAndKeepTheFile)
{
    const QString uid = signIn(QStringLiteral("ann"));
    BackgroundWavUploader &up = makeUploader();
    up.bootstrap();
    const QString stamp = stampOf(2);
    const QString path = wav(stamp, 5000);
    // Closed for the whole test, so all five attempts fail.
    gate->setOpen(false);

    QElapsedTimer clock;
    clock.start();
    qint64 lastPause = -1, finalLine = -1;
    log.onLine = [&](const QString &line) {
        if (line == QStringLiteral("[uploader] backoff 10s then retry…"))
            lastPause = clock.elapsed();
        if (line.startsWith(QStringLiteral("[uploader][FINAL]")))
            finalLine = clock.elapsed();
    };
    await(up.enqueue(path, uid, recordingStamp(stamp), QString(), QStringLiteral("auto")));
    ASSERT_TRUE(waitSettled(stamp));
    log.onLine = nullptr;

    EXPECT_EQ(settled.value(stamp), QStringLiteral("failed"));
    EXPECT_EQ(statusOf(uid, stamp), QStringLiteral("failed"));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("[uploader][STORAGE ERROR] ")), 5);
    EXPECT_EQ(log.startingWith(QStringLiteral("[uploader] backoff ")),
              (QStringList{QStringLiteral("[uploader] backoff 2s then retry…"), QStringLiteral("[uploader] backoff 4s then retry…"),
                           QStringLiteral("[uploader] backoff 6s then retry…"), QStringLiteral("[uploader] backoff 8s then retry…"),
                           QStringLiteral("[uploader] backoff 10s then retry…")}));
    EXPECT_EQ(log.count(QStringLiteral("[uploader][FINAL] failed all attempts for ") + stamp), 1);
    // The fifth pause, at least 5 × 20 ms = 100 ms, is taken before the final failure line.
    EXPECT_GE(finalLine - lastPause, 5 * kTimings.backoffPerAttempt.count()) << "the pause after the fifth failure is taken too";
    EXPECT_EQ(log.count(QStringLiteral("[uploader] item removed; 0 remaining")), 1);
    // The recording is kept byte for byte; only its queue entry is gone.
    EXPECT_EQ(readAll(path), wavBytes(5000));
    EXPECT_EQ(queueFile(), QByteArray("[]"));
    EXPECT_FALSE(object(uid, stamp));
}

// The application ends during the pause after a failed attempt; the next run takes the entry
// up again from the saved count, marks it "uploading" again and uploads it. The pass of the
// first uploader, still waiting when it was destroyed, does nothing more.
TEST_F(UploaderTest, RestartInTheMiddleGoesOnFromTheSavedAttempts)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString stamp = stampOf(3);
    const QString path = wav(stamp, 3000);
    gate->setOpen(false);
    {
        // One step of backoff lasts 1000 ms here, so the first pause is long enough to destroy the
        // uploader inside it.
        BackgroundWavUploader &first = makeUploader(UploaderTimings{20ms, 1000ms});
        first.bootstrap();
        await(first.enqueue(path, uid, recordingStamp(stamp), QStringLiteral("src"), QStringLiteral("en")));
        ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("[uploader] backoff 2s then retry…")) == 1; }));
        uploader.reset(); // during its 1 s pause
    }
    // Destroyed after one failed attempt: the saved count is 1 and the status is still
    // "uploading".
    EXPECT_EQ(savedAttempts(), 1);
    EXPECT_EQ(statusOf(uid, stamp), QStringLiteral("uploading"));

    gate->setOpen(true);
    log.clear();
    makeUploader().bootstrap();
    ASSERT_TRUE(waitSettled(stamp));
    EXPECT_EQ(log.count(QStringLiteral("[uploader] queue size on boot: 1")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[uploader] status=uploading for ") + stamp), 1);
    // The new run goes on from the saved count, so its only attempt is the second.
    EXPECT_EQ(log.startingWith(QStringLiteral("[uploader] attempt ")), QStringList{QStringLiteral("[uploader] attempt 2/5 for ") + stamp});
    EXPECT_EQ(statusOf(uid, stamp), QStringLiteral("uploaded"));

    // The first uploader's pause has ended by now; nothing may follow from it.
    uploader.reset();
    const qsizetype before = log.lines().size();
    // Waits 1.5 s, past the 1000 ms pause the first uploader was destroyed in. Nothing may be
    // logged in that time, and the queue stays empty.
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(log.lines().size(), before);
    EXPECT_EQ(queueFile(), QByteArray("[]"));
}

// Entries as an earlier run left them: an older entry without "sourceId" and "languageCode"
// and with a real "attempts"; a recording whose file has vanished; and one whose five
// attempts were all used before a restart cut its last pause short.
TEST_F(UploaderTest, TakesUpEntriesLeftByAnEarlierRun)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString older = stampOf(4), vanished = stampOf(5), exhausted = stampOf(6);
    const QString olderPath = wav(older, 2000), exhaustedPath = wav(exhausted, 2000);
    const QString vanishedPath = wavDir.filePath(QStringLiteral("gone.wav"));
    const auto entry = [&](const QString &path, const QString &stamp, const QString &rest) {
        return QStringLiteral(R"({"wavPath":"%1","uid":"%2","stamp":"%3"%4})").arg(path, uid, stamp, rest);
    };
    // Three entries as written by hand. The first stores attempts as 2.0 and has no sourceId or
    // languageCode; the last has used all five attempts.
    writeQueueFile((u'[' + entry(olderPath, older, QStringLiteral(R"(,"attempts":2.0)")) + u','
                    + entry(vanishedPath, vanished, QStringLiteral(R"(,"sourceId":"s","languageCode":"en","attempts":0)")) + u','
                    + entry(exhaustedPath, exhausted, QStringLiteral(R"(,"sourceId":"s","languageCode":"en","attempts":5)")) + u']')
                       .toUtf8());

    BackgroundWavUploader &up = makeUploader();
    up.bootstrap();
    // A second bootstrap does nothing: bootstrap(), load and boot lines each appear once.
    up.bootstrap(); // later calls do nothing
    // Entries are taken in order, so once the last one has settled, the other two have too.
    ASSERT_TRUE(waitSettled(exhausted));

    EXPECT_EQ(log.count(QStringLiteral("[uploader] bootstrap()")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[uploader] loaded 3 queued items")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[uploader] queue size on boot: 3")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[uploader] storage bucket = demo-nolv.appspot.com")), 1);

    EXPECT_EQ(settled.value(older), QStringLiteral("uploaded"));
    // The older entry resumes after its two saved attempts; the exhausted one makes no attempt at
    // all.
    EXPECT_EQ(log.startingWith(QStringLiteral("[uploader] attempt ")), QStringList{QStringLiteral("[uploader] attempt 3/5 for ") + older});
    const std::optional<cloud::StorageMetadata> stored = object(uid, older);
    ASSERT_TRUE(stored);
    // Missing fields are uploaded as an empty sourceId and the language "auto".
    EXPECT_EQ(stored->customMetadata,
              (cloud::CustomMetadata{{QStringLiteral("sourceId"), QString()}, {QStringLiteral("languageCode"), QStringLiteral("auto")}}));

    EXPECT_EQ(settled.value(vanished), QStringLiteral("failed"));
    EXPECT_EQ(log.count(QStringLiteral("[uploader][ERROR] missing local file: ") + vanishedPath), 1);
    const cloud::Document vanishedDoc = statusDoc(uid, vanished);
    // A vanished file leaves only a status and an error in the document: no paths or other fields.
    EXPECT_EQ(vanishedDoc.fields, (FieldMap{{QStringLiteral("status"), "failed"}, {QStringLiteral("error"), "local_file_missing"}}));

    EXPECT_EQ(settled.value(exhausted), QStringLiteral("failed"));
    // Even with no attempts left, the entry is first marked "uploading" and then "failed". Its
    // file stays on disk.
    EXPECT_EQ(log.count(QStringLiteral("[uploader] status=uploading for ") + exhausted), 1);
    EXPECT_EQ(log.count(QStringLiteral("[uploader][FINAL] failed all attempts for ") + exhausted), 1);
    EXPECT_EQ(statusOf(uid, exhausted), QStringLiteral("failed"));
    EXPECT_FALSE(object(uid, exhausted));
    EXPECT_TRUE(QFile::exists(exhaustedPath));
    EXPECT_EQ(queueFile(), QByteArray("[]"));
}

// The head entry waits for its own user, every 2 s (scaled), and blocks the entries behind
// it: first while nobody is signed in, then while another user is.
TEST_F(UploaderTest, HeadEntryWaitsForItsOwnUserAndBlocksTheRest)
{
    // Signs both in once to learn their uids, then signs out so the uploader starts with nobody
    // signed in.
    const QString ann = signIn(QStringLiteral("ann"));
    const QString bob = signIn(QStringLiteral("bob"));
    await(auth->signOut());
    const QString annStamp = stampOf(7), bobStamp = stampOf(8);
    const QString annPath = wav(annStamp, 1000), bobPath = wav(bobStamp, 1000);
    BackgroundWavUploader &up = makeUploader();
    up.bootstrap();

    // Signed out, the status document cannot be written; the recording is queued anyway.
    await(up.enqueue(annPath, ann, recordingStamp(annStamp), QString(), QStringLiteral("auto")));
    const QStringList statusFailures = log.startingWith(QStringLiteral("[uploader][WARN] failed to write status doc: "));
    ASSERT_EQ(statusFailures.size(), 1);
    EXPECT_TRUE(statusFailures.first().endsWith(QStringLiteral("is not open (signed out)"))) << statusFailures.first().toStdString();
    // Two "no signed-in user" lines show the head entry is retried on a timer, not just once.
    ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("[uploader][WARN] no signed-in user; will retry later")) >= 2; }));
    EXPECT_GE(log.count(QStringLiteral("[auth] uid=null")), 2);

    ASSERT_EQ(signIn(QStringLiteral("bob")), bob);
    // Bob's entry joins the queue behind Ann's. His status is written as "queued" because his
    // library is open.
    await(up.enqueue(bobPath, bob, recordingStamp(bobStamp), QString(), QStringLiteral("auto")));
    EXPECT_EQ(log.count(QStringLiteral("[uploader] queue size after enqueue: 2")), 1);
    const QString bobSeesAnn = QStringLiteral("[uploader][WARN] signed-in uid=%1 != item.uid=%2; will retry later").arg(bob, ann);
    // With Bob signed in, Ann's entry stays at the head and keeps the queue waiting; nothing
    // settles.
    ASSERT_TRUE(waitUntil([&] { return log.count(bobSeesAnn) >= 2; }));
    EXPECT_EQ(up.queue().size(), 2);
    EXPECT_EQ(statusOf(bob, bobStamp), QStringLiteral("queued"));
    EXPECT_TRUE(settled.isEmpty());

    ASSERT_EQ(signIn(QStringLiteral("ann")), ann);
    ASSERT_TRUE(waitSettled(annStamp));
    EXPECT_EQ(statusOf(ann, annStamp), QStringLiteral("uploaded"));
    const QString annSeesBob = QStringLiteral("[uploader][WARN] signed-in uid=%1 != item.uid=%2; will retry later").arg(ann, bob);
    // Once Ann's entry is done, Bob's becomes the head and waits in turn while Ann is signed in.
    ASSERT_TRUE(waitUntil([&] { return log.count(annSeesBob) >= 2; }));
    EXPECT_EQ(statusOf(bob, bobStamp), QStringLiteral("queued"));

    ASSERT_EQ(signIn(QStringLiteral("bob")), bob);
    ASSERT_TRUE(waitSettled(bobStamp));
    EXPECT_EQ(statusOf(bob, bobStamp), QStringLiteral("uploaded"));
    EXPECT_TRUE(object(bob, bobStamp));
    EXPECT_EQ(queueFile(), QByteArray("[]"));
}

// The user signs out in the middle of an upload: the entry stays at the head for its owner
// (an attempt the sign-out cut short is not counted), nothing is settled, and the upload goes
// on from the saved count once they are back. One whose attempts were all used when the
// "failed" mark could not be written is marked then.
TEST_F(UploaderTest, SignOutDuringTheUploadKeepsTheEntryForItsOwner)
{
    const QString uid = signIn(QStringLiteral("ann"));
    BackgroundWavUploader &up = makeUploader();
    up.bootstrap();
    struct Case
    {
        const char *name;
        // Each case signs the user out at the first log line starting with this text.
        QString signOutAt;    // the line at which the user signs out
        // After the sign-out, the count on disk no longer includes an attempt that the sign-out
        // cut short: 4, not 5, in the second case.
        int savedAttempts;    // while the entry waits
        QString lastAttempt;  // the last attempt logged
        QString settledAs;
    };
    // The gate is closed, so attempts fail until the user signs in again. The third case has used
    // all five attempts, and signing in only lets the "failed" mark be written.
    const QList<Case> cases{
        {"in the pause after the first attempt", QStringLiteral("[uploader] backoff 2s then retry…"), 1, QStringLiteral("2/5"), QStringLiteral("uploaded")},
        {"during the last attempt", QStringLiteral("[uploader] attempt 5/5 for "), 4, QStringLiteral("5/5"), QStringLiteral("uploaded")},
        {"while the failure is written", QStringLiteral("[uploader][FINAL] "), 5, QStringLiteral("5/5"), QStringLiteral("failed")},
    };
    const QString noUser = QStringLiteral("[uploader][WARN] no signed-in user; will retry later");
    // Stamps 41 to 43, one per case, on the same uploader.
    int n = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString stamp = stampOf(++n);
        const QString path = wav(stamp, 3000);
        gate->setOpen(false);
        log.clear();
        bool signedOut = false;
        log.onLine = [&](const QString &line) {
            if (!signedOut && line.startsWith(c.signOutAt)) {
                signedOut = true;
                // Inside a log callback the sign-out cannot be awaited, so it is started as a
                // guarded task owned by the auth client.
                startGuarded(auth.get(), auth->signOut(), {});
            }
        };
        await(up.enqueue(path, uid, recordingStamp(stamp), QString(), QStringLiteral("auto")));
        // Stops waiting on two "no user" lines or on a settle; the next line expects that nothing
        // settled.
        ASSERT_TRUE(waitUntil([&] { return log.count(noUser) >= 2 || settled.contains(stamp); }));
        log.onLine = nullptr;
        EXPECT_FALSE(settled.contains(stamp)) << settled.value(stamp).toStdString();
        EXPECT_EQ(up.queue().size(), 1);
        EXPECT_EQ(savedAttempts(), c.savedAttempts);
        // The status stays "uploading" while the entry waits for its owner, and the recording is
        // kept.
        EXPECT_EQ(statusOf(uid, stamp), QStringLiteral("uploading"));
        EXPECT_TRUE(QFile::exists(path));

        gate->setOpen(true);
        ASSERT_EQ(signIn(QStringLiteral("ann")), uid);
        ASSERT_TRUE(waitSettled(stamp));
        EXPECT_EQ(settled.value(stamp), c.settledAs);
        EXPECT_EQ(statusOf(uid, stamp), c.settledAs);
        const QStringList attempts = log.startingWith(QStringLiteral("[uploader] attempt "));
        // The last logged attempt is the one taken after signing back in. In the third case no new
        // attempt is made, so it stays 5/5.
        EXPECT_EQ(attempts.value(attempts.size() - 1), QStringLiteral("[uploader] attempt ") + c.lastAttempt + QStringLiteral(" for ") + stamp);
        const bool uploaded = c.settledAs == QLatin1String("uploaded");
        const std::optional<cloud::StorageMetadata> stored = object(uid, stamp);
        EXPECT_EQ(stored.has_value(), uploaded);
        EXPECT_TRUE(!stored || stored->size == 3000);
        // The file is deleted only when it was uploaded.
        EXPECT_EQ(QFile::exists(path), !uploaded);
    }
}

// A queue file is outside input: entries naming a file outside the recordings folder (there
// directly, through "..", or through a link) are dropped with a line, their files are left
// alone and nothing of them is uploaded or written; the other entries go on.
TEST_F(UploaderTest, QueueFileEntriesOutsideTheRecordingsFolderAreDropped)
{
    const QString uid = signIn(QStringLiteral("ann"));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString secret = elsewhere.filePath(QStringLiteral("secret.wav"));
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(wavBytes(2000));
    }
    // Starts in the recordings folder but climbs out through ".." into the other temporary folder.
    const QString throughDots = wavDir.path() + QStringLiteral("/../") + QFileInfo(elsewhere.path()).fileName() + QStringLiteral("/secret.wav");
    // Named like a real recording for stampOf(63), inside the folder, but it is a link to the file
    // outside.
    const QString throughLink = wavDir.filePath(QStringLiteral("nolv_1700000000063.wav"));
    ASSERT_TRUE(QFile::link(secret, throughLink));
    const QString good = stampOf(64);
    const QString goodPath = wav(good, 2000);

    const QList<QPair<QString, QString>> outside{{stampOf(61), secret}, {stampOf(62), throughDots}, {stampOf(63), throughLink}};
    QString entries;
    for (const auto &[stamp, path] : outside)
        entries += QStringLiteral(R"({"wavPath":"%1","uid":"%2","stamp":"%3"},)").arg(path, uid, stamp);
    // The well-formed last entry must still be uploaded after the three dropped ones.
    writeQueueFile((u'[' + entries + QStringLiteral(R"({"wavPath":"%1","uid":"%2","stamp":"%3"}])").arg(goodPath, uid, good)).toUtf8());

    makeUploader().bootstrap();
    ASSERT_TRUE(waitSettled(good));
    EXPECT_EQ(settled.keys(), QStringList{good});
    EXPECT_EQ(settled.value(good), QStringLiteral("uploaded"));
    // Only the entry inside the folder is loaded; the dropped ones are not counted.
    EXPECT_EQ(log.count(QStringLiteral("[uploader] loaded 1 queued items")), 1);
    for (const auto &[stamp, path] : outside) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(log.count(QStringLiteral("[uploader][WARN] dropped a queue entry outside the recordings folder: ") + path), 1);
        EXPECT_FALSE(statusDoc(uid, stamp).exists);
        EXPECT_FALSE(object(uid, stamp));
    }
    // The outside file is not deleted or changed, and the link is still a link, not replaced by a
    // file.
    EXPECT_EQ(readAll(secret), wavBytes(2000));
    EXPECT_TRUE(QFileInfo(throughLink).isSymLink());
    EXPECT_EQ(queueFile(), QByteArray("[]"));
}

TEST_F(UploaderTest, EnqueueOfAMissingFileWritesNothing)
{
    const QString uid = signIn(QStringLiteral("ann"));
    BackgroundWavUploader &up = makeUploader();
    up.bootstrap();
    const QString stamp = stampOf(9);
    const QString path = wavDir.filePath(QStringLiteral("never_written.wav"));
    await(up.enqueue(path, uid, recordingStamp(stamp), QString(), QStringLiteral("auto")));
    // A folder path is rejected with the same "does not exist" message as a missing file.
    await(up.enqueue(wavDir.path(), uid, recordingStamp(stamp), QString(), QStringLiteral("auto"))); // a folder is no recording either

    EXPECT_EQ(log.count(QStringLiteral("[uploader][ERROR] file does not exist: ") + path), 1);
    EXPECT_EQ(log.count(QStringLiteral("[uploader][ERROR] file does not exist: ") + wavDir.path()), 1);
    EXPECT_TRUE(up.queue().isEmpty());
    // Rejected enqueues create no queue file and no status document.
    EXPECT_FALSE(QFile::exists(queueFilePath()));
    EXPECT_FALSE(statusDoc(uid, stamp).exists);
}

// Entries saved by an earlier run survive an enqueue that comes before bootstrap().
TEST_F(UploaderTest, EnqueueBeforeBootstrapKeepsTheSavedEntries)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString waiting = stampOf(11), fresh = stampOf(12);
    // Someone else's entry stays at the head, so both remain queued.
    writeQueueFile(QStringLiteral(R"([{"wavPath":"%1","uid":"someone-else","stamp":"%2"}])").arg(wav(waiting, 1000), waiting).toUtf8());
    BackgroundWavUploader &up = makeUploader();
    // No bootstrap here: enqueue must load the saved entries first, keep them in front, and save
    // both to disk.
    await(up.enqueue(wav(fresh, 1000), uid, recordingStamp(fresh), QString(), QStringLiteral("auto")));
    ASSERT_EQ(up.queue().size(), 2);
    EXPECT_EQ(up.queue()[0].stamp.toString(), waiting);
    EXPECT_EQ(up.queue()[1].stamp.toString(), fresh);
    EXPECT_TRUE(queueFile().contains(waiting.toUtf8()));
    EXPECT_TRUE(queueFile().contains(fresh.toUtf8()));
}

// A queue file that cannot be written is logged; the queue in memory goes on regardless.
TEST_F(UploaderTest, UnwritableQueueFileDoesNotStopTheUpload)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString blocker = dataDir.filePath(QStringLiteral("a-file"));
    QFile(blocker).open(QIODevice::WriteOnly);
    // The data folder would be inside a regular file, so it cannot be created and every queue save
    // fails.
    BackgroundWavUploader &up = makeUploader(kTimings, blocker + QStringLiteral("/data"));
    up.bootstrap();
    const QString stamp = stampOf(10);
    await(up.enqueue(wav(stamp, 1000), uid, recordingStamp(stamp), QString(), QStringLiteral("auto")));
    ASSERT_TRUE(waitSettled(stamp));
    EXPECT_EQ(settled.value(stamp), QStringLiteral("uploaded"));
    // At least three failed saves, one for each save an upload makes, and not a single success.
    EXPECT_GE(log.countStartingWith(QStringLiteral("[uploader][WARN] save queue failed: ")), 3);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("[uploader] saved queue to disk")), 0);
}

// The connection drops in the middle of the transfer and comes back: the recording arrives
// whole, whether the storage client rides out the gap itself or the uploader's next attempt
// starts over.
TEST_F(UploaderTest, UploadFinishesAfterTheNetworkDropsInTheMiddle)
{
    const QString uid = signIn(QStringLiteral("ann"));
    BackgroundWavUploader &up = makeUploader();
    up.bootstrap();
    // Set so the 1,000,000-byte recording is sent in 200000-byte pieces and the cut at 450000
    // bytes falls mid-transfer.
    storage->setResumableThreshold(64 * 1024);
    storage->setChunkSize(200000);
    struct Case
    {
        const char *name;
        std::chrono::milliseconds clientRetryTime;
        int attempts; // the uploader's attempts it takes
    };
    int n = 20;
    // With 60 s of client retries, the storage client rides out the gap in one uploader attempt.
    // With none, the attempt fails and the next one starts over.
    for (const Case &c : {Case{"client resumes", 60s, 1}, Case{"next attempt", 0ms, 2}}) {
        SCOPED_TRACE(c.name);
        storage->setMaxUploadRetryTime(c.clientRetryTime);
        const QString stamp = stampOf(++n);
        const QString path = wav(stamp, 1000000);
        const QByteArray bytes = readAll(path);
        log.clear();
        // The gate closes by itself once 450000 bytes have gone toward storage.
        gate->closeAfterUpstreamBytes(450000);
        // The network comes back during the uploader's pause, or a while after the cut.
        log.onLine = [&](const QString &line) {
            // In the second case, the backoff pause reopens the gate before the retry.
            if (line.startsWith(QStringLiteral("[uploader] backoff ")))
                gate->setOpen(true);
        };
        await(up.enqueue(path, uid, recordingStamp(stamp), QString(), QStringLiteral("auto")));
        if (c.attempts == 1) {
            ASSERT_TRUE(waitUntil([&] { return !gate->isOpen(); }));
            // In the first case no backoff comes, so the gate is reopened 300 ms after the cut,
            // within the client's retry time.
            QTimer::singleShot(300ms, gate.get(), [&] { gate->setOpen(true); });
        }
        ASSERT_TRUE(waitSettled(stamp));
        log.onLine = nullptr;

        EXPECT_EQ(settled.value(stamp), QStringLiteral("uploaded"));
        EXPECT_EQ(log.countStartingWith(QStringLiteral("[uploader] attempt ")), c.attempts);
        // The downloaded object equals the local bytes, so no part of the transfer was lost or
        // sent twice.
        EXPECT_EQ(download(uid, stamp), bytes);
    }
}

} // namespace
