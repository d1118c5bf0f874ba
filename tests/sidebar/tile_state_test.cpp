// A sidebar row: the "More" button only for an idle row under the pointer; rename in place
// saves once, by Enter or by leaving the editor.
#include "sidebar/delete_transcription.h"
#include "sidebar/transcription_tile_state.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::sidebar;

// Checks TranscriptionTileState, the plain state behind a sidebar row, and DeletionPlan::of, with
// no QML or library involved. The tile tests drive it through setHovering, startRename,
// setEditText, submit and editorFocusLost, and watch renameRequested and focusEditorRequested with
// QSignalSpy. They show that Enter followed by a focus loss saves once, that the saved text is
// trimmed, that an all-space title saves as a null string, and that the same calls on an idle row
// save nothing. The deletion cases map a document's recording fields for user u1 to a stamp and to
// the storage paths to remove.
TEST(TileState, MoreIsShownOnlyWhileHoveringAnIdleRow)
{
    TranscriptionTileState tile;
    tile.setTitle(QStringLiteral("Standup"));
    EXPECT_FALSE(tile.moreShown());
    tile.setHovering(true);
    EXPECT_TRUE(tile.moreShown());
    EXPECT_TRUE(tile.opensOnClick());
    tile.startRename();
    EXPECT_FALSE(tile.moreShown());
    EXPECT_FALSE(tile.opensOnClick());
    tile.submit();
    EXPECT_TRUE(tile.moreShown());
    tile.setHovering(false);
    EXPECT_FALSE(tile.moreShown());
}

TEST(TileState, RenameSavesOnceWhateverEndsIt)
{
    struct Case
    {
        const char *name;
        QString typed;
        bool submit;
        bool loseFocus;
        QString saved;
    };
    // "enter then focus loss" covers both ends of one edit arriving together. Surrounding spaces
    // are trimmed, and "all spaces" saves a null string.
    const Case cases[] = {
        {"enter then focus loss", QStringLiteral("  Weekly sync  "), true, true, QStringLiteral("Weekly sync")},
        {"focus loss alone", QStringLiteral("Notes"), false, true, QStringLiteral("Notes")},
        {"enter alone", QStringLiteral("Notes"), true, false, QStringLiteral("Notes")},
        {"all spaces", QStringLiteral("   "), true, true, QString()},
    };
    // A fresh tile and fresh spies for each case, so no count carries over between cases.
    for (const Case &c : cases) {
        TranscriptionTileState tile;
        tile.setTitle(QStringLiteral("Standup"));
        QSignalSpy saved(&tile, &TranscriptionTileState::renameRequested);
        QSignalSpy focus(&tile, &TranscriptionTileState::focusEditorRequested);
        tile.startRename();
        // startRename seeds the editor with the current title and asks for focus exactly once.
        EXPECT_EQ(tile.editText(), QStringLiteral("Standup")) << c.name;
        EXPECT_EQ(focus.size(), 1) << c.name;
        tile.setEditText(c.typed);
        if (c.submit)
            tile.submit();
        if (c.loseFocus)
            tile.editorFocusLost();
        ASSERT_EQ(saved.size(), 1) << c.name;
        EXPECT_EQ(saved.first().first().toString(), c.saved) << c.name;
        EXPECT_FALSE(tile.editing()) << c.name;
    }
}

// Neither a focus loss nor a submit on a row that is not being renamed emits renameRequested.
TEST(TileState, FocusLossOfAnIdleRowSavesNothing)
{
    TranscriptionTileState tile;
    QSignalSpy saved(&tile, &TranscriptionTileState::renameRequested);
    tile.editorFocusLost();
    tile.submit();
    EXPECT_EQ(saved.size(), 0);
}

TEST(DeletionPlan, PathsComeOnlyFromValidStampsAndOwnPaths)
{
    const QString uid = QStringLiteral("u1");
    // statusDoc is what plan.stamp.has_value() must be. mp3 and wav are the expected converted and
    // source paths.
    struct Case
    {
        const char *name;
        cloud::FieldMap fields;
        std::optional<QString> stampText;
        bool statusDoc;
        std::optional<QString> mp3;
        std::optional<QString> wav;
    };
    const QString stamp = QStringLiteral("1700000000123");
    const QString ownWav = QStringLiteral("users/u1/recordings_src/rec_1700000000123.wav");
    // The stamp is trimmed. A numeric stamp gives both the mp3 and the recordings_src wav path,
    // and an own recordingSrcPath replaces the wav. Text that is not a stamp is kept in stampText
    // but gives no paths. A stamp that is not a string, a path under another user, or a path with
    // ".." all give nothing.
    const Case cases[] = {
        {"nothing", {}, std::nullopt, false, std::nullopt, std::nullopt},
        {"stamp", {{QStringLiteral("recordingStamp"), QStringLiteral(" 1700000000123 ")}}, stamp, true,
         QStringLiteral("users/u1/recordings/rec_1700000000123.mp3"), ownWav},
        {"source path only", {{QStringLiteral("recordingSrcPath"), QStringLiteral("users/u1/other/x.wav")}}, std::nullopt, false, std::nullopt,
         QStringLiteral("users/u1/other/x.wav")},
        {"stamp and source path",
         {{QStringLiteral("recordingStamp"), stamp}, {QStringLiteral("recordingSrcPath"), QStringLiteral("users/u1/other/x.wav")}}, stamp, true,
         QStringLiteral("users/u1/recordings/rec_1700000000123.mp3"), QStringLiteral("users/u1/other/x.wav")},
        {"blank fields", {{QStringLiteral("recordingStamp"), QStringLiteral("  ")}, {QStringLiteral("recordingSrcPath"), QStringLiteral(" ")}},
         std::nullopt, false, std::nullopt, std::nullopt},
        {"stamp that is not one", {{QStringLiteral("recordingStamp"), QStringLiteral("../../x")}}, QStringLiteral("../../x"), false, std::nullopt,
         std::nullopt},
        {"stamp of the wrong type", {{QStringLiteral("recordingStamp"), 1700000000123LL}}, std::nullopt, false, std::nullopt, std::nullopt},
        {"another user's source path", {{QStringLiteral("recordingSrcPath"), QStringLiteral("users/u2/recordings_src/rec_1.wav")}}, std::nullopt,
         false, std::nullopt, std::nullopt},
        {"a source path that climbs out", {{QStringLiteral("recordingSrcPath"), QStringLiteral("users/u1/../u2/x.wav")}}, std::nullopt, false,
         std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        // The document id is the same in every case; only the fields vary.
        const DeletionPlan plan = DeletionPlan::of(uid, QStringLiteral("doc"), c.fields);
        EXPECT_EQ(plan.stampText, c.stampText) << c.name;
        EXPECT_EQ(plan.stamp.has_value(), c.statusDoc) << c.name;
        EXPECT_EQ(plan.convertedPath, c.mp3) << c.name;
        EXPECT_EQ(plan.sourcePath, c.wav) << c.name;
    }
}
