// Recordings longer than the piece limit, against the emulators and the fake service.
#include "audiofile/pcm_source.h"
#include "cloud/model/segments.h"
#include "retranscribe/recording_splitter.h"
#include "retranscriber_fixture.h"
#include "two_voices.h"

#include <QSet>

using namespace nolv;
using namespace nolv::test;
using retranscribe::RetranscriberOptions;

namespace {

constexpr qint64 kMinutes = 60 * 1000;

RetranscriberOptions piecesOfNinetySeconds()
{
    RetranscriberOptions options;
    options.pieceLimitMs = 90 * 1000;
    return options;
}

} // namespace

// Eight minutes of two voices taking turns, sent as pieces of at most 90 s: every turn comes
// back once, on the recording's timeline, and each voice keeps one label from start to end.
// The rows are written once, when every piece is done.
TEST_F(RetranscriberTest, LongRecordingInPiecesKeepsLabelsAndTimes)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString docId = addTranscript(uid);
    const QString wav = files.filePath(QStringLiteral("long.wav"));
    const TwoVoices recording = writeTwoVoiceWav(wav, 8 * kMinutes, 11);
    const QString path = QStringLiteral("users/%1/recordings_src/rec_1700000000010.wav").arg(uid);
    upload(uid, path, wav, QStringLiteral("audio/wav"));

    // The pieces start with either voice: labelled piece by piece, the voices would swap.
    {
        auto source = audiofile::openPcmSource(wav);
        retranscribe::SplitOptions split;
        split.maxPieceMs = 90 * 1000;
        QSet<int> firstVoices;
        for (const retranscribe::PieceSpan &piece : retranscribe::planPieces(*source, split)) {
            const qint64 startMs = source->msAtFrame(piece.startFrame);
            for (const Turn &turn : recording.turns) {
                if (turn.startMs >= startMs) {
                    firstVoices.insert(turn.voice);
                    break;
                }
            }
        }
        ASSERT_EQ(firstVoices.size(), 2);
    }

    // Every state of the transcript in the library while the job runs: the rows change once.
    QList<QList<TranscriptRow>> seenRows{library(uid).transcript(docId)->rows};
    QObject::connect(&library(uid), &store::Library::transcriptsChanged, libraries.get(), [&](const store::TranscriptChanges &changes) {
        if (!changes.touches(docId))
            return;
        const QList<TranscriptRow> rows = library(uid).transcript(docId)->rows;
        if (seenRows.last() != rows)
            seenRows.append(rows);
    });

    retranscribe::BackgroundRetranscriber &queue = makeRetranscriber(piecesOfNinetySeconds());
    queue.bootstrap();
    await(queue.enqueue(QString::fromLatin1(kKey), docId, QStringLiteral("auto"), path));
    ASSERT_TRUE(waitSettled(1, std::chrono::minutes(4)));
    ASSERT_EQ(settled.first().second, QStringLiteral("succeeded"));

    const QList<FakeTranscriptionService::Received> &requests = service.requests();
    ASSERT_GE(requests.size(), 6);
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const FakeTranscriptionService::Part *file = requests[i].file();
        ASSERT_TRUE(file);
        EXPECT_EQ(file->fileName, QStringLiteral("rec_1700000000010_part%1of%2.mp3").arg(i + 1).arg(requests.size()));
        EXPECT_EQ(file->contentType, QStringLiteral("audio/mpeg"));
        EXPECT_LE(file->body.size(), 90 * 48000 / 8 + 4000); // 90 s at 48 kbit/s
        // From the second piece on, the voices heard so far go along.
        EXPECT_EQ(requests[i].values(QStringLiteral("known_speaker_names[]")).size(), i == 0 ? 0 : 2) << i;
    }

    const cloud::FieldMap fields = document(uid, docId);
    const QList<TranscriptRow> rows = cloud::model::readSegments(cloud::fieldOf(fields, QStringLiteral("segments")));
    ASSERT_EQ(rows.size(), recording.turns.size());
    QHash<QString, QString> labelOfText;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Turn &turn = recording.turns[i];
        EXPECT_EQ(rows[i].text, TwoVoices::textOf(turn.voice)) << i;
        EXPECT_NEAR(double(rows[i].startMs), double(turn.startMs), 80.0) << i;
        EXPECT_NEAR(double(rows[i].endMs), double(turn.endMs), 80.0) << i;
        ASSERT_TRUE(rows[i].speaker);
        EXPECT_EQ(labelOfText.value(rows[i].text, *rows[i].speaker), *rows[i].speaker) << "turn " << i << " at " << turn.startMs << " ms";
        labelOfText.insert(rows[i].text, *rows[i].speaker);
    }
    EXPECT_EQ(labelOfText.value(TwoVoices::textOf(0)), QStringLiteral("A"));
    EXPECT_EQ(labelOfText.value(TwoVoices::textOf(1)), QStringLiteral("B"));

    ASSERT_TRUE(waitUntil([&] { return !seenRows.isEmpty() && seenRows.last() == rows; }));
    EXPECT_EQ(seenRows.size(), 2) << "the rows are written once";
    EXPECT_TRUE(QDir(downloads.path()).isEmpty());
}

// A piece the service refuses fails the whole job with its text; the rows stay as they were
// and no later piece is sent.
TEST_F(RetranscriberTest, FailedPieceFailsTheJob)
{
    const QString uid = signIn(QStringLiteral("ann"));
    const QString docId = addTranscript(uid);
    const QString wav = files.filePath(QStringLiteral("long.wav"));
    writeTwoVoiceWav(wav, 5 * kMinutes, 12);
    const QString path = QStringLiteral("users/%1/recordings_src/rec_1700000000011.wav").arg(uid);
    upload(uid, path, wav, QStringLiteral("audio/wav"));

    service.setHandler([](const FakeTranscriptionService::Received &request, int index) {
        if (index == 2)
            return FakeTranscriptionService::Reply{413, "Maximum content size limit exceeded", "text/plain"};
        return FakeTranscriptionService::diarize(request);
    });
    retranscribe::BackgroundRetranscriber &queue = makeRetranscriber(piecesOfNinetySeconds());
    queue.bootstrap();
    await(queue.enqueue(QString::fromLatin1(kKey), docId, QStringLiteral("auto"), path));
    ASSERT_TRUE(waitSettled(1, std::chrono::minutes(3)));

    const cloud::FieldMap fields = document(uid, docId);
    const cloud::FieldValue &reTx = cloud::fieldOf(fields, QStringLiteral("reTx"));
    EXPECT_EQ(reTx.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(reTx.value(QStringLiteral("message")).toString(), QStringLiteral("Exception: OpenAI failed: 413 Maximum content size limit exceeded"));
    EXPECT_EQ(cloud::model::readSegments(cloud::fieldOf(fields, QStringLiteral("segments"))).size(), 2);
    EXPECT_EQ(service.requestCount(), 3);
    EXPECT_TRUE(QDir(downloads.path()).isEmpty());
}
