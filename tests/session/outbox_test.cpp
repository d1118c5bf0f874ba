// Saving transcripts through the outbox, against the Firestore emulator: each document is
// written exactly once, survives a network failure and a restart, and long sessions fit.
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "firestore_clients.h"

#include "cloud/firestore/firestore.h"
#include "session/transcript_outbox.h"
#include "session/transcript_parts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::session;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

class Outbox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Opened first so that a test which closed the gate, as the restart test does, leaves no
        // closed gate for the next one.
        clients.gate.setOpen(true);
        clients.tokens.setToken(emulatorIdToken(QStringLiteral("alice")));
        // Clears earlier tests' writes so that the document counts checked below see only this
        // test's documents.
        clients.emulators.wipe();
    }

    // Every outbox keeps its file in the test's temporary directory, so a second outbox made over
    // the same directory takes up what the first one left.
    std::unique_ptr<TranscriptOutbox> makeOutbox(Firestore &firestore)
    {
        // The uid callback reads signedIn on each call, so a test changes whose documents go out
        // just by changing signedIn, without making a new outbox.
        auto outbox = std::make_unique<TranscriptOutbox>(&firestore, [this] { return signedIn; }, dir.path());
        // Short retry delays keep the repeated tries on a failed network well inside the tests'
        // waiting limits.
        outbox->setRetryDelays(100ms, 400ms);
        // load() reads what the directory already holds: the restart test relies on it to find the
        // kept transcript, the unreadable-file test to meet its broken file.
        outbox->load();
        return outbox;
    }

    PendingTranscript transcript(const QString &uid, const QString &text)
    {
        PendingTranscript t;
        t.uid = uid;
        // A fresh id for each transcript; adding a copy with the same docId stands for a repeated
        // save of one document.
        t.docId = Firestore::newDocumentId();
        t.title = QStringLiteral("New Transcription");
        t.languageCode = QStringLiteral("auto");
        t.rows = {TranscriptRow{0, 1000, text, std::nullopt}};
        return t;
    }

    // Switches the token to the given user for the query, then back to alice so that later calls
    // in the test keep acting as her; each transcript built here has languageCode "auto", so the
    // filter matches all of them.
    std::vector<Document> documents(const QString &uid)
    {
        clients.tokens.setToken(emulatorIdToken(uid));
        auto found = await(clients.direct.query(QStringLiteral("users/") + uid + QStringLiteral("/transcriptions"), QStringLiteral("languageCode"),
                                                FieldValue(QStringLiteral("auto"))));
        clients.tokens.setToken(emulatorIdToken(QStringLiteral("alice")));
        return found;
    }

    FirestoreClients &clients = FirestoreClients::get();
    QTemporaryDir dir;
    std::optional<QString> signedIn = QStringLiteral("alice");
};

} // namespace

TEST_F(Outbox, WritesEachDocumentExactlyOnce)
{
    auto outbox = makeOutbox(clients.direct);
    const PendingTranscript t = transcript(QStringLiteral("alice"), QStringLiteral("hello"));
    outbox->add({t});
    EXPECT_TRUE(QFile::exists(outbox->filePath()));
    // Once nothing is pending, the outbox is empty and its file is removed.
    await(outbox->deliver({t.docId}, 30s));
    EXPECT_EQ(outbox->size(), 0);
    EXPECT_FALSE(QFile::exists(outbox->filePath()));

    const Document written = await(clients.direct.get(documentPath(t)));
    ASSERT_TRUE(written.exists);
    EXPECT_EQ(written.value(QStringLiteral("title")).toString(), QStringLiteral("New Transcription"));
    EXPECT_TRUE(written.value(QStringLiteral("createdAt")).isTimestamp());
    EXPECT_TRUE(written.value(QStringLiteral("sourceId")).isNull());

    // The same document again, as after a write whose answer was lost: found there, done.
    PendingTranscript again = t;
    // Different rows, so a second write would show as changed segments in the comparison below.
    again.rows = {TranscriptRow{0, 1, QStringLiteral("a second version"), std::nullopt}};
    outbox->add({again});
    await(outbox->deliver({t.docId}, 30s));
    EXPECT_EQ(outbox->size(), 0);
    ASSERT_EQ(documents(QStringLiteral("alice")).size(), 1u);
    EXPECT_EQ(await(clients.direct.get(documentPath(t))).value(QStringLiteral("segments")), written.value(QStringLiteral("segments")));
}

TEST_F(Outbox, AFailedSaveIsKeptAcrossARestartAndWrittenWhenTheNetworkReturns)
{
    const PendingTranscript t = transcript(QStringLiteral("alice"), QStringLiteral("kept"));
    {
        auto outbox = makeOutbox(clients.gated);
        // Closed after the outbox is made but before the add, so the first delivery goes out on a
        // network that is down.
        clients.gate.setOpen(false);
        outbox->add({t});
        // The delivery gives up after 500 ms and throws, while the transcript stays pending and
        // kept in the file.
        EXPECT_THROW(await(outbox->deliver({t.docId}, 500ms)), nolv::Exception);
        EXPECT_TRUE(outbox->contains(t.docId));
    } // the application ends while offline

    auto outbox = makeOutbox(clients.gated);
    ASSERT_TRUE(outbox->contains(t.docId));
    clients.gate.setOpen(true);
    // flush() only starts the sending, hence the polling on size() below.
    outbox->flush();
    ASSERT_TRUE(waitUntil([&] { return outbox->size() == 0; }, 90s));
    EXPECT_FALSE(QFile::exists(outbox->filePath()));
    // Written once, even though the first run's write may also have gone out meanwhile.
    EXPECT_EQ(documents(QStringLiteral("alice")).size(), 1u);
}

TEST_F(Outbox, OnlyTheSignedInUsersDocumentsAreWritten)
{
    auto outbox = makeOutbox(clients.direct);
    const PendingTranscript mine = transcript(QStringLiteral("alice"), QStringLiteral("mine"));
    const PendingTranscript bobs = transcript(QStringLiteral("bob"), QStringLiteral("bob's"));
    // Both users' transcripts in one add while only alice is signed in.
    outbox->add({bobs, mine});
    await(outbox->deliver({mine.docId}, 30s));
    EXPECT_TRUE(outbox->contains(bobs.docId));
    // Asking to deliver another user's document throws instead of writing it.
    EXPECT_THROW(await(outbox->deliver({bobs.docId}, 30s)), nolv::Exception);

    // Bob signs in: his document goes out.
    signedIn = QStringLiteral("bob");
    clients.tokens.setToken(emulatorIdToken(QStringLiteral("bob")));
    await(outbox->flush());
    EXPECT_EQ(outbox->size(), 0);
    EXPECT_EQ(documents(QStringLiteral("bob")).size(), 1u);
}

TEST_F(Outbox, AnUnreadableFileIsSetAsideNeverOverwritten)
{
    {
        QFile file(dir.filePath(QLatin1String(TranscriptOutbox::fileName)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Cut-off JSON, which load() cannot parse.
        file.write("[{\"uid\": \"alice\", \"docId\": ");
    }
    auto outbox = makeOutbox(clients.direct);
    EXPECT_EQ(outbox->size(), 0);
    // The broken file is renamed with an unreadable- suffix and kept byte for byte, while the
    // outbox starts empty.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("nolv_transcript_outbox.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("[{\"uid\": \"alice\", \"docId\": "));
}

// The stored-size estimate against the service's own limit: a document of exactly 1 MiB by
// the estimate is taken, one byte more is refused. The parts of a long session fit.
TEST_F(Outbox, SizeEstimateMatchesTheDocumentLimit)
{
    const QString path = QStringLiteral("users/alice/transcriptions/limit");
    const auto documentOf = [&](qint64 size) {
        // Two fields, each below the limit on one field's value.
        FieldMap fields{{QStringLiteral("a"), QString(400000, u'x')}, {QStringLiteral("b"), QString()}};
        // The size with b empty, then b filled with size - base characters so that the estimate
        // lands exactly on size: if base were 400100, b would get 648476 'y's for a 1048576-byte
        // target.
        const qint64 base = storedDocumentSize(path, fields);
        fields[QStringLiteral("b")] = QString(size - base, u'y');
        EXPECT_EQ(storedDocumentSize(path, fields), size);
        return fields;
    };
    // Gives the error code of a refused write, or an empty string when the write is taken.
    const auto failure = [&](qint64 size) {
        try {
            await(clients.direct.set(path, documentOf(size)));
        } catch (const CloudError &error) {
            return error.code();
        }
        return QString();
    };
    EXPECT_EQ(failure(kMaxDocumentBytes), QString());
    EXPECT_EQ(failure(kMaxDocumentBytes + 1), QStringLiteral("invalid-argument"));

    SessionTranscript session;
    session.uid = QStringLiteral("alice");
    session.languageCode = QStringLiteral("auto");
    // 40000 rows of 60 characters, 1800 ms each, a 20-hour session: 2,400,000 characters of text
    // alone, more than twice 1 MiB, so transcriptParts must split it into at least three
    // documents.
    for (int i = 0; i < 40000; ++i)
        session.rows.append(TranscriptRow{i * 1800LL, i * 1800LL + 1800, QString(60, u'w'), std::nullopt});
    const QList<PendingTranscript> parts = transcriptParts(session, &Firestore::newDocumentId);
    ASSERT_GE(parts.size(), 3);
    auto outbox = makeOutbox(clients.direct);
    outbox->add(parts);
    QStringList ids;
    for (const PendingTranscript &part : parts)
        ids << part.docId;
    await(outbox->deliver(ids, 120s));
    // Each part is its own document in alice's collection, and every one of them was delivered.
    EXPECT_EQ(documents(QStringLiteral("alice")).size(), size_t(parts.size()));
}
