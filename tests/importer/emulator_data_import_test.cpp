// The import of what local mode kept in the emulators, against the Firebase emulators seeded as
// the application wrote its data there (the upload queue's status writes and WAV upload, the
// converter's MP3, saved sessions, renames and re-transcriptions), read as their owner.
#include "cloud/firestore/firestore.h"
#include "cloud/model/paths.h"
#include "cloud/model/recording_status_doc.h"
#include "cloud/model/transcript_doc.h"
#include "cloud/storage/storage.h"
#include "converter/recording_converter.h"
#include "importer/emulator_data_import.h"
#include "importer/import_notes.h"
#include "importer/saved_accounts.h"
#include "print_qt.h"
#include "store/library.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "support/log_capture.h"
#include "support/owner_clients.h"
#include "support/tcp_gate.h"
#include "support/test_files.h"
#include "two_voices.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace nolv;
using namespace nolv::test;
using cloud::FieldMap;
using cloud::model::RecordingStamp;
using importer::EmulatorDataImport;
using importer::ImportReport;
namespace model = cloud::model;

namespace {

const QString kLocal = QStringLiteral("local");

RecordingStamp stamp(qint64 ms)
{
    return RecordingStamp::fromEpochMs(ms);
}

class ImporterTest : public ::testing::Test
{
protected:
    static cloud::Firestore &firestore() { return ownerFirestore(); }

    void SetUp() override
    {
        emulators.wipe();
        ASSERT_TRUE(data.isValid() && work.isValid());
        storage = std::make_unique<cloud::Storage>(emulators.settings(), ownerTokens());
        recordings = data.filePath(QStringLiteral("recordings"));
        library = store::Library::open({data.path(), kLocal, store::Library::Mode::Local, {}});
    }

    // A recording as the upload queue left it: its status document ("queued", "uploading", then
    // "uploaded") and its WAV in Storage. Returns the WAV's bytes.
    QByteArray upload(const QString &uid, const RecordingStamp &stamp, quint32 seed)
    {
        const QString file = work.filePath(QStringLiteral("take.wav"));
        writeTwoVoiceWav(file, 3000, seed);
        await(model::commit(firestore(), model::recordingEnqueuedWrite(uid, stamp, QStringLiteral("fr"), QStringLiteral("app:firefox"))));
        await(model::commit(firestore(), model::recordingUploadingWrite(uid, stamp)));
        await(storage->putFile(model::sourceRecordingPath(uid, stamp), file, QStringLiteral("audio/wav")));
        await(model::commit(firestore(), model::recordingUploadedWrite(uid, stamp)));
        return readFileBytes(file);
    }

    // The MP3 of every uploaded recording of `uid`, made by the converter as it ran beside nolv.
    void convert(const QString &uid, int count)
    {
        converter::RecordingConverter converter(firestore(), *storage, {work.path(), 48});
        QSignalSpy converted(&converter, &converter::RecordingConverter::converted);
        converter.follow(uid);
        ASSERT_TRUE(waitUntil([&] { return converted.size() == count; }, std::chrono::seconds(60)));
    }

    // A stopped session saved as the application saved it; returns its id.
    QString save(const QString &uid, const QList<TranscriptRow> &rows, std::optional<RecordingStamp> recording)
    {
        const model::NewTranscript session{QStringLiteral("fr"), QStringLiteral("app:firefox"), rows, recording};
        return await(firestore().add(model::transcriptionsPath(uid), model::newTranscriptWrite(uid, session).fields)).id;
    }

    // The same with an id of the caller's (as sessions that choose their ids save).
    void saveAs(const QString &uid, const QString &id, std::optional<RecordingStamp> recording)
    {
        const model::NewTranscript session{QStringLiteral("en"), std::nullopt, {{0, 900, QStringLiteral("hello"), std::nullopt}}, recording};
        await(model::commit(firestore(), model::newTranscriptCreate(uid, id, session)));
    }

    FieldMap remote(const QString &path) { return await(firestore().get(path)).fields; }

    ImportReport runImport(const QStringList &uids, cloud::Storage *through = nullptr)
    {
        EmulatorDataImport import(firestore(), through ? *through : *storage, *library, {recordings, 2});
        return await(import.run(uids), std::chrono::seconds(120));
    }

    QStringList folder() const { return QDir(recordings).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QString file(const RecordingStamp &stamp, const char *extension) const
    {
        return recordings + QStringLiteral("/rec_") + stamp.toString() + u'.' + QLatin1String(extension);
    }

    LogCapture log;
    Emulators emulators = Emulators::running();
    QTemporaryDir data;
    QTemporaryDir work;
    QString recordings;
    std::unique_ptr<cloud::Storage> storage;
    std::unique_ptr<store::Library> library;
};

} // namespace

// Every transcript arrives with every field and row, the storage paths it holds naming the local
// profile's objects; every status document and every recording file arrives. A second run
// brings nothing twice and leaves what the user changed since.
TEST_F(ImporterTest, BringsEveryTranscriptStatusDocumentAndRecordingOnceAndOnlyOnce)
{
    const QString uid = signInWithGoogle(emulators, QStringLiteral("google-ada")).uid;
    const RecordingStamp converted = stamp(1765000000001), uploaded = stamp(1765000000002), lost = stamp(1765000000003);
    const QByteArray convertedWav = upload(uid, converted, 1);
    convert(uid, 1);
    const QByteArray uploadedWav = upload(uid, uploaded, 2);
    await(model::commit(firestore(), model::recordingFileMissingWrite(uid, lost)));

    const QList<TranscriptRow> rows{{0, 1800, QStringLiteral("Bonjour à tous — « ça va » ?"), std::nullopt},
                                    {1800, 4200, QStringLiteral("<b>not markup</b>"), std::nullopt},
                                    {-1, -1, QString(), std::nullopt}};
    const QString renamed = save(uid, rows, converted);
    await(model::commit(firestore(), model::transcriptTitleWrite(uid, renamed, QStringLiteral("Réunion du lundi"))));
    const QString retranscribed = save(uid, rows, uploaded);
    await(model::commit(firestore(), model::reTxSucceededWrite(uid, retranscribed, {{0, 2500, QStringLiteral("Bonjour"), QStringLiteral("A")},
                                                                                   {2500, 4200, QStringLiteral("ça va"), QStringLiteral("B")}})));
    const QString failedRecording = save(uid, rows, lost);
    const QString plain = save(uid, {{5, 6, QStringLiteral("x"), std::nullopt}}, std::nullopt);
    const QString gone = save(uid, rows, std::nullopt);
    const QStringList ids{renamed, retranscribed, failedRecording, plain, gone};

    // Accounts: those of the Auth emulator and those known only by their user document.
    await(firestore().set(model::userDocPath(QStringLiteral("no-auth-account")), {{"email", "x@example.com"}}));
    QNetworkAccessManager network;
    QStringList accounts{QStringLiteral("no-auth-account"), uid};
    std::sort(accounts.begin(), accounts.end());
    EXPECT_EQ(await(importer::savedAccounts(network, emulators.settings(), firestore())), accounts);

    const ImportReport first = runImport({uid});
    EXPECT_EQ(first.transcripts, 5);
    EXPECT_EQ(first.recordings, 3);
    EXPECT_EQ(first.files, 3);
    EXPECT_EQ(first.transcriptsRenamed + first.recordingsRestamped + first.skipped, 0);

    for (const QString &id : ids) {
        FieldMap expected = remote(model::transcriptDocPath(uid, id));
        const auto src = expected.find(QStringLiteral("recordingSrcPath"));
        if (src != expected.end())
            src->second = model::sourceRecordingPath(kLocal, *model::TranscriptDoc::decode(expected).recordingStamp);
        EXPECT_EQ(library->fieldsWithSegments(id), expected) << id.toStdString();
        EXPECT_EQ(library->transcript(id)->rows, model::TranscriptDoc::decode(expected).segments);
    }
    EXPECT_EQ(library->summaries().size(), 5);
    EXPECT_EQ(library->summary(renamed)->displayTitle, QStringLiteral("Réunion du lundi"));
    EXPECT_EQ(library->transcriptIdsWithStamp(converted.toString()), QStringList{renamed});

    for (const RecordingStamp &recording : {converted, uploaded, lost}) {
        FieldMap expected = remote(model::recordingStatusDocPath(uid, recording));
        if (expected.count(QStringLiteral("srcPath")))
            expected[QStringLiteral("srcPath")] = model::sourceRecordingPath(kLocal, recording);
        if (recording == converted) {
            EXPECT_TRUE(cloud::fieldOf(expected, QStringLiteral("mp3Url")).isString());
            expected[QStringLiteral("mp3Path")] = model::convertedRecordingPath(kLocal, recording);
            expected[QStringLiteral("mp3Url")] = nullptr;
        }
        EXPECT_EQ(library->recordingStatus(recording.toString()), expected) << recording.toString().toStdString();
    }
    EXPECT_EQ(model::RecordingStatusDoc::decode(*library->recordingStatus(lost.toString())).error, QStringLiteral("local_file_missing"));
    EXPECT_EQ(readFileBytes(file(converted, "wav")), convertedWav);
    const QString cloudMp3 = work.filePath(QStringLiteral("cloud.mp3"));
    await(storage->writeToFile(model::convertedRecordingPath(uid, converted), cloudMp3));
    EXPECT_EQ(readFileBytes(file(converted, "mp3")), readFileBytes(cloudMp3));
    EXPECT_EQ(readFileBytes(file(uploaded, "wav")), uploadedWav);
    const QStringList files{QStringLiteral("rec_1765000000001.mp3"), QStringLiteral("rec_1765000000001.wav"), QStringLiteral("rec_1765000000002.wav")};
    EXPECT_EQ(folder(), files);
    EXPECT_TRUE(library->metaValue(QString::fromLatin1(importer::notes::kDone)).has_value());

    // The user renames one and deletes another; a second run changes neither and adds nothing.
    library->write({model::transcriptTitleWrite(kLocal, renamed, QStringLiteral("Mine now"))});
    library->write({{model::DocumentWrite::Kind::Delete, model::transcriptDocPath(kLocal, gone), {}}});
    const ImportReport second = runImport({uid});
    EXPECT_EQ(second.transcripts + second.recordings + second.files, 0);
    EXPECT_EQ(library->summaries().size(), 4);
    EXPECT_EQ(library->summary(renamed)->displayTitle, QStringLiteral("Mine now"));
    EXPECT_FALSE(library->summary(gone));
    EXPECT_EQ(folder(), files);
}

// Two accounts and a session of local mode in one library: an id or a stamp that is taken
// moves on, the documents that name it follow, and nothing is replaced. A file that an earlier
// run placed without noting it is recognised; what an interrupted download left is removed.
TEST_F(ImporterTest, TakenIdsAndStampsMoveOnAndTheDocumentsFollow)
{
    const QString ada = signInWithGoogle(emulators, QStringLiteral("google-ada")).uid;
    const QString bob = signInWithGoogle(emulators, QStringLiteral("google-bob")).uid;
    const QString sharedId = QStringLiteral("SameIdOnTwoAccounts1");
    const RecordingStamp s0 = stamp(1765000000100);
    const QByteArray adaWav = upload(ada, s0, 1);
    saveAs(ada, sharedId, s0);
    const QByteArray bobWav = upload(bob, s0, 2);
    saveAs(bob, sharedId, s0);
    const RecordingStamp placed = stamp(1765000000200);
    const QByteArray placedWav = upload(bob, placed, 3);

    // Here already: a local session that names s0 + 1 (no file), a local recording at s0 + 2,
    // Bob's second WAV as a cut-short run placed it, and the remains of an interrupted download.
    library->write({model::newTranscriptCreate(kLocal, QStringLiteral("LocalSession00000001"),
                                               {QStringLiteral("en"), std::nullopt, {{0, 1, QStringLiteral("here"), std::nullopt}}, stamp(1765000000101)})});
    QDir().mkpath(recordings);
    writeFileBytes(file(stamp(1765000000102), "wav"), "a recording made here");
    writeFileBytes(file(placed, "wav"), placedWav);
    writeFileBytes(recordings + QStringLiteral("/.import-rec_1765000000100.wav.AbC123"), "half a download");

    const ImportReport report = runImport({ada, bob});
    EXPECT_EQ(report.transcripts, 2);
    EXPECT_EQ(report.transcriptsRenamed, 1);
    EXPECT_EQ(report.recordings, 3);
    EXPECT_EQ(report.recordingsRestamped, 1);
    EXPECT_EQ(report.files, 2);

    // Ada came first: her transcript and recording keep their names.
    EXPECT_EQ(library->transcriptIdsWithStamp(s0.toString()), QStringList{sharedId});
    EXPECT_EQ(readFileBytes(file(s0, "wav")), adaWav);
    // Bob's moved past the local session's stamp and the local recording.
    const RecordingStamp moved = stamp(1765000000103);
    const QStringList bobs = library->transcriptIdsWithStamp(moved.toString());
    ASSERT_EQ(bobs.size(), 1);
    EXPECT_NE(bobs.first(), sharedId);
    const FieldMap bobFields = *library->fields(bobs.first());
    EXPECT_EQ(cloud::fieldOf(bobFields, QStringLiteral("recordingSrcPath")).toString(), model::sourceRecordingPath(kLocal, moved));
    EXPECT_EQ(cloud::fieldOf(*library->recordingStatus(moved.toString()), QStringLiteral("srcPath")).toString(),
              model::sourceRecordingPath(kLocal, moved));
    EXPECT_EQ(readFileBytes(file(moved, "wav")), bobWav);
    EXPECT_EQ(readFileBytes(file(stamp(1765000000102), "wav")), QByteArray("a recording made here"));
    EXPECT_EQ(readFileBytes(file(placed, "wav")), placedWav);
    EXPECT_TRUE(library->recordingStatus(placed.toString()));
    EXPECT_EQ(folder(), (QStringList{QStringLiteral("rec_1765000000100.wav"), QStringLiteral("rec_1765000000102.wav"),
                                     QStringLiteral("rec_1765000000103.wav"), QStringLiteral("rec_1765000000200.wav")}));
    EXPECT_EQ(log.lines("nolv.importer").filter(QStringLiteral("is stored as")).size(), 2);
}

// Storage goes away after the first recording is stored: the run fails and says so, keeps what
// it stored, leaves no partial file, and the next run brings the rest and nothing twice.
TEST_F(ImporterTest, AnImportCutShortCarriesOnWhereItStopped)
{
    const QString ada = signInWithGoogle(emulators, QStringLiteral("google-ada")).uid;
    const QString bob = signInWithGoogle(emulators, QStringLiteral("google-bob")).uid;
    QStringList adaIds;
    for (int i = 0; i < 3; ++i) {
        upload(ada, stamp(1765000000300 + i), quint32(i));
        adaIds << save(ada, {{0, 10, QStringLiteral("row %1").arg(i), std::nullopt}}, stamp(1765000000300 + i));
    }
    upload(bob, stamp(1765000000400), 9);
    save(bob, {{0, 10, QStringLiteral("bob"), std::nullopt}}, stamp(1765000000400));

    TcpGate gate(quint16(emulators.storageHost.section(u':', 1).toUInt()));
    env::Settings gated = emulators.settings();
    gated.emulators.storage = QStringLiteral("127.0.0.1:%1").arg(gate.port());
    cloud::Storage throughGate(gated, ownerTokens());
    throughGate.setMaxDownloadRetryTime(std::chrono::milliseconds(0));
    throughGate.setMaxOperationRetryTime(std::chrono::milliseconds(0));
    log.onLine = [&](const QString &, const QString &line) {
        if (line.contains(QStringLiteral("recording 1765000000300 of account")))
            gate.setOpen(false);
    };
    EXPECT_THROW(runImport({ada, bob}, &throughGate), cloud::CloudError);
    log.onLine = nullptr;
    EXPECT_TRUE(library->recordingStatus(QStringLiteral("1765000000300")));
    EXPECT_FALSE(library->recordingStatus(QStringLiteral("1765000000301")));
    EXPECT_TRUE(library->summaries().isEmpty());
    EXPECT_EQ(folder(), QStringList{QStringLiteral("rec_1765000000300.wav")});
    EXPECT_FALSE(library->metaValue(QString::fromLatin1(importer::notes::kDone)));

    gate.setOpen(true);
    const ImportReport rest = runImport({ada, bob}, &throughGate);
    EXPECT_EQ(rest.recordings, 3);
    EXPECT_EQ(rest.recordingsRestamped, 0);
    EXPECT_EQ(rest.transcripts, 4);
    EXPECT_EQ(library->summaries().size(), 4);
    for (const QString &id : adaIds)
        EXPECT_TRUE(library->summary(id)) << id.toStdString();
    EXPECT_EQ(folder().size(), 4);
    EXPECT_TRUE(library->metaValue(QString::fromLatin1(importer::notes::kDone)));
}
