/*
 * Unit-tests the cloud model layer without a service. It covers path building, recording stamp
 * parsing, and how a transcript's stamp and source path become storage paths. It also covers
 * segment encoding, the decoders of user, transcript, re-transcription and recording-status
 * documents, and the DocumentWrite each builder produces. Write tests compare kind, path and
 * fields through expectWrite. Decode tests feed missing, null and wrongly typed values and expect
 * each to read as absent or as a default.
 */
#include "cloud/cloud_error.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/paths.h"
#include "cloud/model/recording_status_doc.h"
#include "cloud/model/retx_status.h"
#include "cloud/model/segments.h"
#include "cloud/model/transcript_doc.h"
#include "cloud/model/user_doc.h"

#include "print_qt.h"

#include <gtest/gtest.h>

#include <limits>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::cloud::model;

namespace {

const QString kUid = QStringLiteral("u1");

// Parses a literal known to be a valid stamp; value() throws if the parse fails, so a bad literal
// stops the test.
RecordingStamp stamp(const char *digits)
{
    return RecordingStamp::parse(QString::fromUtf8(digits)).value();
}

// Field maps compare as their readable rendering, so a failure shows both sides.
QString render(const FieldMap &fields)
{
    return FieldValue(fields).debugString();
}

void expectWrite(const DocumentWrite &write, DocumentWrite::Kind kind, const QString &path, const FieldMap &fields)
{
    // Kinds compare as ints so a mismatch prints numbers; the path is streamed to show which write
    // failed.
    EXPECT_EQ(int(write.kind), int(kind)) << write.path.toStdString();
    EXPECT_EQ(write.path, path);
    EXPECT_EQ(render(write.fields), render(fields));
}

// The sentinel the builders use where the service fills in its own time; expected maps use it so
// their renderings match the builders'.
const FieldValue kServerTime = FieldValue::serverTimestamp();

} // namespace

TEST(Paths, EveryThingLivesUnderTheUser)
{
    const RecordingStamp s = stamp("1700000000000");
    EXPECT_EQ(userDocPath(kUid), QStringLiteral("users/u1"));
    EXPECT_EQ(transcriptDocPath(kUid, QStringLiteral("d1")), QStringLiteral("users/u1/transcriptions/d1"));
    // The status document is keyed by the bare stamp. The files under recordings_src and
    // recordings carry a rec_ prefix and an extension.
    EXPECT_EQ(recordingStatusDocPath(kUid, s), QStringLiteral("users/u1/recordings/1700000000000"));
    EXPECT_EQ(sourceRecordingPath(kUid, s), QStringLiteral("users/u1/recordings_src/rec_1700000000000.wav"));
    EXPECT_EQ(convertedRecordingPath(kUid, s), QStringLiteral("users/u1/recordings/rec_1700000000000.mp3"));
    EXPECT_EQ(avatarMirrorPath(kUid), QStringLiteral("users/u1/profile/photo.jpg"));
}

TEST(RecordingStamp, OnlyTenOrMoreAsciiDigitsAreAStamp)
{
    struct Case { QString text; std::optional<QString> stamp; };
    // Parse trims surrounding whitespace, then accepts only ten or more ASCII digits. Text with a
    // sign, inner space, slash, dot, percent sign or non-ASCII digit is rejected, so a stamp can
    // never add path segments.
    const Case cases[] = {
        {QStringLiteral("1700000000000"), QStringLiteral("1700000000000")},
        {QStringLiteral("1234567890"), QStringLiteral("1234567890")},
        {QStringLiteral(" 1234567890 "), QStringLiteral("1234567890")}, // trimmed, and the path uses the trimmed text
        {QStringLiteral("\t1234567890\n"), QStringLiteral("1234567890")},
        {QStringLiteral("123456789"), std::nullopt}, // nine digits
        {QString(), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("../x"), std::nullopt},
        {QStringLiteral("123/456"), std::nullopt},
        {QStringLiteral("12345678901/.."), std::nullopt},
        {QStringLiteral("../../1234567890"), std::nullopt},
        {QStringLiteral("1234567890/../../profile/photo.jpg"), std::nullopt},
        {QStringLiteral("12345 67890"), std::nullopt},
        {QStringLiteral("-1234567890"), std::nullopt},
        {QStringLiteral("+1234567890"), std::nullopt},
        {QStringLiteral("1.7e12"), std::nullopt},
        {QStringLiteral("1234567890.wav"), std::nullopt},
        {QStringLiteral("1234567890%2F"), std::nullopt},
        {QString::fromUtf8("١٢٣٤٥٦٧٨٩٠"), std::nullopt},        // Arabic-Indic digits
        {QString::fromUtf8("１２３４５６７８９０"), std::nullopt}, // full-width digits
        {QString::fromUtf8("123456789０"), std::nullopt},
    };
    for (const Case &c : cases) {
        const auto parsed = RecordingStamp::parse(c.text);
        // Compares the text of the parsed stamp, so the padded cases also prove that the kept text
        // is the trimmed one.
        EXPECT_EQ(parsed ? std::optional<QString>(parsed->toString()) : std::nullopt, c.stamp) << c.text.toStdString();
    }
}

TEST(RecordingStamp, FromFileNameElseFromTheClock)
{
    struct Case { const char *path; std::optional<QString> stamp; };
    // fromFilePath looks only at the file name and takes its first run of at least ten ASCII
    // digits. Shorter runs are skipped, so "12345x1234567890123" yields the 13-digit run.
    const Case cases[] = {
        {"/tmp/abc/nolv_1700000000123.wav", QStringLiteral("1700000000123")},
        {"/tmp/9999999999999/nolv_x.wav", std::nullopt}, // digits in a folder do not count
        {"nolv_123456789.wav", std::nullopt},            // nine digits are too few
        {"a1234567890b98765432109.wav", QStringLiteral("1234567890")}, // the first long run
        {"12345x1234567890123", QStringLiteral("1234567890123")},      // a short run first
        {"1234567890", QStringLiteral("1234567890")},
        {"nolv_١٢٣٤٥٦٧٨٩٠١٢.wav", std::nullopt},
    };
    for (const Case &c : cases) {
        const QString path = QString::fromUtf8(c.path);
        const auto found = RecordingStamp::fromFilePath(path);
        EXPECT_EQ(found ? std::optional<QString>(found->toString()) : std::nullopt, c.stamp) << c.path;
        // recordingStampFromPath must agree with fromFilePath on every case, as a plain string.
        EXPECT_EQ(recordingStampFromPath(path), c.stamp) << c.path;
    }
    // With no usable digits in the name, the clock value becomes the stamp; forFile likewise
    // prefers the name, so 1700000000123 wins over the clock.
    EXPECT_EQ(recordingStampFor(QStringLiteral("/tmp/nolv_x.wav"), 1712345678901), QStringLiteral("1712345678901"));
    EXPECT_EQ(RecordingStamp::forFile(u"/tmp/nolv_1700000000123.wav", 1712345678901).toString(), QStringLiteral("1700000000123"));
    // A clock before 2001 or below zero still yields a valid stamp.
    EXPECT_EQ(RecordingStamp::fromEpochMs(42).toString(), QStringLiteral("0000000042"));
    EXPECT_EQ(RecordingStamp::fromEpochMs(-5).toString(), QStringLiteral("0000000000"));
    EXPECT_EQ(RecordingStamp::fromEpochMs(std::numeric_limits<qint64>::max()).toString(), QStringLiteral("9223372036854775807"));
}

TEST(RecordingCandidates, LookupOrder)
{
    // Both inputs are trimmed. A valid stamp gives the converted path, and a source path under the
    // user's folder is used as the source even when it differs from the stamp's own.
    const auto both = recordingCandidates(kUid, QStringLiteral(" 1700000000000 "), QStringLiteral(" users/u1/custom.wav "));
    EXPECT_EQ(both.stamp, stamp("1700000000000"));
    EXPECT_EQ(both.converted, QStringLiteral("users/u1/recordings/rec_1700000000000.mp3"));
    EXPECT_EQ(both.source, QStringLiteral("users/u1/custom.wav"));

    // A blank source path falls back to the source path built from the stamp.
    const auto stampOnly = recordingCandidates(kUid, QStringLiteral("1700000000000"), QStringLiteral("   "));
    EXPECT_EQ(stampOnly.source, QStringLiteral("users/u1/recordings_src/rec_1700000000000.wav"));

    // Without a stamp there is no converted path, yet a valid source path alone still counts as a
    // recording.
    const auto srcOnly = recordingCandidates(kUid, QString(), QStringLiteral("users/u1/recordings_src/rec_1.wav"));
    EXPECT_FALSE(srcOnly.stamp);
    EXPECT_FALSE(srcOnly.converted);
    EXPECT_EQ(srcOnly.source, QStringLiteral("users/u1/recordings_src/rec_1.wav"));

    // A blank stamp and an empty source path yield nothing, so hasRecording is false.
    EXPECT_FALSE(recordingCandidates(kUid, QStringLiteral(" "), QString()).hasRecording());
}

// A document's stamp or source path must never lead a path outside the recording it names:
// deletion follows these paths.
TEST(RecordingCandidates, HostileValuesBuildNoPath)
{
    // None of these stamps parses, so no converted path can be built from any of them.
    const QString hostileStamps[] = {
        QStringLiteral("../x"), QStringLiteral("123/456"), QStringLiteral("12345678901/.."), QString(),
        QString::fromUtf8("１２３４５６７８９０"), QStringLiteral("1234567890/../../profile/photo"),
    };
    for (const QString &s : hostileStamps) {
        const RecordingCandidates none = recordingCandidates(kUid, s, QString());
        EXPECT_FALSE(none.hasRecording()) << s.toStdString();
        EXPECT_FALSE(none.stamp) << s.toStdString();
        // With a valid source path, only that path is used.
        const RecordingCandidates src = recordingCandidates(kUid, s, QStringLiteral("users/u1/recordings_src/rec_1700000000000.wav"));
        EXPECT_FALSE(src.converted) << s.toStdString();
        EXPECT_EQ(src.source, QStringLiteral("users/u1/recordings_src/rec_1700000000000.wav")) << s.toStdString();
    }

    // Each is refused: another user, a .. or . segment, an empty segment, a path that ends at or
    // inside the user folder itself, a leading slash, a user id that only shares the prefix u1,
    // and another root.
    const QString foreignSources[] = {
        QStringLiteral("users/u2/recordings_src/rec_1700000000000.wav"),
        QStringLiteral("users/u1/../u2/recordings_src/rec_1700000000000.wav"),
        QStringLiteral("users/u1/recordings_src/./x.wav"),
        QStringLiteral("users/u1//x.wav"),
        QStringLiteral("users/u1/"),
        QStringLiteral("users/u1"),
        QStringLiteral("/users/u1/x.wav"),
        QStringLiteral("users/u10/x.wav"),
        QStringLiteral("other/u1/x.wav"),
    };
    for (const QString &src : foreignSources) {
        EXPECT_FALSE(recordingCandidates(kUid, QString(), src).hasRecording()) << src.toStdString();
        // With a valid stamp the stamp's own source recording replaces it.
        EXPECT_EQ(recordingCandidates(kUid, QStringLiteral("1700000000000"), src).source,
                  QStringLiteral("users/u1/recordings_src/rec_1700000000000.wav"))
            << src.toStdString();
    }
}

TEST(Segments, ReadToleratesPartialAndForeignElements)
{
    // Elements that are not maps, such as the string and the null, are dropped. Maps are kept even
    // with missing or wrongly typed fields: times read as -1, while text and speaker read as empty
    // or absent.
    const FieldValue stored(FieldArray{
        FieldMap{{QStringLiteral("startMs"), 0}, {QStringLiteral("endMs"), 1500}, {QStringLiteral("text"), "hello"}},
        FieldValue("not a map"),
        FieldMap{{QStringLiteral("text"), "no times"}, {QStringLiteral("speaker"), "B"}},
        FieldMap{{QStringLiteral("startMs"), 2000.9}, {QStringLiteral("endMs"), 2500}},
        FieldMap{{QStringLiteral("startMs"), 1}, {QStringLiteral("endMs"), 2}, {QStringLiteral("text"), 3}, {QStringLiteral("speaker"), 7}},
        FieldValue(nullptr),
    });
    const QList<TranscriptRow> rows = readSegments(stored);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], (TranscriptRow{0, 1500, QStringLiteral("hello"), std::nullopt}));
    EXPECT_EQ(rows[1], (TranscriptRow{-1, -1, QStringLiteral("no times"), QStringLiteral("B")}));
    EXPECT_EQ(rows[2], (TranscriptRow{2000, 2500, QString(), std::nullopt}));
    EXPECT_EQ(rows[3], (TranscriptRow{1, 2, QString(), std::nullopt})); // text and speaker of another type

    // Anything but an array reads as no segments, including a map keyed by "0".
    EXPECT_TRUE(readSegments(FieldValue()).isEmpty());
    EXPECT_TRUE(readSegments(FieldValue("segments")).isEmpty());
    EXPECT_TRUE(readSegments(FieldValue(FieldMap{{QStringLiteral("0"), FieldMap{}}})).isEmpty());
}

TEST(Segments, OffsetsOutsideSixtyFourBitsOrNotFiniteReadAsMissing)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case { FieldValue stored; qint64 read; };
    // A double is read only if, truncated toward zero, it fits in qint64. -2^63 fits exactly, 2^63
    // does not, and -0.5 becomes 0. Non-finite values and non-numeric types read as -1, the
    // missing marker.
    const Case cases[] = {
        {FieldValue(std::numeric_limits<double>::quiet_NaN()), -1},
        {FieldValue(inf), -1},
        {FieldValue(-inf), -1},
        {FieldValue(1e300), -1},
        {FieldValue(-1e300), -1},
        {FieldValue(9223372036854775808.0), -1}, // 2^63: one past the largest integer
        {FieldValue(-9223372036854775808.0), std::numeric_limits<qint64>::min()},
        {FieldValue(9.2e18), 9200000000000000000LL},
        {FieldValue(2000.9), 2000},
        {FieldValue(-0.5), 0},
        {FieldValue(std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max()},
        {FieldValue("1200"), -1},
        {FieldValue(true), -1},
        {FieldValue(nullptr), -1},
        {FieldValue(Timestamp{1, 0}), -1},
    };
    for (const Case &c : cases) {
        // Each value goes into both startMs and endMs, so one case checks both readers.
        const FieldValue stored(FieldArray{FieldMap{{QStringLiteral("startMs"), c.stored}, {QStringLiteral("endMs"), c.stored}}});
        const QList<TranscriptRow> rows = readSegments(stored);
        ASSERT_EQ(rows.size(), 1) << c.stored.debugString().toStdString();
        EXPECT_EQ(rows[0].startMs, c.read) << c.stored.debugString().toStdString();
        EXPECT_EQ(rows[0].endMs, c.read) << c.stored.debugString().toStdString();
    }
}

TEST(Segments, WriteKeepsIntegersAndOmitsMissingSpeaker)
{
    const QList<TranscriptRow> rows{{0, 4200, QStringLiteral("one"), std::nullopt},
                                    {4200, 9000000000LL, QStringLiteral("two"), QStringLiteral("A")}};
    // writeSegments stores offsets as integers, not doubles, so 9000000000 keeps its exact value.
    // An absent speaker is left out rather than written as null.
    const FieldValue written = writeSegments(rows);
    ASSERT_TRUE(written.isArray());
    const FieldValue &first = written.toArray().at(0);
    EXPECT_TRUE(first.value(QStringLiteral("startMs")).isInteger());
    EXPECT_TRUE(first.value(QStringLiteral("endMs")).isInteger());
    EXPECT_EQ(first.toMap().size(), 3u); // exactly "startMs", "endMs", "text"
    EXPECT_EQ(written.toArray().at(1).value(QStringLiteral("endMs")).toInteger(), 9000000000LL);
    // Reading back what was written must give the same rows.
    EXPECT_EQ(readSegments(written), rows);
}

TEST(UserDoc, DecodeKeepsOnlyFieldsOfTheirType)
{
    const UserDoc full = UserDoc::decode({{"email", "a@example.com"}, {"displayName", "Alice"}, {"photoURL", "https://p/a.jpg"},
                                          {"provider", "google.com"}, {"createdAt", Timestamp{1700000000, 0}},
                                          {"lastLoginAt", Timestamp{1700000001, 5000}}, {"photoMirrorUrl", "https://m/a.jpg"}});
    EXPECT_EQ(full.email, QStringLiteral("a@example.com"));
    EXPECT_EQ(full.displayName, QStringLiteral("Alice"));
    EXPECT_EQ(full.photoUrl, QStringLiteral("https://p/a.jpg"));
    EXPECT_EQ(full.provider, QStringLiteral("google.com"));
    EXPECT_EQ(full.createdAt, (Timestamp{1700000000, 0}));
    EXPECT_EQ(full.lastLoginAt, (Timestamp{1700000001, 5000}));
    EXPECT_EQ(full.photoMirrorUrl, QStringLiteral("https://m/a.jpg"));

    // Every field holds a type other than the one decode expects, so every member stays empty. No
    // conversion is tried; the number 1700000000 is not taken as a time.
    const UserDoc odd = UserDoc::decode({{"email", nullptr}, {"displayName", 3}, {"photoURL", FieldMap{}}, {"provider", false},
                                         {"createdAt", "yesterday"}, {"lastLoginAt", 1700000000}, {"photoMirrorUrl", FieldArray{}}});
    EXPECT_FALSE(odd.email || odd.displayName || odd.photoUrl || odd.provider || odd.photoMirrorUrl);
    EXPECT_FALSE(odd.createdAt || odd.lastLoginAt);
    EXPECT_FALSE(UserDoc::decode({}).email);
}

TEST(UserDoc, AvatarPrefersATrimmedMirror)
{
    // avatarUrl trims photoMirrorUrl and uses it when it is a nonblank string. Otherwise it
    // returns the account photo passed in, which may itself be absent.
    const std::optional<QString> account = QStringLiteral("https://google/a.jpg");
    struct Case { FieldMap doc; std::optional<QString> accountPhoto; std::optional<QString> avatar; };
    const Case cases[] = {
        {{{"photoMirrorUrl", " https://m/a.jpg\n"}}, account, QStringLiteral("https://m/a.jpg")},
        {{{"photoMirrorUrl", "   "}}, account, account},
        {{{"photoMirrorUrl", 12}}, account, account},
        {{}, account, account},
        {{}, std::nullopt, std::nullopt},
        {{{"photoMirrorUrl", "https://m/a.jpg"}}, std::nullopt, QStringLiteral("https://m/a.jpg")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UserDoc::decode(c.doc).avatarUrl(c.accountPhoto), c.avatar) << render(c.doc).toStdString();
}

TEST(UserDoc, SignInWrites)
{
    const User full{kUid, QStringLiteral("a@example.com"), QStringLiteral("Alice"), QStringLiteral("https://p/a.jpg"),
                    {QStringLiteral("google.com"), QStringLiteral("password")}};
    // The create form is a Set of six fields. provider comes from the first provider entry, and
    // both times are server timestamps.
    expectWrite(userSignInWrite(full, false), DocumentWrite::Kind::Set, QStringLiteral("users/u1"),
                {{"email", "a@example.com"}, {"displayName", "Alice"}, {"photoURL", "https://p/a.jpg"}, {"provider", "google.com"},
                 {"createdAt", kServerTime}, {"lastLoginAt", kServerTime}});
    // The update form leaves out provider and createdAt, so a later sign-in cannot overwrite them.
    expectWrite(userSignInWrite(full, true), DocumentWrite::Kind::Update, QStringLiteral("users/u1"),
                {{"lastLoginAt", kServerTime}, {"displayName", "Alice"}, {"photoURL", "https://p/a.jpg"}, {"email", "a@example.com"}});

    const User bare{kUid, std::nullopt, std::nullopt, std::nullopt, {}};
    // On create, missing profile fields are written as explicit nulls and an empty provider list
    // stores "unknown". On update they are simply left out.
    expectWrite(userSignInWrite(bare, false), DocumentWrite::Kind::Set, QStringLiteral("users/u1"),
                {{"email", nullptr}, {"displayName", nullptr}, {"photoURL", nullptr}, {"provider", "unknown"},
                 {"createdAt", kServerTime}, {"lastLoginAt", kServerTime}});
    expectWrite(userSignInWrite(bare, true), DocumentWrite::Kind::Update, QStringLiteral("users/u1"), {{"lastLoginAt", kServerTime}});

    // The mirror is a Merge of one field, so it leaves the rest of the user document as it was.
    expectWrite(userPhotoMirrorWrite(kUid, QStringLiteral("https://m/a.jpg")), DocumentWrite::Kind::Merge, QStringLiteral("users/u1"),
                {{"photoMirrorUrl", "https://m/a.jpg"}});
}

TEST(TranscriptDoc, DecodeToleratesMissingNullAndForeignTypes)
{
    // Decode trims languageCode, recordingStamp and recordingSrcPath but keeps title as stored;
    // only displayTitle trims it.
    const FieldMap stored{
        {"title", " Standup "},
        {"createdAt", Timestamp{1700000000, 123456000}},
        {"languageCode", " en "},
        {"sourceId", "alsa_output.monitor"},
        {"segments", FieldArray{FieldMap{{"startMs", 0}, {"endMs", 900}, {"text", "hi"}}}},
        {"recordingStamp", " 1700000000000 "},
        {"recordingSrcPath", " users/u1/recordings_src/rec_1700000000000.wav "},
        {"reTx", FieldMap{{"status", "failed"}, {"message", "Exception: boom"}, {"updatedAt", Timestamp{5, 0}}, {"completedAt", Timestamp{4, 0}}}},
    };
    const TranscriptDoc doc = TranscriptDoc::decode(stored);
    EXPECT_EQ(doc.title, QStringLiteral(" Standup "));
    EXPECT_EQ(doc.displayTitle(), QStringLiteral("Standup"));
    EXPECT_EQ(doc.createdAt, (Timestamp{1700000000, 123456000}));
    EXPECT_EQ(doc.languageCode, QStringLiteral("en"));
    EXPECT_EQ(doc.sourceId, QStringLiteral("alsa_output.monitor"));
    EXPECT_EQ(doc.segments, (QList<TranscriptRow>{{0, 900, QStringLiteral("hi"), std::nullopt}}));
    EXPECT_EQ(doc.recordingStamp, stamp("1700000000000"));
    EXPECT_EQ(doc.recordingSrcPath, QStringLiteral("users/u1/recordings_src/rec_1700000000000.wav"));
    EXPECT_EQ(doc.reTx.status, QStringLiteral("failed"));
    EXPECT_EQ(doc.reTx.message, QStringLiteral("Exception: boom"));
    EXPECT_EQ(doc.reTx.updatedAt, (Timestamp{5, 0}));
    EXPECT_EQ(doc.reTx.completedAt, (Timestamp{4, 0}));
    EXPECT_FALSE(doc.reTxInProgress());
    EXPECT_EQ(doc.recording(kUid).converted, QStringLiteral("users/u1/recordings/rec_1700000000000.mp3"));

    const FieldMap empty;
    // Absent keys, explicit nulls, wrong types and blank strings each mean nothing usable, and all
    // four must decode to the same defaults.
    const FieldMap nulls{{"title", nullptr}, {"createdAt", nullptr}, {"languageCode", nullptr}, {"sourceId", nullptr},
                         {"segments", nullptr}, {"recordingStamp", nullptr}, {"recordingSrcPath", nullptr}, {"reTx", nullptr}};
    const FieldMap foreign{{"title", 7}, {"createdAt", "2024-01-01"}, {"languageCode", 1}, {"sourceId", false},
                           {"segments", FieldMap{}}, {"recordingStamp", 1700000000000}, {"recordingSrcPath", FieldArray{}},
                           {"reTx", "queued"}};
    // A whitespace-only stamp and path count as absent, and an empty reTx map gives an empty
    // status.
    const FieldMap blank{{"title", " \t"}, {"recordingStamp", "  "}, {"recordingSrcPath", "   "}, {"reTx", FieldMap{}}};
    for (const FieldMap *fields : {&empty, &nulls, &foreign, &blank}) {
        const TranscriptDoc d = TranscriptDoc::decode(*fields);
        const std::string where = render(*fields).toStdString();
        EXPECT_EQ(d.displayTitle(), QStringLiteral("New Transcription")) << where;
        EXPECT_FALSE(d.createdAt) << where;
        EXPECT_FALSE(d.sourceId) << where;
        EXPECT_TRUE(d.segments.isEmpty()) << where;
        EXPECT_FALSE(d.recordingStamp) << where;
        EXPECT_FALSE(d.recordingSrcPath) << where;
        EXPECT_EQ(d.reTx.status, QString()) << where;
        EXPECT_FALSE(d.reTxInProgress()) << where;
        EXPECT_FALSE(d.recording(kUid).hasRecording()) << where;
    }
}

TEST(TranscriptDoc, SingleFieldReaders)
{
    struct Case { FieldValue stored; QString shown; };
    // transcriptDisplayTitle reads the title straight from the fields and must agree with decode.
    // A missing, empty, blank or non-string title shows the default; otherwise the trimmed text is
    // shown.
    const Case cases[] = {
        {FieldValue(), QStringLiteral("New Transcription")},
        {FieldValue(""), QStringLiteral("New Transcription")},
        {FieldValue(" \n "), QStringLiteral("New Transcription")},
        {FieldValue(3), QStringLiteral("New Transcription")},
        {FieldValue("  Weekly sync "), QStringLiteral("Weekly sync")},
    };
    for (const Case &c : cases) {
        const FieldMap fields{{"title", c.stored}};
        EXPECT_EQ(transcriptDisplayTitle(fields), c.shown) << c.stored.debugString().toStdString();
        EXPECT_EQ(TranscriptDoc::decode(fields).displayTitle(), c.shown) << c.stored.debugString().toStdString();
    }
    EXPECT_EQ(transcriptCreatedAt({{"createdAt", Timestamp{7, 8}}}), (Timestamp{7, 8}));
    EXPECT_FALSE(transcriptCreatedAt({{"createdAt", nullptr}})); // written, not yet acknowledged
    // A number is not read as a time, even one that looks like milliseconds.
    EXPECT_FALSE(transcriptCreatedAt({{"createdAt", 1700000000000}}));
}

TEST(ReTxStatus, InProgressWhileQueuedOrRunning)
{
    struct Case { FieldValue reTx; bool inProgress; };
    // Only the lowercase words queued and running, after trimming, count as in progress. A reTx
    // that is not a map, or a status of another type, does not.
    const Case cases[] = {
        {FieldMap{{"status", "queued"}}, true},
        {FieldMap{{"status", " running\n"}}, true},
        {FieldMap{{"status", "succeeded"}}, false},
        {FieldMap{{"status", "failed"}, {"message", "x"}}, false},
        {FieldMap{{"status", "Queued"}}, false},
        {FieldMap{{"status", 1}}, false},
        {FieldMap{{"message", "queued"}}, false},
        {FieldValue("queued"), false},
        {FieldValue(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReTxStatus::decode(c.reTx).inProgress(), c.inProgress) << c.reTx.debugString().toStdString();
}

TEST(TranscriptDoc, NewTranscriptWrite)
{
    const QList<TranscriptRow> rows{{0, 1200, QStringLiteral("hello"), std::nullopt}, {1200, 2500, QStringLiteral("world"), std::nullopt}};
    const FieldValue segments = writeSegments(rows);

    NewTranscript plain{QStringLiteral("de"), std::nullopt, rows, std::nullopt};
    // A new transcript is an Add to the collection, so the store picks the document id. An absent
    // sourceId is written as null, and without a stamp neither recordingStamp nor recordingSrcPath
    // is written.
    expectWrite(newTranscriptWrite(kUid, plain), DocumentWrite::Kind::Add, QStringLiteral("users/u1/transcriptions"),
                {{"title", "New Transcription"}, {"createdAt", kServerTime}, {"languageCode", "de"}, {"sourceId", nullptr},
                 {"segments", segments}});

    // A blank language is stored as "auto", and a stamp adds both its text and the source path
    // derived from it.
    NewTranscript recorded{QStringLiteral("  "), QStringLiteral("app:42"), rows, stamp("1700000000123")};
    expectWrite(newTranscriptWrite(kUid, recorded), DocumentWrite::Kind::Add, QStringLiteral("users/u1/transcriptions"),
                {{"title", "New Transcription"}, {"createdAt", kServerTime}, {"languageCode", "auto"}, {"sourceId", "app:42"},
                 {"segments", segments}, {"recordingStamp", "1700000000123"},
                 {"recordingSrcPath", "users/u1/recordings_src/rec_1700000000123.wav"}});
}

TEST(TranscriptDoc, RenameIsAnUpdateOfTheTrimmedTitle)
{
    struct Case { const char *typed; const char *stored; };
    // A blank rename stores the default title rather than an empty string.
    const Case cases[] = {{" Weekly sync ", "Weekly sync"}, {"", "New Transcription"}, {" \t ", "New Transcription"}};
    for (const Case &c : cases) {
        expectWrite(transcriptTitleWrite(kUid, QStringLiteral("d1"), QString::fromUtf8(c.typed)), DocumentWrite::Kind::Update,
                    QStringLiteral("users/u1/transcriptions/d1"), {{"title", c.stored}});
    }
}

TEST(ReTxStatus, Writes)
{
    const QString doc = QStringLiteral("users/u1/transcriptions/d1");
    const QString d1 = QStringLiteral("d1");
    // Queued, running and failed writes are MergeExisting writes of a reTx map with status,
    // message and updatedAt. message is nulled except on failure, so a stale message is cleared.
    expectWrite(reTxQueuedWrite(kUid, d1), DocumentWrite::Kind::MergeExisting, doc,
                {{"reTx", FieldMap{{"status", "queued"}, {"message", nullptr}, {"updatedAt", kServerTime}}}});
    expectWrite(reTxRunningWrite(kUid, d1), DocumentWrite::Kind::MergeExisting, doc,
                {{"reTx", FieldMap{{"status", "running"}, {"message", nullptr}, {"updatedAt", kServerTime}}}});
    expectWrite(reTxFailedWrite(kUid, d1, QStringLiteral("Exception: HTTP 500")), DocumentWrite::Kind::MergeExisting, doc,
                {{"reTx", FieldMap{{"status", "failed"}, {"message", "Exception: HTTP 500"}, {"updatedAt", kServerTime}}}});

    const QList<TranscriptRow> rows{{0, 1000, QStringLiteral("hi"), QStringLiteral("A")}};
    // Success is an Update that replaces segments and sets the whole reTx map to status and
    // completedAt, which drops message and updatedAt.
    expectWrite(reTxSucceededWrite(kUid, d1, rows), DocumentWrite::Kind::Update, doc,
                {{"segments", writeSegments(rows)}, {"reTx", FieldMap{{"status", "succeeded"}, {"completedAt", kServerTime}}}});
}

TEST(RecordingStatusDoc, UploadQueueWrites)
{
    const RecordingStamp s = stamp("1700000000123");
    const QString doc = QStringLiteral("users/u1/recordings/1700000000123");
    const QString src = QStringLiteral("users/u1/recordings_src/rec_1700000000123.wav");
    // Enqueue is a Merge that resets the converter's outputs to null and stores language and
    // sourceId as given; an empty sourceId stays an empty string.
    expectWrite(recordingEnqueuedWrite(kUid, s, QStringLiteral("fr"), QString()), DocumentWrite::Kind::Merge, doc,
                {{"createdAt", kServerTime}, {"status", "queued"}, {"srcPath", src}, {"mp3Path", nullptr}, {"mp3Url", nullptr},
                 {"languageCode", "fr"}, {"sourceId", ""}});
    struct Case { DocumentWrite write; FieldMap fields; };
    // Each later status write is a Merge touching only status, plus srcPath on upload and error
    // for a missing file.
    const Case cases[] = {
        {recordingUploadingWrite(kUid, s), {{"status", "uploading"}}},
        {recordingUploadedWrite(kUid, s), {{"status", "uploaded"}, {"srcPath", src}}},
        {recordingFailedWrite(kUid, s), {{"status", "failed"}}},
        {recordingFileMissingWrite(kUid, s), {{"status", "failed"}, {"error", "local_file_missing"}}},
        {recordingEmptyWrite(kUid, s), {{"status", "empty"}}},
    };
    for (const Case &c : cases)
        expectWrite(c.write, DocumentWrite::Kind::Merge, doc, c.fields);
}

TEST(RecordingStatusDoc, DecodeToleratesForeignTypes)
{
    // A stored empty sourceId reads as an empty string, not as absent, while a null mp3Url reads
    // as absent.
    const RecordingStatusDoc converted = RecordingStatusDoc::decode(
        {{"createdAt", Timestamp{9, 0}}, {"status", "uploaded"}, {"srcPath", "users/u1/recordings_src/rec_1700000000123.wav"},
         {"mp3Path", "users/u1/recordings/rec_1700000000123.mp3"}, {"mp3Url", nullptr}, {"languageCode", "en"}, {"sourceId", ""}});
    EXPECT_EQ(converted.createdAt, (Timestamp{9, 0}));
    EXPECT_EQ(converted.status, QStringLiteral("uploaded"));
    EXPECT_EQ(converted.mp3Path, QStringLiteral("users/u1/recordings/rec_1700000000123.mp3"));
    EXPECT_FALSE(converted.mp3Url);
    EXPECT_EQ(converted.sourceId, QString());
    EXPECT_FALSE(converted.error);

    // Wrong types read as absent, and status falls back to an empty string.
    const RecordingStatusDoc odd = RecordingStatusDoc::decode({{"createdAt", 1}, {"status", 2}, {"srcPath", 3.5}, {"error", FieldMap{}}});
    EXPECT_FALSE(odd.createdAt);
    EXPECT_EQ(odd.status, QString());
    EXPECT_FALSE(odd.srcPath || odd.error || odd.languageCode);
}

TEST(DocumentWrite, AnAddCannotJoinABatch)
{
    WriteSet batch;
    // addTo refuses an Add with CloudError and leaves the batch empty, while an Update is
    // accepted.
    const DocumentWrite add = newTranscriptWrite(kUid, NewTranscript{});
    EXPECT_THROW(addTo(batch, add), CloudError);
    EXPECT_TRUE(batch.isEmpty());
    addTo(batch, transcriptTitleWrite(kUid, QStringLiteral("d1"), QStringLiteral("x")));
    EXPECT_FALSE(batch.isEmpty());
}
