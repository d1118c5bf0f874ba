// An account's storage paths and stamps as the local profile names them.
#include "importer/rehome.h"

#include <gtest/gtest.h>

using namespace nolv;
using importer::StampMoves;

// The move turns stamp 1765000000001 into 1765000000004 for account u1. A path under users/u1 goes
// to users/local with the same rest, except that a rec_ name whose stamp moved takes the new
// stamp. Surrounding spaces are dropped, as the third case shows. A name that is not rec_ plus a
// stamp keeps its stamp even when that stamp moved. A path of another account, one that climbs out
// with "..", and the empty path come back exactly as given.
TEST(Rehome, StoragePathsNameTheLocalProfilesObjectsUnderTheirStampHere)
{
    // Maps a stamp's text as the account stored it to the text it has here; stamps not listed,
    // such as 1765000000002, stay as they are.
    const StampMoves moves{{QStringLiteral("1765000000001"), QStringLiteral("1765000000004")}};
    struct Case
    {
        const char *path;
        const char *expected;
    };
    // Each case pairs a stored path with what the local profile should hold.
    const Case cases[] = {
        {"users/u1/recordings_src/rec_1765000000001.wav", "users/local/recordings_src/rec_1765000000004.wav"},
        {"users/u1/recordings/rec_1765000000001.mp3", "users/local/recordings/rec_1765000000004.mp3"},
        {"  users/u1/recordings_src/rec_1765000000002.wav ", "users/local/recordings_src/rec_1765000000002.wav"},
        // Not a recording's own name: the same name, the local profile's folder.
        {"users/u1/recordings_src/take_1765000000001.wav", "users/local/recordings_src/take_1765000000001.wav"},
        {"users/u1/profile/photo.jpg", "users/local/profile/photo.jpg"},
        // Not the account's own object: kept as stored.
        {"users/u2/recordings_src/rec_1765000000001.wav", "users/u2/recordings_src/rec_1765000000001.wav"},
        {"users/u1/../u2/rec_1765000000001.wav", "users/u1/../u2/rec_1765000000001.wav"},
        {"", ""},
    };
    // Streaming the input path after the check names the case that failed.
    for (const Case &c : cases)
        EXPECT_EQ(importer::rehomedStoragePath(QStringLiteral("u1"), QString::fromUtf8(c.path), moves), QString::fromUtf8(c.expected)) << c.path;
}

// Only the fields that carry a stamp or a path of the account are rewritten; every other field,
// even one that looks like a path, keeps its value.
TEST(Rehome, DocumentsChangeOnlyTheirPathsStampsAndTheEmulatorsAddress)
{
    const StampMoves moves{{QStringLiteral("1765000000001"), QStringLiteral("1765000000004")}};
    // The leading space on recordingStamp still matches the moved stamp, and the result is the
    // trimmed new text; title holds a recording path but is not a path field, so it stays.
    const cloud::FieldMap moved{{"recordingStamp", " 1765000000001"},
                                {"recordingSrcPath", "users/u1/recordings_src/rec_1765000000001.wav"},
                                {"title", "users/u1/recordings_src/rec_1765000000001.wav"}};
    EXPECT_EQ(importer::rehomedTranscript(QStringLiteral("u1"), moved, moves),
              (cloud::FieldMap{{"recordingStamp", "1765000000004"},
                               {"recordingSrcPath", "users/local/recordings_src/rec_1765000000004.wav"},
                               {"title", "users/u1/recordings_src/rec_1765000000001.wav"}}));
    // A stamp that stayed keeps its text as stored; values that are no text stay as they are.
    const cloud::FieldMap odd{{"recordingStamp", " 1765000000002 "}, {"recordingSrcPath", 12}};
    // 1765000000002 has no move, so its spaces stay, and the number in recordingSrcPath is not
    // text, so it passes through.
    EXPECT_EQ(importer::rehomedTranscript(QStringLiteral("u1"), odd, moves), odd);

    // srcPath and mp3Path both move to the local profile and the new stamp, while mp3Url, a
    // download address into the emulator, is replaced by null.
    const cloud::FieldMap status{{"status", "uploaded"},
                                 {"srcPath", "users/u1/recordings_src/rec_1765000000001.wav"},
                                 {"mp3Path", "users/u1/recordings/rec_1765000000001.mp3"},
                                 {"mp3Url", "http://127.0.0.1:9199/v0/b/demo-nolv.appspot.com/o/x?alt=media&token=t"}};
    EXPECT_EQ(importer::rehomedRecordingStatus(QStringLiteral("u1"), status, moves),
              (cloud::FieldMap{{"status", "uploaded"},
                               {"srcPath", "users/local/recordings_src/rec_1765000000004.wav"},
                               {"mp3Path", "users/local/recordings/rec_1765000000004.mp3"},
                               {"mp3Url", nullptr}}));
    // A status still queued has no srcPath and a null mp3Path, so nothing in it changes.
    const cloud::FieldMap queued{{"status", "queued"}, {"mp3Path", nullptr}};
    EXPECT_EQ(importer::rehomedRecordingStatus(QStringLiteral("u1"), queued, moves), queued);
}
