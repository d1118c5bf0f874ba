#include "cloud/model/paths.h"
#include "cloud/model/segments.h"

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::cloud::model;

TEST(Paths, EveryThingLivesUnderTheUser)
{
    EXPECT_EQ(userDocPath(QStringLiteral("u1")), QStringLiteral("users/u1"));
    EXPECT_EQ(transcriptDocPath(QStringLiteral("u1"), QStringLiteral("d1")), QStringLiteral("users/u1/transcriptions/d1"));
    EXPECT_EQ(recordingStatusDocPath(QStringLiteral("u1"), QStringLiteral("1700000000000")),
              QStringLiteral("users/u1/recordings/1700000000000"));
    EXPECT_EQ(sourceRecordingPath(QStringLiteral("u1"), QStringLiteral("1700000000000")),
              QStringLiteral("users/u1/recordings_src/rec_1700000000000.wav"));
    EXPECT_EQ(convertedRecordingPath(QStringLiteral("u1"), QStringLiteral("1700000000000")),
              QStringLiteral("users/u1/recordings/rec_1700000000000.mp3"));
    EXPECT_EQ(avatarMirrorPath(QStringLiteral("u1")), QStringLiteral("users/u1/profile/photo.jpg"));
}

TEST(RecordingStamp, FirstRunOfTenDigitsInTheFileName)
{
    struct Case { const char *path; std::optional<QString> stamp; };
    const Case cases[] = {
        {"/tmp/abc/nolv_1700000000123.wav", QStringLiteral("1700000000123")},
        {"/tmp/9999999999999/nolv_x.wav", std::nullopt}, // digits in a folder do not count
        {"nolv_123456789.wav", std::nullopt},            // nine digits are too few
        {"a1234567890b98765432109.wav", QStringLiteral("1234567890")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recordingStampFromPath(QString::fromUtf8(c.path)), c.stamp) << c.path;
    EXPECT_EQ(recordingStampFor(QStringLiteral("/tmp/nolv_x.wav"), 1712345678901), QStringLiteral("1712345678901"));
}

TEST(RecordingCandidates, LookupOrder)
{
    const QString uid = QStringLiteral("u1");
    const auto both = recordingCandidates(uid, QStringLiteral(" 1700000000000 "), QStringLiteral("users/u1/custom.wav"));
    EXPECT_EQ(both.converted, QStringLiteral("users/u1/recordings/rec_1700000000000.mp3"));
    EXPECT_EQ(both.source, QStringLiteral("users/u1/custom.wav"));

    const auto stampOnly = recordingCandidates(uid, QStringLiteral("1700000000000"), QStringLiteral("   "));
    EXPECT_EQ(stampOnly.source, QStringLiteral("users/u1/recordings_src/rec_1700000000000.wav"));

    const auto srcOnly = recordingCandidates(uid, QString(), QStringLiteral("users/u1/recordings_src/rec_1.wav"));
    EXPECT_FALSE(srcOnly.converted);
    EXPECT_EQ(srcOnly.source, QStringLiteral("users/u1/recordings_src/rec_1.wav"));

    EXPECT_FALSE(recordingCandidates(uid, QStringLiteral(" "), QString()).hasRecording());
}

TEST(Segments, ReadToleratesPartialAndForeignElements)
{
    const FieldValue stored(FieldArray{
        FieldMap{{QStringLiteral("startMs"), 0}, {QStringLiteral("endMs"), 1500}, {QStringLiteral("text"), "hello"}},
        FieldValue("not a map"),
        FieldMap{{QStringLiteral("text"), "no times"}, {QStringLiteral("speaker"), "B"}},
        FieldMap{{QStringLiteral("startMs"), 2000.9}, {QStringLiteral("endMs"), 2500}},
        FieldMap{{QStringLiteral("startMs"), 1}, {QStringLiteral("endMs"), 2}, {QStringLiteral("text"), "x"}, {QStringLiteral("speaker"), 7}},
    });
    const QList<TranscriptRow> rows = readSegments(stored);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], (TranscriptRow{0, 1500, QStringLiteral("hello"), std::nullopt}));
    EXPECT_EQ(rows[1], (TranscriptRow{-1, -1, QStringLiteral("no times"), QStringLiteral("B")}));
    EXPECT_EQ(rows[2], (TranscriptRow{2000, 2500, QString(), std::nullopt}));
    EXPECT_FALSE(rows[3].speaker); // a speaker that is not text is no speaker

    EXPECT_TRUE(readSegments(FieldValue()).isEmpty());
    EXPECT_TRUE(readSegments(FieldValue("segments")).isEmpty());
}

TEST(Segments, WriteKeepsIntegersAndOmitsMissingSpeaker)
{
    const QList<TranscriptRow> rows{{0, 4200, QStringLiteral("one"), std::nullopt},
                                    {4200, 9000000000LL, QStringLiteral("two"), QStringLiteral("A")}};
    const FieldValue written = writeSegments(rows);
    ASSERT_TRUE(written.isArray());
    const FieldValue &first = written.toArray().at(0);
    EXPECT_TRUE(first.value(QStringLiteral("startMs")).isInteger());
    EXPECT_TRUE(first.value(QStringLiteral("endMs")).isInteger());
    EXPECT_FALSE(first.contains(QStringLiteral("speaker")));
    EXPECT_EQ(written.toArray().at(1).value(QStringLiteral("endMs")).toInteger(), 9000000000LL);
    EXPECT_EQ(readSegments(written), rows);
}
