// The converter against the Firestore, Storage and Auth emulators, as the emulators' owner
// (as nolv-converter runs in local mode).
#include "audiofile/pcm_source.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "converter/emulator_users.h"
#include "converter/recording_converter.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "support/log_capture.h"
#include "support/owner_clients.h"
#include "two_voices.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::test;
using converter::RecordingConverter;

namespace {

// A fixture that wipes the emulators and builds a RecordingConverter over the owner's Firestore
// and a Storage using the owner's tokens. The uid is fixed, and no sign-in is needed because the
// owner writes every document and object. temp is given to the converter through its options; the
// tests expect it to be empty once work is done.
class ConverterTest : public ::testing::Test
{
protected:
    static cloud::Firestore &firestore() { return ownerFirestore(); }

    void SetUp() override
    {
        emulators = Emulators::running();
        emulators.wipe();
        storage = std::make_unique<cloud::Storage>(emulators.settings(), ownerTokens());
        // With no download retries, a missing source object fails at once, which keeps
        // MissingOrDamagedSourceLeavesTheDocument quick.
        storage->setMaxDownloadRetryTime(std::chrono::milliseconds(0));
        ASSERT_TRUE(files.isValid() && temp.isValid());
        converter = std::make_unique<RecordingConverter>(firestore(), *storage, RecordingConverter::Options{temp.path(), 48});
    }

    // The status document of an uploaded recording, and (unless `wavBytes` is null) its source
    // recording in Storage.
    void addUploaded(const QString &stamp, const QByteArray &wavBytes, const QString &status = QStringLiteral("uploaded"))
    {
        // srcPath is recorded even when no object is uploaded, so the document can point at an
        // object that does not exist.
        const QString srcPath = QStringLiteral("users/%1/recordings_src/rec_%2.wav").arg(uid, stamp);
        if (!wavBytes.isNull())
            await(storage->putData(srcPath, wavBytes, QStringLiteral("audio/wav")));
        // The document starts with mp3Path and mp3Url null; the converter's output is judged by
        // those two fields being filled.
        await(firestore().set(statusPath(stamp), {{QStringLiteral("createdAt"), cloud::FieldValue::serverTimestamp()},
                                                  {QStringLiteral("status"), status},
                                                  {QStringLiteral("srcPath"), srcPath},
                                                  {QStringLiteral("mp3Path"), nullptr},
                                                  {QStringLiteral("mp3Url"), nullptr},
                                                  {QStringLiteral("languageCode"), "en"},
                                                  {QStringLiteral("sourceId"), ""}}));
    }

    QString statusPath(const QString &stamp) const { return QStringLiteral("users/%1/recordings/%2").arg(uid, stamp); }
    cloud::FieldMap statusFields(const QString &stamp) { return await(firestore().get(statusPath(stamp))).fields; }

    // Every call rewrites the same rec.wav in files and returns its bytes, or an empty array if it
    // cannot be read back.
    QByteArray twoVoiceWav(qint64 durationMs)
    {
        const QString path = files.filePath(QStringLiteral("rec.wav"));
        writeTwoVoiceWav(path, durationMs, 5);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    LogCapture log;
    Emulators emulators;
    QString uid = QStringLiteral("u-conv");
    std::unique_ptr<cloud::Storage> storage;
    QTemporaryDir files;
    QTemporaryDir temp;
    std::unique_ptr<RecordingConverter> converter;
};

} // namespace

// An uploaded recording gets its MP3 beside it, named after the stamp, and the status document
// its path and address; recordings not yet uploaded are left alone.
TEST_F(ConverterTest, UploadedRecordingIsConvertedAndRecorded)
{
    const QByteArray wav = twoVoiceWav(30000);
    // The "uploading" document has the same bytes as the other one, so only its status keeps it
    // from being converted.
    addUploaded(QStringLiteral("1700000000001"), wav, QStringLiteral("uploading"));
    addUploaded(QStringLiteral("1700000000002"), wav);
    const cloud::FieldMap before = statusFields(QStringLiteral("1700000000002"));
    // Signal arguments are recorded; argument 1 carries the stamp checked below.
    QSignalSpy converted(converter.get(), &RecordingConverter::converted);
    converter->follow(uid);
    // Follows only this uid, then waits up to 60 s for one conversion.
    ASSERT_TRUE(waitUntil([&] { return converted.size() == 1; }, std::chrono::seconds(60)));

    const QString mp3Path = QStringLiteral("users/%1/recordings/rec_1700000000002.mp3").arg(uid);
    EXPECT_EQ(converted.first().at(1).toString(), QStringLiteral("1700000000002"));
    const cloud::FieldMap after = statusFields(QStringLiteral("1700000000002"));
    EXPECT_EQ(cloud::fieldOf(after, QStringLiteral("mp3Path")).toString(), mp3Path);
    EXPECT_EQ(cloud::fieldOf(after, QStringLiteral("mp3Url")).toString(), await(storage->downloadUrl(mp3Path)).toString());
    // Apart from mp3Path and mp3Url, every field, including the server-set createdAt, is
    // unchanged.
    for (const char *kept : {"status", "srcPath", "languageCode", "sourceId", "createdAt"})
        EXPECT_EQ(cloud::fieldOf(after, QString::fromLatin1(kept)), cloud::fieldOf(before, QString::fromLatin1(kept))) << kept;

    EXPECT_EQ(await(storage->metadata(mp3Path)).contentType, QStringLiteral("audio/mpeg"));
    const QString local = files.filePath(QStringLiteral("rec.mp3"));
    const qint64 mp3Bytes = await(storage->writeToFile(mp3Path, local));
    // A 30 s WAV should give an MP3 under a quarter of its size.
    EXPECT_LT(mp3Bytes, wav.size() / 4) << "speech quality, mono";
    const std::unique_ptr<audiofile::PcmSource> decoded = audiofile::openPcmSource(local);
    // The decoded MP3 lasts 30000 ms, give or take 150 ms.
    EXPECT_NEAR(double(decoded->durationMs()), 30000.0, 150.0);

    // The merge it made comes back as a change: nothing is converted twice, the other
    // recording is not touched, and nothing is left in the temporary directory.
    QTest::qWait(1000);
    EXPECT_EQ(converted.size(), 1);
    EXPECT_TRUE(cloud::fieldOf(statusFields(QStringLiteral("1700000000001")), QStringLiteral("mp3Path")).isNull());
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

// A source recording that is missing or not a WAV file leaves the document as it was, with one
// log line.
TEST_F(ConverterTest, MissingOrDamagedSourceLeavesTheDocument)
{
    // Three failures: no object at all, a body that is plain text, and a WAV header announcing no
    // audio data.
    struct Case
    {
        const char *stamp;
        QByteArray wav; // null: no object in Storage
    };
    const QByteArray headerOnly = wavHeader(0);
    const QList<Case> cases{
        {"1700000000011", QByteArray()},
        {"1700000000012", QByteArray("this is not a recording, just some text")},
        {"1700000000013", headerOnly},
    };
    QSignalSpy skipped(converter.get(), &RecordingConverter::skipped);
    QMap<QString, cloud::FieldMap> before;
    for (const Case &c : cases) {
        addUploaded(QString::fromLatin1(c.stamp), c.wav);
        before.insert(QString::fromLatin1(c.stamp), statusFields(QString::fromLatin1(c.stamp)));
    }
    converter->follow(uid);
    // Each case must end in exactly one skipped signal before the checks run.
    ASSERT_TRUE(waitUntil([&] { return skipped.size() == cases.size(); }, std::chrono::seconds(60)));

    const QStringList lines = log.lines("nolv.converter");
    for (const Case &c : cases) {
        const QString stamp = QString::fromLatin1(c.stamp);
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(statusFields(stamp), before.value(stamp));
        // Exactly one log line under nolv.converter names each recording; the full log is printed
        // when this fails.
        EXPECT_EQ(lines.filter(QStringLiteral("rec_") + stamp).size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_FALSE(await(firestore().get(statusPath(stamp))).fields.empty());
    }
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

// In local mode the converter follows every account of the Auth emulator.
TEST_F(ConverterTest, EmulatorAccountsAreListed)
{
    const QString ann = signInWithGoogle(emulators, QStringLiteral("ann")).uid;
    const QString bob = signInWithGoogle(emulators, QStringLiteral("bob")).uid;
    QNetworkAccessManager network;
    // Both accounts are listed. Both lists are sorted because the order the emulator returns is
    // not relied on.
    QStringList uids = await(converter::emulatorUserIds(network, emulators.settings()));
    uids.sort();
    QStringList expected{ann, bob};
    expected.sort();
    EXPECT_EQ(uids, expected);
}
