// `local-mode.sh import`: the saved emulator data brought into the library on this computer,
// once, with the snapshot only read; refused while the old local mode runs; and plainly
// declined where the emulators cannot run.
#include "script_runner.h"

#include "cloud/firestore/firestore.h"
#include "cloud/model/paths.h"
#include "cloud/model/recording_status_doc.h"
#include "cloud/model/transcript_doc.h"
#include "cloud/storage/storage.h"
#include "cloud/token_source.h"
#include "store/library.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/test_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using namespace nolv;
using nolv::test::ScriptRunner;

namespace {

// Every file under `dir` with the hash of its bytes.
QStringList fingerprint(const QString &dir)
{
    // Each entry is a relative path, a space, then the SHA-256 of the file in hex. Hidden files
    // are included, so leftovers of a download would also show.
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files << QDir(dir).relativeFilePath(path) + u' '
                + QString::fromLatin1(QCryptographicHash::hash(test::readFileBytes(path), QCryptographicHash::Sha256).toHex());
    }
    // Sorting makes the list independent of the order the directory iterator walks in, so two
    // fingerprints compare equal when the bytes are equal.
    files.sort();
    return files;
}

// Processes whose command line mentions `text` (the emulators name their folders there).
QStringList processesMentioning(const QString &text)
{
    QStringList found;
    // Only the numeric entries of /proc are processes.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        QByteArray cmdline = test::readFileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // The kernel separates the arguments with NUL bytes; spaces let the text be searched
        // across arguments and printed in a failure message.
        cmdline.replace('\0', ' ');
        // A process is kept only while processAlive still reports it, after its command line
        // matched.
        if (cmdline.contains(text.toUtf8()) && test::processAlive(pid.toLongLong()))
            found << pid + u' ' + QString::fromUtf8(cmdline);
    }
    return found;
}

TEST(ImportScript, BringsTheSavedDataOverOnceAndOnlyReadsTheSnapshot)
{
    ScriptRunner runner;
    // The scripts are given the build directory to run the programs from.
    runner.setEnv(QStringLiteral("NOLV_BUILD_DIR"), QStringLiteral(NOLV_BUILD_DIR));
    // An hour between saves keeps periodic saves out of the test, so the old local mode saves only
    // when its client exits.
    runner.setEnv(QStringLiteral("NOLV_LOCAL_SAVE_INTERVAL"), QStringLiteral("3600"));
    const QString seedState = runner.root() + QStringLiteral("/seed");
    // Both state folders, the seeding emulators' and the import's own, are handed to stopAtEnd.
    runner.stopAtEnd(seedState);
    runner.stopAtEnd(runner.stateDir() + QStringLiteral("/import"));
    // The application's data folder; the refused runs below must leave it uncreated.
    const QString appData = runner.root() + QStringLiteral("/data/nolv/nolv");
    const QString libraryFile = appData + QStringLiteral("/library/local.sqlite");

    // The old local mode's data: one account with a recorded session, saved as its supervisor
    // saves it.
    auto result = runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("start"), seedState});
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    const QString uid = test::signInWithGoogle(ScriptRunner::readHosts(seedState), QStringLiteral("google-ada")).uid;
    const auto recording = cloud::model::RecordingStamp::fromEpochMs(1765000000123);
    // A WAV header followed by 200000 filler bytes; the import is checked only by comparing the
    // bytes it writes.
    const QByteArray wav = QByteArray("RIFF....WAVE") + QByteArray(200000, 'x');
    QString id;
    {
        const env::Settings settings = ScriptRunner::readHosts(seedState).settings();
        // The administrator token is used, so the seeding is not held back by the emulator's
        // rules.
        cloud::StaticTokenSource owner(QStringLiteral("owner"));
        cloud::Firestore firestore(settings, owner);
        cloud::Storage storage(settings, owner);
        test::await(storage.putData(cloud::model::sourceRecordingPath(uid, recording), wav, QStringLiteral("audio/wav")));
        test::await(cloud::model::commit(firestore, cloud::model::recordingUploadedWrite(uid, recording)));
        const cloud::model::NewTranscript session{QStringLiteral("fr"), std::nullopt, {{0, 1500, QStringLiteral("Bonjour"), std::nullopt}}, recording};
        id = test::await(firestore.add(cloud::model::transcriptionsPath(uid), cloud::model::newTranscriptWrite(uid, session).fields)).id;
    }
    // The export goes into the snapshots folder, and `current` is made a relative link to it, the
    // layout that local-mode.sh reads.
    const QString snapshot = runner.dataDir() + QStringLiteral("/snapshots/20261217T090000.000000001");
    QDir().mkpath(runner.dataDir() + QStringLiteral("/snapshots"));
    result = runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("export"), seedState, snapshot});
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    ASSERT_TRUE(QFile::link(QStringLiteral("snapshots/20261217T090000.000000001"), runner.dataDir() + QStringLiteral("/current")));
    ASSERT_EQ(runner.run(QStringLiteral("emulators.sh"), {QStringLiteral("stop"), seedState}).exitCode, 0);
    // Taken before any import, to prove later that neither the refused run nor the import wrote
    // into the snapshot.
    const QStringList saved = fingerprint(snapshot);

    // Where the emulators cannot run, it says so and leaves everything as it is.
    const QString path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    // PATH is narrowed to a folder of commands without the emulators' needs, then restored right
    // after, so the later runs find them again.
    runner.setEnv(QStringLiteral("PATH"), test::commandsWithoutEmulators(runner.root() + QStringLiteral("/bin")));
    result = runner.run(QStringLiteral("local-mode.sh"), {QStringLiteral("import")});
    runner.setEnv(QStringLiteral("PATH"), path);
    // Exit code 3 marks emulators that cannot run, apart from the 1 of a running local mode.
    EXPECT_EQ(result.exitCode, 3) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("can only be read by the local Firebase emulators"))) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("Java")) && result.output.contains(QStringLiteral("Node.js"))) << result.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(appData));
    EXPECT_EQ(fingerprint(snapshot), saved);

    // While nolv runs in the old local mode, its emulators may hold more than the snapshot.
    const qint64 client = runner.startClient();
    result = runner.run(QStringLiteral("local-mode.sh"), {QStringLiteral("import")});
    EXPECT_EQ(result.exitCode, 1) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("close it first"))) << result.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(libraryFile));
    ::kill(pid_t(client), SIGKILL);
    // Killing the last client lets the supervisor save and exit; it can take up to three minutes.
    ASSERT_TRUE(test::waitUntil([&] { return runner.supervisorPid() == 0; }, 180s));
    // The current snapshot is looked up again, since the supervisor's exit may have saved one
    // after the seeded snapshot.
    const QString current = runner.dataDir() + u'/' + runner.currentSnapshot();
    const QStringList before = fingerprint(current);

    result = runner.run(QStringLiteral("local-mode.sh"), {QStringLiteral("import")});
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    // One account, one transcript and one recording with its one WAV were seeded, so every count
    // is 1.
    EXPECT_TRUE(result.output.contains(QStringLiteral("[import] done: 1 transcripts and 1 recordings (1 files) of 1 local accounts")))
        << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("was left as it was"))) << result.output.toStdString();
    EXPECT_EQ(fingerprint(current), before) << "the snapshot is only read";
    // Nothing that names the test's folders still runs, so the emulators the import started are
    // stopped again.
    EXPECT_TRUE(processesMentioning(runner.root()).isEmpty()) << processesMentioning(runner.root()).join(u'\n').toStdString();
    EXPECT_EQ(test::readFileBytes(appData + QStringLiteral("/recordings/rec_1765000000123.wav")), wav);
    // The marker notes which snapshot was imported, by its folder name.
    EXPECT_TRUE(test::readFileBytes(appData + QStringLiteral("/emulator-data-imported")).contains("snapshot=" + QFileInfo(current).fileName().toUtf8()));
    {
        // The library is opened only inside this block, so it is closed before the script runs
        // again.
        auto library = store::Library::open({appData, QStringLiteral("local"), store::Library::Mode::Local, {}});
        const auto transcript = library->transcript(id);
        ASSERT_TRUE(transcript);
        EXPECT_EQ(transcript->rows.size(), 1);
        // The recording path names the local profile's object, no longer the account's.
        EXPECT_EQ(transcript->decode().recordingSrcPath, cloud::model::sourceRecordingPath(QStringLiteral("local"), recording));
        EXPECT_EQ(cloud::model::RecordingStatusDoc::decode(*library->recordingStatus(recording.toString())).status, QStringLiteral("uploaded"));
    }

    // Once: a second run sees the marker and starts nothing.
    result = runner.run(QStringLiteral("local-mode.sh"), {QStringLiteral("import")});
    // The second run still succeeds, but only reports that the data is in the library and starts
    // no emulators.
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("is in the library already"))) << result.output.toStdString();
    EXPECT_FALSE(result.output.contains(QStringLiteral("starting"))) << result.output.toStdString();
}

} // namespace
