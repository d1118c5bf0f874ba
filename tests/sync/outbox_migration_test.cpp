// The old session outbox's file becomes stored transcripts with pending creates, in the
// libraries of their users, once; its documents then land in the cloud once.
#include "old_outbox_file.h"
#include "store/apply_write.h"
#include "support/log_capture.h"
#include "sync/outbox_migration.h"

#include "sync_fixture.h"

#include <QDir>
#include <QFile>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::cloud::model;
using namespace nolv::test;

namespace {

// The migration looks for the old outbox at this name inside the data directory, and afterwards
// renames it by appending ".migrated".
constexpr auto kOutbox = "/nolv_transcript_outbox.json";

// Each entry gets a fresh document id. Rows are spaced 500 ms apart and each lasts 400 ms, so row
// 2 runs from 1000 to 1400 with the text "row 2" and no speaker.
OldOutboxEntry pending(const QString &uid, const QString &title, const QString &language, int rows)
{
    OldOutboxEntry entry;
    entry.uid = uid;
    entry.docId = Firestore::newDocumentId();
    entry.title = title;
    entry.session.languageCode = language;
    // French entries get no source id, so the file exercises both forms that writeOldOutbox gives
    // sourceId: a JSON null and a string.
    entry.session.sourceId = language == QLatin1String("fr") ? std::nullopt : std::optional<QString>(QStringLiteral("app:7"));
    for (int i = 0; i < rows; ++i)
        entry.session.rows.append({i * 500, i * 500 + 400, QStringLiteral("row %1").arg(i), std::nullopt});
    // Only entries with more than two rows carry a recording stamp, so the file holds entries both
    // with and without the optional "recordingStamp" key.
    if (rows > 2)
        entry.session.recordingStamp = RecordingStamp::parse(u"1700000000555");
    return entry;
}

// Opens the library of uid under directory in its default mode, to inspect what the migration
// stored there.
std::unique_ptr<store::Library> libraryOf(const QString &directory, const QString &uid)
{
    store::Library::Options options;
    options.dataDirectory = directory;
    options.uid = uid;
    return store::Library::open(options);
}

} // namespace

TEST_F(SyncTest, TheOldOutboxMovesIntoItsUsersLibrariesOnceAndLandsOnce)
{
    auto laptop = computer();
    const QString data = laptop->dir.path();
    // The old outbox had written the first one when nolv quit before it could forget it.
    const OldOutboxEntry written = pending(kUid, QStringLiteral("New Transcription"), QStringLiteral("en"), 3);
    const OldOutboxEntry waiting = pending(kUid, QStringLiteral("Weekly meeting"), QStringLiteral("fr"), 2);
    const OldOutboxEntry bobs = pending(QStringLiteral("bob"), QStringLiteral("New Transcription"), QStringLiteral("de"), 1);
    // Stores the first document in the cloud beforehand, as the old outbox had done. Its update
    // time, captured next, later proves that syncing does not write it a second time.
    await(cloud->create(written.documentPath(), written.documentFields()));
    const Document writtenBefore = cloudDocument(written.documentPath());
    writeOldOutbox(data + QLatin1String(kOutbox), {written, waiting, bobs});

    // All three entries move, including bob's, because each goes to the library of its own uid.
    // Once the file has been renamed, a second run finds nothing to read.
    const sync::OutboxMigration first = sync::migrateTranscriptOutbox(data);
    EXPECT_EQ(first.moved, 3);
    EXPECT_TRUE(first.fileMovedAside);
    EXPECT_FALSE(QFile::exists(data + QLatin1String(kOutbox)));
    EXPECT_TRUE(QFile::exists(data + QLatin1String(kOutbox) + QStringLiteral(".migrated")));
    EXPECT_EQ(sync::migrateTranscriptOutbox(data).moved, 0);
    // A run cut short before the rename finds them stored and adds nothing.
    ASSERT_TRUE(QFile::copy(data + QLatin1String(kOutbox) + QStringLiteral(".migrated"), data + QLatin1String(kOutbox)));
    const sync::OutboxMigration again = sync::migrateTranscriptOutbox(data);
    EXPECT_EQ(again.moved, 0);
    EXPECT_EQ(again.alreadyStored, 3);

    {
        // Each document waits in its user's library as the old outbox would have written it.
        const auto bobsLibrary = libraryOf(data, QStringLiteral("bob"));
        // Bob's single transcript must wait as exactly one create, with the same path and fields
        // the old outbox would have sent.
        const QList<store::PendingWrite> queue = bobsLibrary->pendingWrites();
        ASSERT_EQ(queue.size(), 1);
        ASSERT_EQ(queue[0].writes.size(), 1);
        EXPECT_EQ(queue[0].writes[0].kind, DocumentWrite::Kind::Create);
        EXPECT_EQ(queue[0].writes[0].path, bobs.documentPath());
        EXPECT_EQ(queue[0].writes[0].fields, bobs.documentFields());
        EXPECT_EQ(bobsLibrary->transcript(bobs.docId)->rows, bobs.session.rows);
        const auto alicesLibrary = libraryOf(data, kUid);
        // Both of alice's entries are queued, even the one already in the cloud. Landing it must
        // then leave that cloud copy untouched.
        EXPECT_EQ(alicesLibrary->pendingCount(), 2);
        EXPECT_EQ(alicesLibrary->summary(waiting.docId)->displayTitle, waiting.title);
    }

    // Alice signs in: the one already written is not written again, the other lands.
    laptop->openAndStart();
    ASSERT_TRUE(waitUntil([&] { return laptop->inSync(); }));
    EXPECT_EQ(cloudDocument(written.documentPath()).updateTime, writtenBefore.updateTime);
    const Document landed = cloudDocument(waiting.documentPath());
    ASSERT_TRUE(landed.exists);
    // The fields hold a server-time placeholder for createdAt. Resolving it with the landed
    // createdAt lets the fields be compared whole.
    EXPECT_EQ(landed.fields, store::resolveServerTimes(FieldValue(waiting.documentFields()),
                                                       landed.value(QStringLiteral("createdAt")).toTimestamp())
                                 .toMap());
    EXPECT_TRUE(storeEqualsCloud(*laptop->library, written.docId));
    EXPECT_TRUE(storeEqualsCloud(*laptop->library, waiting.docId));
    // Bob's waits for bob.
    StaticTokenSource bobsToken(emulatorIdToken(QStringLiteral("bob")));
    Firestore bobsClient(emulators.settings(), bobsToken);
    EXPECT_FALSE(await(bobsClient.get(bobs.documentPath())).exists);
}

TEST(OutboxMigration, AFileThatCannotBeReadIsLeftAsItIs)
{
    QTemporaryDir data;
    QFile file(data.path() + QLatin1String(kOutbox));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The only entry lacks title, languageCode and segments, so the file cannot be read. It stays
    // in place, no library directory is created, and exactly one sync log line reports the
    // failure.
    file.write(R"([{"uid": "alice", "docId": "abc"}])");
    file.close();
    LogCapture logs;

    const sync::OutboxMigration result = sync::migrateTranscriptOutbox(data.path());
    EXPECT_EQ(result.moved, 0);
    EXPECT_FALSE(result.fileMovedAside);
    EXPECT_TRUE(file.exists());
    EXPECT_FALSE(QDir(data.path() + QStringLiteral("/library")).exists());
    ASSERT_EQ(logs.lines("nolv.sync").size(), 1);
    EXPECT_TRUE(logs.lines("nolv.sync")[0].startsWith(QStringLiteral("[sync] could not read the old transcript outbox")));
}

// Local mode: the earlier local mode's outbox, whatever account each entry was made under,
// becomes transcripts of the local profile, with nothing queued for a cloud.
TEST(OutboxMigration, LocalModeMovesEveryEntryIntoTheLocalProfilesLibrary)
{
    QTemporaryDir data;
    const OldOutboxEntry alices = pending(QStringLiteral("alice"), QStringLiteral("Weekly meeting"), QStringLiteral("fr"), 3);
    const OldOutboxEntry bobs = pending(QStringLiteral("bob"), QStringLiteral("New Transcription"), QStringLiteral("de"), 1);
    writeOldOutbox(data.path() + QLatin1String(kOutbox), {alices, bobs});

    // With "local" passed, every entry goes into the local profile's library whatever its uid, so
    // no library file is created for alice.
    const sync::OutboxMigration result = sync::migrateTranscriptOutbox(data.path(), QStringLiteral("local"));
    EXPECT_EQ(result.moved, 2);
    EXPECT_TRUE(result.fileMovedAside);
    EXPECT_FALSE(QDir(data.path() + QStringLiteral("/library")).exists(QStringLiteral("alice.sqlite")));
    store::Library::Options options;
    options.dataDirectory = data.path();
    options.uid = QStringLiteral("local");
    // The library is opened in local mode, and nothing in it waits for a cloud.
    options.mode = store::Library::Mode::Local;
    const auto library = store::Library::open(options);
    EXPECT_EQ(library->pendingCount(), 0);
    EXPECT_EQ(library->summaries().size(), 2);
    EXPECT_EQ(library->summary(alices.docId)->displayTitle, alices.title);
    EXPECT_EQ(library->transcript(bobs.docId)->rows, bobs.session.rows);
    // The stored path is built from the local profile and the recording stamp that pending gave
    // the three-row entry. Bob's one-row entry has no stamp.
    EXPECT_EQ(fieldOf(*library->fields(alices.docId), QStringLiteral("recordingSrcPath")).toString(),
              QStringLiteral("users/local/recordings_src/rec_1700000000555.wav"));
}
