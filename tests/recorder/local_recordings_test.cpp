// Local mode's recordings folder: which file a storage path names, and the local name a
// finished recording takes.
#include "recorder/local_recordings.h"
#include "support/test_files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nolv;
using cloud::model::RecordingStamp;

// Only a 13-digit stamp reaches the result: an MP3 under recordings names one rec_ file, and a WAV
// under recordings_src names the rec_ file and then the nolv_ file, whatever the user segment.
// Anything else names nothing, including an escaped or dotted segment, a short stamp, an extra
// prefix, an empty user or an empty path.
TEST(LocalRecordings, AStoragePathNamesAFileOfTheFolderByItsStampOnly)
{
    const QString dir = QStringLiteral("/r");
    const struct
    {
        const char *path;
        QStringList files;
    } cases[] = {
        {"users/local/recordings/rec_1765000000123.mp3", {"/r/rec_1765000000123.mp3"}},
        {"users/local/recordings_src/rec_1765000000123.wav", {"/r/rec_1765000000123.wav", "/r/nolv_1765000000123.wav"}},
        {"users/other/recordings_src/rec_1765000000123.wav", {"/r/rec_1765000000123.wav", "/r/nolv_1765000000123.wav"}},
        {"users/local/recordings/rec_1765000000123.wav", {}},  // a WAV among the MP3s
        {"users/local/recordings_src/rec_123.wav", {}},        // not a stamp
        {"users/local/recordings_src/rec_..%2F1765000000123.wav", {}},
        {"users/local/recordings_src/../rec_1765000000123.wav", {}},
        {"users/local/photos/rec_1765000000123.mp3", {}},
        {"users//recordings/rec_1765000000123.mp3", {}},
        {"x/users/local/recordings/rec_1765000000123.mp3", {}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(recorder::localFilesOf(dir, QString::fromLatin1(c.path)), c.files) << c.path;
}

TEST(LocalRecordings, TheFileFoundIsTheFirstThatExistsAndAFinishedRecordingTakesItsLocalNameWithoutReplacingOne)
{
    QTemporaryDir dir;
    const auto stamp = *RecordingStamp::parse(u"1765000000123");
    const QString source = QStringLiteral("users/local/recordings_src/rec_1765000000123.wav");
    const QString recorded = dir.filePath(QStringLiteral("nolv_1765000000123.wav"));
    // Neither candidate exists yet, so no file is found.
    EXPECT_EQ(recorder::localRecordingFile(dir.path(), source), std::nullopt);
    test::writeFileBytes(recorded, "audio");
    // Only the second candidate, the recorder's own nolv_ name, exists, and it is returned as is.
    EXPECT_EQ(recorder::localRecordingFile(dir.path(), source), recorded); // not renamed (yet)

    // The move leaves only the rec_ file in the folder, and that first candidate is then what the
    // lookup finds.
    EXPECT_EQ(recorder::keepAsLocalRecording(recorded, dir.path(), stamp), dir.filePath(QStringLiteral("rec_1765000000123.wav")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("rec_1765000000123.wav")});
    EXPECT_EQ(recorder::localRecordingFile(dir.path(), source), dir.filePath(QStringLiteral("rec_1765000000123.wav")));
    // Given again (its own local name): nothing moves.
    EXPECT_EQ(recorder::keepAsLocalRecording(dir.filePath(QStringLiteral("rec_1765000000123.wav")), dir.path(), stamp),
              dir.filePath(QStringLiteral("rec_1765000000123.wav")));

    // The name is taken by another file: both stay as they are.
    test::writeFileBytes(recorded, "other audio");
    // The rec_ name already holds the earlier audio, so the recording keeps its nolv_ path and
    // neither file's bytes change.
    EXPECT_EQ(recorder::keepAsLocalRecording(recorded, dir.path(), stamp), recorded);
    EXPECT_EQ(test::readFileBytes(dir.filePath(QStringLiteral("rec_1765000000123.wav"))), QByteArray("audio"));
    EXPECT_EQ(test::readFileBytes(recorded), QByteArray("other audio"));
}
