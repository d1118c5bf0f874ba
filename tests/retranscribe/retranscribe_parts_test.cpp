// The re-transcriber's pieces that need no service: speaker labels, answers, the queue file,
// the request's fields, body decoding, pieces of long recordings and speaker continuity.
#include "audiofile/mp3_reader.h"
#include "audiofile/pcm_source.h"
#include "core/exception.h"
#include "retranscribe/recording_splitter.h"
#include "retranscribe/retranscribe_queue_file.h"
#include "retranscribe/speaker_continuity.h"
#include "retranscribe/speaker_label.h"
#include "retranscribe/transcription_answer.h"
#include "retranscribe/transcription_client.h"
#include "retranscribe/transcription_request.h"
#include "two_voices.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::retranscribe;
using Json = nlohmann::json;

namespace {

// Wraps normalizeSpeaker so the table below can write "no label" as std::nullopt: an empty
// normalized string becomes nullopt, and any other result is kept as it is.
std::optional<QString> speakerOf(const char *label)
{
    const QString s = normalizeSpeaker(QString::fromUtf8(label));
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

// Runs both stages of answer parsing in order. The answer text is first reduced to its segment
// array, and that array is then turned into rows, so one call tests the whole path.
QList<TranscriptRow> rowsOf(const char *answer)
{
    return rowsOfSegments(segmentsOfAnswer(QString::fromUtf8(answer)));
}

// Builds an expected row. A null speaker pointer gives a row with no speaker (nullopt), which is
// not the same as an empty label.
TranscriptRow row(qint64 start, qint64 end, const char *text, const char *speaker = nullptr)
{
    return TranscriptRow{start, end, QString::fromUtf8(text), speaker ? std::optional<QString>(QString::fromUtf8(speaker)) : std::nullopt};
}

// Returns the message of a thrown nolv Exception, or the sentinel "(no failure)" when the call
// returns normally. Exceptions of any other type are not caught and escape into the test.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Exception &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST(SpeakerLabel, RulesInOrder)
{
    struct Case { const char *label; std::optional<QString> expected; };
    // The table expects the following. Single characters stay as they are. A bare number becomes
    // the letter at that index counted from A (7 → H), but 30 stays as written. "speaker" and a
    // number alone counts from 0 (speaker_0 → A), while "speaker N" followed by more text counts
    // from 1 (SPEAKER 3 → C). Numbers that overflow leave the trimmed label as it was. Blank
    // labels give none.
    const Case cases[] = {
        {"A", QStringLiteral("A")},
        {"a", QStringLiteral("a")},
        {"@", QStringLiteral("@")},
        {"7", QStringLiteral("H")},
        {"30", QStringLiteral("30")},
        {"speaker_0", QStringLiteral("A")},
        {"Speaker 1", QStringLiteral("B")}, // rule 3 counts from 0 before rule 4 is tried
        {"SPEAKER 3 (host)", QStringLiteral("C")},
        {"Speaker 2 (guest)", QStringLiteral("B")},
        {"speaker 27 x", QStringLiteral("speaker 27 x")},
        {"guest", QStringLiteral("guest")},
        {" B ", QStringLiteral("B")},
        {"speaker\u00a0\u00a04 says", QStringLiteral("D")},   // any white space between
        {"myspeaker 2 x", QStringLiteral("myspeaker 2 x")},     // not at a word start
        {"x99999999999999999999", QStringLiteral("x99999999999999999999")}, // too large for rule 3
        {"speaker 99999999999999999999 x", QStringLiteral("speaker 99999999999999999999 x")},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    // The label is streamed after each expectation, so a failure names the case that broke.
    for (const Case &c : cases)
        EXPECT_EQ(speakerOf(c.label), c.expected) << c.label;

    // Labels that are not text: by their JSON text; null is no label.
    EXPECT_EQ(normalizeSpeaker(Json(7)), QStringLiteral("H"));
    // JSON null gives an empty string, which means no speaker, rather than the text "null".
    // Booleans are kept as their JSON text.
    EXPECT_EQ(normalizeSpeaker(Json(nullptr)), QString());
    EXPECT_EQ(normalizeSpeaker(Json(true)), QStringLiteral("true"));
}

TEST(TranscriptionAnswer, ThreeShapes)
{
    // "diarization.segments" wins over a top-level "segments".
    EXPECT_EQ(rowsOf(R"({"diarization":{"segments":[{"start":0,"end":1,"text":"d","speaker":"A"}]},
                        "segments":[{"start":5,"end":6,"text":"top"}]})"),
              QList<TranscriptRow>{row(0, 1000, "d", "A")});
    // A "diarization.segments" that is not an array does not fail; the top-level "segments" is
    // used instead. Its times in seconds become milliseconds: 5 → 5000, 6 → 6000.
    EXPECT_EQ(rowsOf(R"({"diarization":{"segments":"no"},"segments":[{"start":5,"end":6,"text":"top"}]})"),
              QList<TranscriptRow>{row(5000, 6000, "top")});
    // Only text: one row of 60 ms per character, no speaker.
    EXPECT_EQ(rowsOf(R"({"text":"  hello  "})"), QList<TranscriptRow>{row(0, 300, "hello")});
    // In the row above, "hello" has 5 characters once trimmed, and 5 × 60 ms gives its 300 ms.
    // Blank text, a null "segments" and an empty object each give no segments and raise no
    // failure.
    EXPECT_TRUE(segmentsOfAnswer(QStringLiteral(R"({"text":"   "})")).empty());
    EXPECT_TRUE(segmentsOfAnswer(QStringLiteral(R"({"segments":null})")).empty());
    EXPECT_TRUE(segmentsOfAnswer(QStringLiteral("{}")).empty());
    // An answer that parses as JSON but is not an object, or that is not JSON at all, must throw
    // an Exception.
    EXPECT_NE(failureOf([] { segmentsOfAnswer(QStringLiteral("[1]")); }), QStringLiteral("(no failure)"));
    EXPECT_NE(failureOf([] { segmentsOfAnswer(QStringLiteral("<html>")); }), QStringLiteral("(no failure)"));
}

TEST(TranscriptionAnswer, SegmentsInSecondsOrMilliseconds)
{
    struct Case { const char *segment; std::optional<TranscriptRow> expected; };
    // Worked cases. Keys in milliseconds are truncated (10.9 → 10), while seconds are rounded away
    // from zero (2.0625 s → 2063, −2.0625 s → −2063). A null "start" defers to "startMs". A start
    // given as a string, or one too large to convert, drops the segment. Only trailing white space
    // of the text is cut. A null "speaker" defers to "speaker_label", which wins over "speakerId".
    const Case cases[] = {
        {R"({"start":1.5,"end":2.25,"text":"s"})", row(1500, 2250, "s")},
        {R"({"startMs":1500,"endMs":2250,"text":"ms"})", row(1500, 2250, "ms")},
        // A key "startMs" makes both values milliseconds, even the "end" given in seconds.
        {R"({"startMs":1500,"end":2.0,"text":"mixed"})", row(1500, 2, "mixed")},
        {R"({"start":null,"startMs":10.9,"end":3,"endMs":null,"text":"t"})", row(10, 3, "t")},
        {R"({"start":2.0625,"end":-2.0625,"text":"half"})", row(2063, -2063, "half")},
        {R"({"text":"no times"})", row(0, 0, "no times")},
        {R"({"start":"1","end":2,"text":"skipped"})", std::nullopt},
        {R"({"start":1e300,"end":2,"text":"too large"})", std::nullopt},
        {R"({"start":0,"end":1,"text":" lead kept, trail gone \n\t"})", row(0, 1000, " lead kept, trail gone")},
        {R"({"start":0,"end":1,"text":null})", row(0, 1000, "")},
        {R"({"start":0,"end":1,"speaker":null,"speaker_label":"Speaker 1","speakerId":"C"})", row(0, 1000, "", "B")},
        {R"({"start":0,"end":1,"speakerId":"2"})", row(0, 1000, "", "C")},
        {R"({"start":0,"end":1,"speaker":"  "})", row(0, 1000, "")},
    };
    for (const Case &c : cases) {
        // rowsOfSegments takes an array, so each case is wrapped as a one-element array.
        const QList<TranscriptRow> rows = rowsOfSegments(Json::array({Json::parse(c.segment)}));
        if (c.expected)
            EXPECT_EQ(rows, QList<TranscriptRow>{*c.expected}) << c.segment;
        else
            EXPECT_TRUE(rows.isEmpty()) << c.segment;
    }
    // Not objects are skipped; rows keep the answer's order; a "text" that is not text fails.
    EXPECT_EQ(rowsOfSegments(Json::parse(R"([3,{"start":9,"end":10,"text":"b"},"x",{"start":1,"end":2,"text":"a"}])")),
              (QList<TranscriptRow>{row(9000, 10000, "b"), row(1000, 2000, "a")}));
    // Elements that are not objects are skipped without a word, but a non-string "text" throws,
    // and the message must name the field.
    EXPECT_TRUE(failureOf([] { rowsOfSegments(Json::parse(R"([{"start":0,"end":1,"text":5}])")); }).contains(QStringLiteral("text")));
}

TEST(QueueFile, CompactJsonInTheFixedKeyOrderWithoutTheKey)
{
    const QList<RetranscribeJob> jobs{
        {QStringLiteral("u1"), QStringLiteral("doc1"), QStringLiteral("sk-secret"), QStringLiteral("auto"),
         QStringLiteral("users/u1/recordings/rec_1700000000000.mp3"), 1700000000123},
        {QStringLiteral("u1"), QStringLiteral("doc2"), QStringLiteral("sk-secret"), QStringLiteral("ç\"é"),
         QStringLiteral("users/u1/recordings_src/rec_1700000000001.wav"), 5},
    };
    // The encoded form drops the apiKey ("sk-secret") and writes the keys as uid, docId,
    // languageCode, storagePath, enqueuedAtMs. Non-ASCII text stays raw, while the quote is
    // escaped.
    EXPECT_EQ(RetranscribeQueueFile::encode(jobs),
              QByteArray(R"([{"uid":"u1","docId":"doc1","languageCode":"auto","storagePath":"users/u1/recordings/rec_1700000000000.mp3","enqueuedAtMs":1700000000123},)"
                         R"({"uid":"u1","docId":"doc2","languageCode":"ç\"é","storagePath":"users/u1/recordings_src/rec_1700000000001.wav","enqueuedAtMs":5}])"));

    QTemporaryDir dir;
    const RetranscribeQueueFile file(dir.path());
    // The round trip goes through the real file under dir, so the key check below inspects the
    // bytes on disk.
    file.write(jobs);
    RetranscribeQueueFile::Contents read = file.read();
    ASSERT_EQ(read.jobs.size(), 2);
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.jobs[1].languageCode, QStringLiteral("ç\"é"));
    // The key is not stored, so jobs read back have an empty apiKey. The caller must supply it
    // again.
    EXPECT_TRUE(read.jobs[0].apiKey.isEmpty());
    QFile saved(file.path());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_FALSE(saved.readAll().contains("sk-secret"));
}

TEST(QueueFile, ReadingStopsAtTheFirstBadElement)
{
    QTemporaryDir dir;
    const RetranscribeQueueFile file(dir.path());
    // Overwrites the queue file at the path read() uses, then reads it back, so each call tests
    // exactly the bytes given.
    const auto readBack = [&](const QByteArray &content) {
        QFile out(file.path());
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.close();
        return file.read();
    };

    // Element a lacks languageCode and enqueuedAtMs, so they default to "auto" and 0. Element b
    // has a null language, which becomes "auto", and 2.9 is truncated to 2. Element c has a
    // non-string storagePath, which stops the reading and sets the error, so d is lost even though
    // it is valid.
    RetranscribeQueueFile::Contents read = readBack(
        R"([{"uid":"u","docId":"a","storagePath":"users/u/r.wav"},)"
        R"({"uid":"u","docId":"b","languageCode":null,"storagePath":"users/u/r.wav","enqueuedAtMs":2.9},)"
        R"({"uid":"u","docId":"c","storagePath":7},)"
        R"({"uid":"u","docId":"d","storagePath":"users/u/r.wav"}])");
    ASSERT_EQ(read.jobs.size(), 2);
    EXPECT_TRUE(read.error);
    EXPECT_EQ(read.jobs[0].languageCode, QStringLiteral("auto"));
    EXPECT_EQ(read.jobs[0].enqueuedAtMs, 0);
    EXPECT_EQ(read.jobs[1].languageCode, QStringLiteral("auto"));
    EXPECT_EQ(read.jobs[1].enqueuedAtMs, 2);

    // Names that would leave their folder end the reading too.
    for (const char *bad : {R"([{"uid":"u","docId":"../x","storagePath":"users/u/r.wav"}])",
                            R"([{"uid":"u","docId":"d","storagePath":"users/other/r.wav"}])",
                            R"([{"uid":"u","docId":"d","storagePath":"users/u/../v/r.wav"}])",
                            R"([{"uid":"u","docId":"d","languageCode":3,"storagePath":"users/u/r.wav"}])"}) {
        // Each of these yields no jobs: a docId containing "..", a storagePath under another uid's
        // folder, a storagePath climbing out with "..", or a non-string languageCode.
        read = readBack(bad);
        EXPECT_TRUE(read.jobs.isEmpty()) << bad;
    }
    for (const char *unread : {"", "{}", "[1,", "not json"}) {
        // An empty file, an object, truncated JSON and plain text all give no jobs and set the
        // error flag.
        read = readBack(unread);
        EXPECT_TRUE(read.jobs.isEmpty()) << unread;
        EXPECT_TRUE(read.error) << unread;
    }
}

TEST(TranscriptionRequest, FieldsInOrderAndTheLanguageOnlyWhenGiven)
{
    const QStringList base{QStringLiteral("model"), QStringLiteral("response_format"), QStringLiteral("chunking_strategy"),
                           QStringLiteral("diarize"), QStringLiteral("speaker_labels"), QStringLiteral("timestamps")};
    const auto namesOf = [](const FormFields &fields) {
        QStringList names;
        for (const auto &field : fields)
            names << field.first;
        return names;
    };
    TranscriptionRequest request;
    // An empty languageCode, or "auto" in any letter case, leaves out the "language" field, so
    // only the six base fields are sent.
    for (const char *none : {"", "auto", "Auto", "AUTO"}) {
        request.languageCode = QString::fromUtf8(none);
        EXPECT_EQ(namesOf(request.fields()), base) << none;
    }
    request.languageCode = QStringLiteral("EN");
    // A real language is appended after the base fields, keeping its case ("EN"). The model field
    // stays first.
    EXPECT_EQ(request.fields().last(), qMakePair(QStringLiteral("language"), QStringLiteral("EN")));
    EXPECT_EQ(request.fields().first(), qMakePair(QStringLiteral("model"), QStringLiteral("gpt-4o-transcribe-diarize")));

    request.knownSpeakers = {{QStringLiteral("known_a"), "data:a"}, {QStringLiteral("known_b"), "data:b"}};
    // mid(6) skips the base fields. After "language", all speaker names come first, then all
    // references, and each is a repeated "[]" field in the order knownSpeakers holds them.
    EXPECT_EQ(namesOf(request.fields()).mid(6), (QStringList{QStringLiteral("language"), QStringLiteral("known_speaker_names[]"),
                                                             QStringLiteral("known_speaker_names[]"), QStringLiteral("known_speaker_references[]"),
                                                             QStringLiteral("known_speaker_references[]")}));

    // The file name is the last path component. The content type is chosen by extension without
    // regard to case: only .mp3 gives audio/mpeg, and anything else, even no extension, gives
    // audio/wav.
    EXPECT_EQ(TranscriptionRequest::fileNameOf(QStringLiteral("users/u/recordings/rec_1.mp3")), QStringLiteral("rec_1.mp3"));
    EXPECT_EQ(TranscriptionRequest::contentTypeFor(QStringLiteral("REC.MP3")), QStringLiteral("audio/mpeg"));
    EXPECT_EQ(TranscriptionRequest::contentTypeFor(QStringLiteral("rec.wav")), QStringLiteral("audio/wav"));
    EXPECT_EQ(TranscriptionRequest::contentTypeFor(QStringLiteral("rec")), QStringLiteral("audio/wav"));
}

TEST(TranscriptionClient, BodyDecodedByItsCharset)
{
    const QByteArray utf8 = "caf\xc3\xa9";
    // These checks pin down decodeBody. JSON without a charset is read as UTF-8, while text/plain
    // without one, or an empty type, is read as Latin-1. A quoted iso-8859-1 charset is honoured.
    // An unknown charset on a +json type falls back to UTF-8.
    EXPECT_EQ(TranscriptionClient::decodeBody(utf8, "application/json"), QStringLiteral("café"));
    EXPECT_EQ(TranscriptionClient::decodeBody(utf8, "text/plain; charset=UTF-8"), QStringLiteral("café"));
    EXPECT_EQ(TranscriptionClient::decodeBody(utf8, "text/plain"), QString::fromLatin1(utf8));
    EXPECT_EQ(TranscriptionClient::decodeBody("caf\xe9", "application/json; charset=\"iso-8859-1\""), QStringLiteral("café"));
    EXPECT_EQ(TranscriptionClient::decodeBody(utf8, "application/problem+json; charset=x-unknown"), QStringLiteral("café"));
    EXPECT_EQ(TranscriptionClient::decodeBody(utf8, ""), QString::fromLatin1(utf8));
}

TEST(RecordingSplitter, PiecesCutInPausesAndCoverTheRecording)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("five.wav"));
    // A five-minute WAV with two voices (seed 7). The returned turns are the spans where someone
    // speaks, which the cut checks below must avoid.
    const test::TwoVoices recording = test::writeTwoVoiceWav(wav, 5 * 60 * 1000, 7);
    auto source = audiofile::openPcmSource(wav);
    EXPECT_EQ(source->sampleRate(), 24000);
    EXPECT_EQ(source->durationMs(), 5 * 60 * 1000);

    SplitOptions options;
    options.maxPieceMs = 60000;
    options.searchWindowMs = 20000;
    // With 60 s pieces and a 300 s recording, at least 300 / 60 = 5 pieces are needed, since no
    // piece may exceed the limit.
    const QList<PieceSpan> pieces = planPieces(*source, options);
    ASSERT_GE(pieces.size(), 5);
    EXPECT_EQ(pieces.first().startFrame, 0);
    EXPECT_EQ(pieces.last().endFrame, source->frameCount());
    // Invariants checked for every piece: none is longer than 60000 ms, each ends where the next
    // starts, and no cut falls strictly inside a turn. A cut exactly on a turn's edge is allowed.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(source->msAtFrame(pieces[i].endFrame - pieces[i].startFrame), 60000);
        if (i + 1 < pieces.size()) {
            EXPECT_EQ(pieces[i].endFrame, pieces[i + 1].startFrame);
            const qint64 cutMs = source->msAtFrame(pieces[i].endFrame);
            for (const test::Turn &turn : recording.turns)
                EXPECT_FALSE(cutMs > turn.startMs && cutMs < turn.endMs) << "cut at " << cutMs << " ms inside a turn";
        }
    }

    // A piece is a valid MP3 file of the piece's length (give or take the encoder's frames).
    const QByteArray mp3 = encodePiece(*source, pieces[1], 48);
    const QString pieceFile = dir.filePath(QStringLiteral("piece.mp3"));
    QFile out(pieceFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(mp3);
    out.close();
    audiofile::Mp3Reader decoded(pieceFile);
    const qint64 pieceMs = source->msAtFrame(pieces[1].endFrame - pieces[1].startFrame);
    EXPECT_NEAR(double(decoded.durationMs()), double(pieceMs), 150.0);
    // For a 60000 ms piece this bound is 60000 × 48 / 8 + 2000 = 362000 bytes, where the 2000
    // allows for headers and frame padding.
    EXPECT_LT(mp3.size(), pieceMs * 48 / 8 + 2000);

    // A recording within the limit is one piece.
    options.maxPieceMs = 10 * 60 * 1000;
    // When the limit exceeds the recording, no pause search happens and the single piece spans
    // every frame.
    EXPECT_EQ(planPieces(*source, options), (QList<PieceSpan>{{0, source->frameCount()}}));
}

TEST(AudioFiles, DamagedOrForeignFilesAreRefused)
{
    QTemporaryDir dir;
    const auto fileWith = [&](const char *name, const QByteArray &content) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    };
    QByteArray eightBit = test::wavHeader(100);
    // Byte 34 is where the standard 44-byte WAV header keeps bits per sample, so this file claims
    // 8-bit samples.
    eightBit[34] = 8;
    for (const QString &path : {fileWith("text.wav", "hello, not audio at all"), fileWith("zeros.wav", QByteArray(44, '\0')),
                                fileWith("eight.wav", eightBit + QByteArray(100, 'x')), fileWith("empty.wav", {})}) {
        // Plain text, an all-zero header, 8-bit samples and an empty file must each throw
        // AudioFileError rather than return a source.
        EXPECT_THROW(audiofile::openPcmSource(path), audiofile::AudioFileError) << path.toStdString();
    }
    // A data chunk claiming more than the file holds is read to the file's end.
    const QString cut = fileWith("cut.wav", test::wavHeader(48000) + QByteArray(4800, '\0'));
    // The header claims 48000 data bytes but only 4800 follow. Reading stops at the file's end,
    // and those bytes give 100 ms.
    EXPECT_EQ(audiofile::openPcmSource(cut)->durationMs(), 100);
}

TEST(SpeakerContinuity, VoicesKeepTheirLabelsAcrossPieces)
{
    SpeakerContinuity speakers;
    // First piece: the labels as they come.
    QList<TranscriptRow> first = speakers.relabel({row(0, 5000, "x", "A"), row(5000, 6000, "y", "B"), row(7000, 9600, "z", "B")});
    EXPECT_EQ(first[1].speaker, QStringLiteral("B"));
    // One clip is wanted per label, 150 ms inside its longest row. A's 0–5000 row gives 150–4850.
    // B's 7000–9600 row beats its 1 s row, giving a start of 7150.
    const QList<SpeakerContinuity::Clip> clips = speakers.clipsWanted(first);
    ASSERT_EQ(clips.size(), 2);
    EXPECT_EQ(clips[0].label, QStringLiteral("A"));
    EXPECT_EQ(clips[0].startMs, 150);
    EXPECT_EQ(clips[0].endMs, 4850);
    EXPECT_EQ(clips[1].label, QStringLiteral("B"));
    EXPECT_EQ(clips[1].startMs, 7150); // its longest row; the 1 s one is too short
    // References are kept in the order added. Each is named "known_" with the label in lower case,
    // and these names go to the service with the next piece.
    speakers.addReference(QStringLiteral("A"), "data:a");
    speakers.addReference(QStringLiteral("B"), "data:b");
    EXPECT_EQ(speakers.knownSpeakers().size(), 2);
    EXPECT_EQ(speakers.knownSpeakers()[1].name, QStringLiteral("known_b"));

    // Next piece: the known names map back; a new voice the service calls "A" gets "C".
    const QList<TranscriptRow> second = speakers.relabel(
        {row(0, 1, "", "known_b"), row(1, 2, "", "A"), row(2, 3, "", "known_a"), row(3, 4, "", "A"), row(4, 5, "")});
    QStringList labels;
    for (const TranscriptRow &r : second)
        labels << r.speaker.value_or(QStringLiteral("-"));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("-")}));

    // At most four voices are remembered.
    speakers.addReference(QStringLiteral("C"), "data:c");
    // Adding C fills the fourth slot, so D and E push past the limit.
    speakers.addReference(QStringLiteral("D"), "data:d");
    speakers.addReference(QStringLiteral("E"), "data:e");
    EXPECT_EQ(speakers.knownSpeakers().size(), 4);
    // With no room left, no clip is asked for the new voice E.
    EXPECT_TRUE(speakers.clipsWanted({row(0, 9000, "", "E")}).isEmpty());
}
