// Opening the file: pragmas, the schema made from nothing, migration of a file made by the
// version 1 code path, and refusal of a file from a newer nolv.
#include "store/database.h"
#include "store/schema.h"

#include "store_fixture.h"

#include <QCryptographicHash>
#include <QFile>

using namespace nolv;
using namespace nolv::store;
using namespace nolv::test;

namespace {

// Hashes the file's bytes so a test can tell whether an open changed anything on disk; if the file
// can't be opened, EXPECT_TRUE reports it and the hash of an empty read is returned.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

using SchemaTest = LibraryTest;

TEST_F(SchemaTest, ANewFileGetsTheLatestSchemaInWriteAheadLogMode)
{
    const auto db = Database::open(dir.filePath(QStringLiteral("new.sqlite")));
    EXPECT_EQ(db->schemaVersion(), 2);
    // user_version is where the schema number lives in the file itself, so the file, not just the
    // Database object, must also report 2.
    EXPECT_EQ(scalar(*db, "PRAGMA user_version").toInt(), 2);
    EXPECT_EQ(scalar(*db, "PRAGMA journal_mode").toString(), QStringLiteral("wal"));
    EXPECT_EQ(scalar(*db, "PRAGMA synchronous").toInt(), 1); // NORMAL
    EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys").toInt(), 1);
    EXPECT_EQ(scalar(*db, "PRAGMA busy_timeout").toInt(), 5000);
    // Only the version 2 schema has the "edited" column on rows, so counting it tells which schema
    // was built: 1 here, 0 in the version 1 file below.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM pragma_table_info('rows') WHERE name = 'edited'").toInt(), 1);
}

TEST_F(SchemaTest, AVersion1FileIsMigratedWithItsData)
{
    // Uses the path Library::open picks for uid kUid, so the later open() finds this very file.
    const QString path = Library::filePath(dir.path(), QString::fromLatin1(kUid));
    {
        // The second argument builds the file at schema version 1 instead of the latest; the
        // braces close this connection before the library opens the same file.
        const auto v1 = Database::open(path, 1);
        ASSERT_EQ(v1->schemaVersion(), 1);
        EXPECT_EQ(scalar(*v1, "SELECT count(*) FROM pragma_table_info('rows') WHERE name = 'edited'").toInt(), 0);
        v1->prepare("INSERT INTO transcripts (id, title, created_us, first_seen_us, sort_us, fields, segments_hash) "
                    "VALUES ('t1', 'Old talk', 5000000, 4000000, 5000000, '{\"title\":\"Old talk\",\"createdAt\":{\"t\":[5,0]}}', 1)")
            .exec();
        // Rows point at their transcript by the transcripts table's key, not its text id, so the
        // insert looks that key up by id 't1'.
        v1->prepare("INSERT INTO rows (transcript, position, start_ms, end_ms, text) "
                    "SELECT key, 0, 0, 900, 'déjà vu at the café' FROM transcripts WHERE id = 't1'")
            .exec();
    }

    const auto library = open();
    const auto transcript = library->transcript(QStringLiteral("t1"));
    ASSERT_TRUE(transcript);
    ASSERT_EQ(transcript->rows.size(), 1);
    // The migrated row keeps its times and its accented text, with no value in its last field.
    EXPECT_EQ(transcript->rows[0], (TranscriptRow{0, 900, QStringLiteral("déjà vu at the café"), std::nullopt}));
    EXPECT_EQ(library->summaries().value(0).displayTitle, QStringLiteral("Old talk"));
    // The index made by version 1's triggers still answers, and rows written now carry "edited".
    EXPECT_EQ(library->search(QStringLiteral("cafe")).size(), 1);
    // "old" occurs only in the title "Old talk", and a title hit reports rowPosition -1.
    EXPECT_EQ(library->search(QStringLiteral("old")).value(0).rowPosition, -1);

    // Reading the raw file shows the migration reached disk: user_version is 2 and the old row has
    // 0 in its new column.
    const auto db = Database::open(path);
    EXPECT_EQ(scalar(*db, "PRAGMA user_version").toInt(), 2);
    EXPECT_EQ(scalar(*db, "SELECT edited FROM rows").toInt(), 0);
}

TEST_F(SchemaTest, AFileFromANewerVersionIsRefusedAndLeftUntouched)
{
    const QString path = Library::filePath(dir.path(), QString::fromLatin1(kUid));
    {
        const auto db = Database::open(path);
        db->run("PRAGMA user_version = 99");
        db->run("PRAGMA journal_mode = DELETE"); // a file as a newer nolv may leave it
    }
    // Compared after the refused open, so any write at all, even to the header or journal mode,
    // would change this hash.
    const QByteArray before = sha256Of(path);
    try {
        open();
        // Reached only if open() returned instead of throwing.
        FAIL() << "opened a file of schema 99";
    } catch (const StoreError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("newer-schema"));
        // The message is printed on failure so a wrong wording can be seen.
        EXPECT_TRUE(error.message().contains(QStringLiteral("newer version of nolv"))) << error.message().toStdString();
    }
    EXPECT_EQ(sha256Of(path), before);
    // No -wal file may appear either, so the refused open did not switch the file to write-ahead
    // logging.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
}

TEST_F(SchemaTest, AFileThatIsNoDatabaseFailsToOpen)
{
    const QString path = Library::filePath(dir.path(), QString::fromLatin1(kUid));
    // Creates the library folder first, since filePath only builds the name.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' carry no SQLite header, so the test expects open() to fail with code "io".
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_EQ(failureCode([&] { open(); }), QStringLiteral("io"));
}

TEST_F(SchemaTest, EachUserHasAFileOfTheirOwnInsideTheLibraryFolder)
{
    EXPECT_EQ(Library::filePath(QStringLiteral("/d"), QStringLiteral("aB3_-x")), QStringLiteral("/d/library/aB3_-x.sqlite"));
    // A uid with slashes and dots is not copied into the path: the name becomes "u-" plus 64
    // characters, so "../../etc/x" can't leave the library folder.
    const QString odd = Library::filePath(QStringLiteral("/d"), QStringLiteral("../../etc/x"));
    EXPECT_TRUE(odd.startsWith(QStringLiteral("/d/library/u-"))) << odd.toStdString();
    EXPECT_EQ(odd.size(), QStringLiteral("/d/library/u-.sqlite").size() + 64);
    // A 129-character uid made only of characters accepted above is still not used as it stands.
    EXPECT_NE(Library::filePath(QStringLiteral("/d"), QString(129, u'a')), QStringLiteral("/d/library/") + QString(129, u'a') + QStringLiteral(".sqlite"));

    // Two users on one computer never see each other's transcripts.
    const auto alice = open();
    alice->write({cloud::model::newTranscriptCreate(QStringLiteral("alice"), QStringLiteral("a1"), {QStringLiteral("en"), {}, {{0, 1, QStringLiteral("x"), {}}}, {}})});
    // bob's file sits in the same folder but shows no summaries, and a title write naming alice's
    // transcript is refused with "invalid-argument".
    const auto bob = open(Library::Mode::Cloud, QStringLiteral("bob"));
    EXPECT_TRUE(bob->summaries().isEmpty());
    EXPECT_EQ(failureCode([&] { bob->write({cloud::model::transcriptTitleWrite(QStringLiteral("alice"), QStringLiteral("a1"), QStringLiteral("x"))}); }),
              QStringLiteral("invalid-argument"));
}
