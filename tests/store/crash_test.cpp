// A writer killed with SIGKILL in the middle of its writes leaves the last committed state:
// every transcript it reported is whole, none is half written, the draft's rows and their
// hash agree, the pending queue matches the transcripts, and the indexes pass their checks.
#include "store/database.h"
#include "store/rows_table.h"

#include "store_fixture.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

using namespace nolv;
using namespace nolv::store;
using namespace nolv::test;

namespace {

// Starts the writer, lets it commit at least `rounds` more rounds, kills it; returns the last
// round it reported.
int runAndKill(const QString &directory, int rounds, int extraMicroseconds)
{
    QProcess writer;
    writer.start(QStringLiteral(NOLV_STORE_CRASH_WRITER), {directory});
    EXPECT_TRUE(writer.waitForStarted());
    int reported = -1;
    int seen = 0;
    while (seen < rounds && writer.state() == QProcess::Running) {
        if (!writer.canReadLine() && !writer.waitForReadyRead(30000))
            break;
        while (writer.canReadLine()) {
            reported = writer.readLine().trimmed().toInt();
            ++seen;
        }
    }
    QThread::usleep(extraMicroseconds);
    writer.kill(); // SIGKILL
    writer.waitForFinished();
    while (writer.canReadLine())
        reported = writer.readLine().trimmed().toInt(); // printed before the kill: committed
    return reported;
}

} // namespace

using CrashTest = LibraryTest;

TEST_F(CrashTest, AKilledWriterLeavesTheLastCommittedState)
{
    int reported = -1;
    for (int attempt = 0; attempt < 4; ++attempt) {
        reported = runAndKill(dir.path(), 5 + attempt * 3, QRandomGenerator::global()->bounded(3000));
        ASSERT_GE(reported, 0);

        auto library = open();
        const QList<TranscriptSummary> list = library->summaries();
        // Every reported round is there; at most the one being written when killed follows.
        ASSERT_GE(list.size(), reported + 1);
        ASSERT_LE(list.size(), reported + 2);
        for (const TranscriptSummary &summary : list)
            ASSERT_EQ(library->transcript(summary.id)->rows.size(), 200) << summary.id.toStdString();
        EXPECT_EQ(library->pendingCount(), list.size());

        const QList<Draft> drafts = library->drafts();
        ASSERT_EQ(drafts.size(), 1);
        // The draft row of a round comes after its transcript: one round may lack it.
        EXPECT_GE(drafts[0].session.rows.size(), list.size() - 1);
        EXPECT_LE(drafts[0].session.rows.size(), list.size());
    }

    const auto db = Database::open(Library::filePath(dir.path(), QString::fromLatin1(kUid)));
    EXPECT_EQ(scalar(*db, "PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    EXPECT_NO_THROW(db->run("INSERT INTO rows_fts(rows_fts, rank) VALUES ('integrity-check', 1)"));
    EXPECT_NO_THROW(db->run("INSERT INTO titles_fts(titles_fts, rank) VALUES ('integrity-check', 1)"));
    // The draft's hash was written with its rows.
    auto library = open();
    const Draft draft = library->drafts().value(0);
    EXPECT_EQ(scalar(*db, "SELECT segments_hash FROM transcripts WHERE state = 'draft'").toLongLong(), rowsHash(draft.session.rows));
}
