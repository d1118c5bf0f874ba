// Sessions a crash interrupted, recovered when their user's library opens: saved as
// "Interrupted transcription of <start>" with the fields of a new transcript, their recording's
// header repaired and handed to the upload queue, and a library that cannot write yet.
#include "support/test_library.h"

#include "cloud/model/transcript_doc.h"
#include "recorder/pcm_wav_recorder.h"
#include "session/interrupted_sessions.h"

#include <QFile>
#include <QRegularExpression>

using namespace nolv;
using namespace nolv::test;
using cloud::model::NewTranscript;
using cloud::model::RecordingStamp;

namespace {

QList<TranscriptRow> rows(int count)
{
    QList<TranscriptRow> out;
    for (int i = 0; i < count; ++i)
        out.append({i * 1000, i * 1000 + 900, QStringLiteral("row %1").arg(i), std::nullopt});
    return out;
}

class Interrupted : public ::testing::Test
{
protected:
    // What a session killed mid-way leaves: its draft with the rows so far and, when it
    // recorded, a WAV file whose header was never completed.
    QString leaveDraft(const std::optional<RecordingStamp> &stamp, int rowCount, qint64 pcmBytes = 0)
    {
        const QString id = library->beginDraft(NewTranscript{QStringLiteral("fr"), QStringLiteral("app:9"), {}, stamp, std::nullopt});
        for (const TranscriptRow &row : rows(rowCount))
            library->appendDraftRow(id, row);
        if (stamp && pcmBytes > 0) {
            QFile wav(recorder::PcmWavRecorder::recordingPath(library.directory(), stamp->toString()));
            EXPECT_TRUE(wav.open(QIODevice::WriteOnly));
            wav.write(QByteArray(44, '\0'));
            wav.write(QByteArray(pcmBytes, '\1'));
        }
        return id;
    }
    QStringList recover()
    {
        return session::recoverInterruptedSessions(library.library(), library.directory(),
                                                   [this](const session::FinishedRecording &recording) { handedOff.append(recording); });
    }

    TestLibrary library;
    QList<session::FinishedRecording> handedOff;
};

} // namespace

TEST_F(Interrupted, ASessionKilledMidWayIsSavedWithItsRowsAndItsRecordingGoesToTheUploadQueue)
{
    const RecordingStamp stamp = *RecordingStamp::parse(u"1700000000123");
    const QString id = leaveDraft(stamp, 3, 48'000);
    const QString wavPath = recorder::PcmWavRecorder::recordingPath(library.directory(), stamp.toString());
    const QString title = session::interruptedTitle(library->drafts().value(0).startedAt);
    const QRegularExpression shape(QStringLiteral("^Interrupted transcription of \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"));
    EXPECT_TRUE(shape.match(title).hasMatch()) << title.toStdString();

    EXPECT_EQ(recover(), QStringList{id});
    EXPECT_TRUE(library->drafts().isEmpty());
    const std::optional<store::TranscriptSummary> summary = library->summary(id);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->displayTitle, title);
    EXPECT_EQ(library->transcript(id)->rows, rows(3));
    // Every other field as for a new transcript, the recording included; pushed like any other.
    NewTranscript expected{QStringLiteral("fr"), QStringLiteral("app:9"), rows(3), stamp, title};
    EXPECT_EQ(library->pendingWrites().value(0).writes, QList<cloud::model::DocumentWrite>{cloud::model::newTranscriptCreate(library.uid(), id, expected)});

    ASSERT_EQ(handedOff.size(), 1);
    EXPECT_EQ(handedOff[0].wavPath, wavPath);
    EXPECT_EQ(handedOff[0].uid, library.uid());
    EXPECT_EQ(handedOff[0].stamp, stamp);
    EXPECT_EQ(handedOff[0].sourceId, QStringLiteral("app:9"));
    EXPECT_EQ(handedOff[0].languageCode, QStringLiteral("fr"));
    QFile wav(wavPath);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    EXPECT_EQ(wav.read(44), recorder::PcmWavRecorder::wavHeader(48'000)); // playable as it is

    // Nothing is left for the next opening.
    handedOff.clear();
    EXPECT_TRUE(recover().isEmpty());
    EXPECT_TRUE(handedOff.isEmpty());
}

TEST_F(Interrupted, ARecordingThatIsGoneOrASessionWithoutRows)
{
    // Its recording vanished: saved without one.
    const QString gone = leaveDraft(RecordingStamp::parse(u"1700000000200"), 2);
    // No row yet when it was killed: nothing to save, but its recording still goes, as at Stop.
    const RecordingStamp quiet = *RecordingStamp::parse(u"1700000000300");
    leaveDraft(quiet, 0, 4800);

    EXPECT_EQ(recover(), QStringList{gone});
    EXPECT_FALSE(library->fields(gone)->count(QStringLiteral("recordingStamp")));
    EXPECT_EQ(library->summaries().size(), 1);
    ASSERT_EQ(handedOff.size(), 1);
    EXPECT_EQ(handedOff[0].stamp, quiet);
}

TEST_F(Interrupted, ALibraryThatCannotWriteKeepsTheDraftForTheNextOpening)
{
    const RecordingStamp stamp = *RecordingStamp::parse(u"1700000000123");
    const QString id = leaveDraft(stamp, 2, 4800);
    library.failWritesTo(QStringLiteral("pending_writes"));
    EXPECT_TRUE(recover().isEmpty());
    EXPECT_EQ(library->drafts().size(), 1);
    EXPECT_TRUE(handedOff.isEmpty()); // never handed on without its transcript

    library.stopFailing();
    EXPECT_EQ(recover(), QStringList{id});
    EXPECT_EQ(handedOff.size(), 1);
}
