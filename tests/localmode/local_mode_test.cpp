// Local mode's emulators: their data saved and loaded again, one set shared by every nolv of
// a user, and what survives a client, the supervisor or everything being killed.
#include "script_runner.h"

#include "cloud/auth/firebase_auth.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/paths.h"
#include "cloud/model/recording_stamp.h"
#include "cloud/storage/storage.h"
#include "cloud/token_source.h"
#include "support/await.h"
#include "support/emulator_accounts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using namespace nolv;
using nolv::test::await;
using nolv::test::processAlive;
using nolv::test::ScriptRunner;
using nolv::test::waitUntil;

namespace {

// Every sign-in uses the same Google subject, so the emulator maps them to one account.
const QString kAdaGoogleId = QStringLiteral("google-sub-ada");

QString adaIdToken()
{
    // The claims carry the subject, an email and the name that the restored user must show.
    return test::googleClaims({{QStringLiteral("sub"), kAdaGoogleId},
                               {QStringLiteral("email"), QStringLiteral("ada@example.com")},
                               {QStringLiteral("name"), QStringLiteral("Ada Tester")}});
}

QByteArray randomBytes(qint64 size)
{
    // The fixed seed 7 gives the same bytes on every run, and bounded(256) draws from every byte
    // value.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

cloud::FieldMap transcriptFields(const QString &title)
{
    // The text outside ASCII, the timestamp with a sub-second part and the nested segments map all
    // have to come back equal after an export and a reload.
    return {{QStringLiteral("title"), title},
            {QStringLiteral("languageCode"), QStringLiteral("fr")},
            {QStringLiteral("createdAt"), cloud::Timestamp{1765000000, 123000}},
            {QStringLiteral("segments"),
             cloud::FieldMap{{QStringLiteral("0"),
                              cloud::FieldMap{{QStringLiteral("startMs"), 0}, {QStringLiteral("endMs"), 1800}, {QStringLiteral("text"), QStringLiteral("Bonjour à tous — « ça va » ?")}}}}}};
}

// Documents written and read with the emulator's administrator token, which its rules let
// through: these tests are about what the emulators keep, not about who may see it.
struct OwnerFirestore
{
    // `tokens` is declared before `firestore`, so it is built first and already exists when the
    // Firestore client is given it.
    explicit OwnerFirestore(const test::Emulators &emulators) : firestore(emulators.settings(), tokens) {}

    void put(const QString &path, const QString &title) { await(firestore.set(path, transcriptFields(title))); }
    // True only when the document exists in the emulator.
    bool has(const QString &path) { return await(firestore.get(path)).exists; }

    cloud::StaticTokenSource tokens{QStringLiteral("owner")};
    cloud::Firestore firestore;
};

bool allDead(const QList<qint64> &pids)
{
    // True when none of the processes is alive, and also for an empty list.
    return std::none_of(pids.begin(), pids.end(), [](qint64 pid) { return processAlive(pid); });
}

// Whether the saved snapshot's documents hold `text` (the Firestore export keeps field values
// as plain UTF-8 in its data files).
bool savedDocumentsHold(const ScriptRunner &runner, const QByteArray &text)
{
    // Files of the current snapshot that cannot be opened are skipped, not treated as an error.
    QDirIterator files(runner.dataDir() + QStringLiteral("/current/firestore"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            return true;
    }
    return false;
}

TEST(EmulatorSnapshot, KeepsTheAccountItsSignInTranscriptsAndRecordings)
{
    ScriptRunner runner;
    const QString state = runner.root() + QStringLiteral("/emulators");
    const QString snapshot = runner.root() + QStringLiteral("/snapshot");
    runner.stopAtEnd(state);
    auto result = runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("start"), state});
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();

    // The same token store is given to both FirebaseAuth instances, which carries the first
    // sign-in across the emulators' restart.
    auto store = std::make_shared<cloud::MemoryRefreshTokenStore>();
    QString uid, docPath, recordingPath;
    // A recording of 3 MiB and 17 bytes.
    const QByteArray recording = randomBytes(3 * 1024 * 1024 + 17);
    cloud::StorageMetadata uploaded;
    {
        const test::Emulators emulators = ScriptRunner::readHosts(state);
        cloud::FirebaseAuth auth(emulators.settings(), store);
        await(auth.initialize());
        uid = await(auth.signInWithGoogle(adaIdToken(), {})).uid;
        docPath = cloud::model::transcriptDocPath(uid, QStringLiteral("t1"));
        recordingPath = cloud::model::sourceRecordingPath(uid, cloud::model::RecordingStamp::fromEpochMs(1765000000123));
        cloud::Firestore firestore(emulators.settings(), auth);
        await(firestore.set(docPath, transcriptFields(QStringLiteral("Réunion du lundi"))));
        cloud::Storage storage(emulators.settings(), auth);
        // The metadata returned by the upload is kept, so its custom fields and download tokens
        // can be compared after the reload.
        uploaded = await(storage.putData(recordingPath, recording, QStringLiteral("audio/wav"), {{QStringLiteral("languageCode"), QStringLiteral("fr")}}));
    }

    result = runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("export"), state, snapshot});
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    // A second export into the same folder must fail, not add to or replace the snapshot.
    result = runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("export"), state, snapshot});
    EXPECT_NE(result.exitCode, 0) << "an export never writes into an existing snapshot";
    ASSERT_EQ(runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("stop"), state}).exitCode, 0);
    // Starting with the snapshot folder loads it into fresh emulators.
    result = runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("start"), state, snapshot});
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();

    const test::Emulators emulators = ScriptRunner::readHosts(state);
    // The sign-in saved by the first run restores against the new emulators.
    cloud::FirebaseAuth auth(emulators.settings(), store);
    await(auth.initialize());
    ASSERT_TRUE(auth.currentUser().has_value()) << "the saved sign-in did not survive";
    EXPECT_EQ(auth.currentUser()->uid, uid);
    EXPECT_EQ(auth.currentUser()->displayName, QStringLiteral("Ada Tester"));

    cloud::Firestore firestore(emulators.settings(), auth);
    const cloud::Document doc = await(firestore.get(docPath));
    ASSERT_TRUE(doc.exists);
    EXPECT_EQ(doc.fields, transcriptFields(QStringLiteral("Réunion du lundi")));

    cloud::Storage storage(emulators.settings(), auth);
    QTemporaryDir downloads;
    const QString file = downloads.filePath(QStringLiteral("rec.wav"));
    // writeToFile gives the number of bytes written, which must equal the upload's size.
    EXPECT_EQ(await(storage.writeToFile(recordingPath, file)), recording.size());
    QFile downloaded(file);
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_TRUE(downloaded.readAll() == recording);
    const cloud::StorageMetadata kept = await(storage.metadata(recordingPath));
    EXPECT_EQ(kept.customMetadata, uploaded.customMetadata);
    EXPECT_EQ(kept.downloadTokens, uploaded.downloadTokens) << "download addresses handed out before stay valid";

    // The same Google account signs in to the same account, so its library is found again.
    cloud::FirebaseAuth again(emulators.settings(), std::make_shared<cloud::MemoryRefreshTokenStore>());
    await(again.initialize());
    EXPECT_EQ(await(again.signInWithGoogle(adaIdToken(), {})).uid, uid);
}

// A port already taken when the emulators start is reported and replaced with another, and the new
// address is what the state folder records.
TEST(EmulatorPorts, AFirestorePortTakenBeforeTheEmulatorBindsItIsReplaced)
{
    ScriptRunner runner;
    const QString state = runner.root() + QStringLiteral("/emulators");
    runner.stopAtEnd(state);
    QTcpServer squatter;
    // Port 0 lets the system pick a free port; the squatter holds it for the whole test.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    const QString taken = QString::number(squatter.serverPort());
    runner.setEnv(QStringLiteral("NOLV_FIRESTORE_EMULATOR_PORT"), taken);

    const auto result = runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("start"), state});
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("port %1 was taken").arg(taken))) << result.output.toStdString();
    const test::Emulators emulators = ScriptRunner::readHosts(state);
    EXPECT_NE(emulators.firestoreHost, QStringLiteral("127.0.0.1:") + taken);
    // A status of 0 means the emulators answer.
    EXPECT_EQ(runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("status"), state}).exitCode, 0);
    OwnerFirestore firestore(emulators);
    // The write succeeding shows the replacement port is the one that was recorded and is served.
    firestore.put(QStringLiteral("users/u/transcriptions/t"), QStringLiteral("answers"));
}

TEST(LocalMode, OneSetPerUserSharedUntilTheLastClientExitsThenWipedOnRequest)
{
    ScriptRunner runner;
    runner.setEnv(QStringLiteral("NOLV_LOCAL_SAVE_INTERVAL"), QStringLiteral("3600")); // saves only when clients exit

    // The first client starts the emulators; the second must find the same hosts and the same
    // processes.
    const qint64 first = runner.startClient();
    const test::Emulators emulators = ScriptRunner::readHosts(runner.stateDir());
    const QList<qint64> pids = ScriptRunner::emulatorPids(runner.stateDir());
    const qint64 second = runner.startClient();
    EXPECT_EQ(ScriptRunner::readHosts(runner.stateDir()).firestoreHost, emulators.firestoreHost);
    EXPECT_EQ(ScriptRunner::emulatorPids(runner.stateDir()), pids) << "the second client started emulators of its own";

    const QString doc = QStringLiteral("users/ada/transcriptions/kept");
    // A temporary client is enough, since put waits for the write.
    OwnerFirestore(emulators).put(doc, QStringLiteral("written while both ran"));

    // One client killed: the other keeps its emulators.
    ::kill(pid_t(first), SIGKILL);
    // The client's file under clients/ is removed once its death is noticed, which tells the test
    // the supervisor has seen the exit.
    const QString firstFile = runner.stateDir() + QStringLiteral("/clients/") + QString::number(first);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(firstFile); }, 60s));
    EXPECT_EQ(runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("status"), runner.stateDir()}).exitCode, 0);
    // The second client still runs, so the wipe is refused.
    EXPECT_NE(runner.run(QStringLiteral("local-mode.sh"), {QStringLiteral("wipe"), QStringLiteral("--yes")}).exitCode, 0)
        << "wipe must refuse while nolv runs";

    // The last client killed: what it wrote is saved and the emulators stop.
    ::kill(pid_t(second), SIGKILL);
    // With no client left, the emulators and the supervisor exit after saving; the wait allows
    // three minutes.
    ASSERT_TRUE(waitUntil([&] { return allDead(pids) && runner.supervisorPid() == 0; }, 180s));

    const qint64 third = runner.startClient();
    // The document written while both clients ran is loaded back into the third client's
    // emulators.
    EXPECT_TRUE(OwnerFirestore(ScriptRunner::readHosts(runner.stateDir())).has(doc));
    ::kill(pid_t(third), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return runner.supervisorPid() == 0; }, 180s));

    // Without --yes and without a terminal to confirm on, the wipe fails and `current` stays.
    auto result = runner.run(QStringLiteral("local-mode.sh"), {QStringLiteral("wipe")});
    EXPECT_NE(result.exitCode, 0) << "no deleting without a confirmation from a terminal or --yes";
    EXPECT_TRUE(QFileInfo::exists(runner.dataDir() + QStringLiteral("/current")));
    result = runner.run(QStringLiteral("local-mode.sh"), {QStringLiteral("wipe"), QStringLiteral("--yes")});
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    // A confirmed wipe removes the whole data folder.
    EXPECT_FALSE(QFileInfo::exists(runner.dataDir()));
}

TEST(LocalMode, CrashesLoseAtMostWhatCameAfterTheLastSave)
{
    ScriptRunner runner;
    // A save every second, so the periodic save can be seen on disk quickly.
    runner.setEnv(QStringLiteral("NOLV_LOCAL_SAVE_INTERVAL"), QStringLiteral("1"));

    // Everything killed at once (a power cut): the periodic save is what remains.
    const qint64 client = runner.startClient();
    const QString periodic = QStringLiteral("users/ada/transcriptions/periodic");
    OwnerFirestore(ScriptRunner::readHosts(runner.stateDir())).put(periodic, QStringLiteral("saved periodically"));
    // The write is waited for in the snapshot's files, so the kill comes only after a save holds
    // it.
    ASSERT_TRUE(waitUntil([&] { return savedDocumentsHold(runner, "saved periodically"); }, 120s));
    // The emulators, the supervisor and the client are killed together, so no process can save on
    // exit.
    QList<qint64> everything = ScriptRunner::emulatorPids(runner.stateDir()) << runner.supervisorPid() << client;
    for (qint64 pid : everything)
        ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return allDead(everything); }, 30s));

    const qint64 next = runner.startClient();
    const test::Emulators emulators = ScriptRunner::readHosts(runner.stateDir());
    EXPECT_TRUE(OwnerFirestore(emulators).has(periodic));

    // The supervisor killed, its emulators left running: the next start saves what they hold
    // (written after the last periodic save) before it replaces them.
    runner.setEnv(QStringLiteral("NOLV_LOCAL_SAVE_INTERVAL"), QStringLiteral("3600"));
    // The emulator processes are recorded before the supervisor dies; the next start must end
    // them.
    const QList<qint64> orphans = ScriptRunner::emulatorPids(runner.stateDir());
    ::kill(pid_t(runner.supervisorPid()), SIGKILL);
    ::kill(pid_t(next), SIGKILL);
    const QString late = QStringLiteral("users/ada/transcriptions/late");
    // Written through the old hosts, after the supervisor is dead, so only the running orphan
    // emulators hold it.
    OwnerFirestore(emulators).put(late, QStringLiteral("written after the supervisor died"));

    runner.startClient();
    // The new start has ended the orphans, and it saved what they held before doing so.
    EXPECT_TRUE(allDead(orphans));
    OwnerFirestore firestore(ScriptRunner::readHosts(runner.stateDir()));
    EXPECT_TRUE(firestore.has(periodic));
    EXPECT_TRUE(firestore.has(late));
}

} // namespace
