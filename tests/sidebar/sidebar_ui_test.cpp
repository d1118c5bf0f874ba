// The sidebar on screen, under Xvfb, with the user's library and the Storage emulator: the list,
// opening a transcription (its rows and its recording's player bar), renaming in place through
// the hover menu, and deleting through the dialog. With NOLV_SCREENSHOT_DIR set, each step is
// saved as a picture.
#include "cloud_fixture.h"
#include "../player/wav_bytes.h"
#include "support/test_library.h"

#include "player/inline_player.h"
#include "player/qt_media_backend.h"
#include "sidebar/date_format.h"
#include "sidebar/open_transcript_action.h"
#include "sidebar/sidebar.h"
#include "transcript/transcript_view.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

// Drives the real sidebar QML harness against a signed-in CloudTest account, a TestLibrary, the
// storage emulator and a QtMediaBackend player, acting as a user or an assistive tool would. SetUp
// wires the Sidebar's open handler to OpenTranscriptAction::start, so a click on a tile flows
// through the action into the TranscriptView rows and the player bar. show() loads the harness
// with the sidebar, player and rows as initial properties. The single test runs list, open,
// rename, keyboard and accessibility checks, delete and collapse in order, each step relying on
// the state the one before left. The plugin imports link the statically built QML modules the
// harness imports.
Q_IMPORT_QML_PLUGIN(Nolv_SidebarPlugin)
Q_IMPORT_QML_PLUGIN(Nolv_PlayerPlugin)

using namespace nolv;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

// Breadth-first walk that returns the first visible item with that objectName. Hidden items are
// still walked through to their children. A null root, or no match, gives nullptr.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == name && item->isVisible())
            return item;
        pending += item->childItems();
    }
    return nullptr;
}

// What assistive tools see of an item and do with it (the accessibility bus carries the same).
QAccessibleInterface *accessibleOf(QQuickItem *item)
{
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

// A failed ASSERT here ends only this helper, not the calling test.
void pressAccessibly(QQuickItem *item)
{
    QAccessibleInterface *iface = accessibleOf(item);
    ASSERT_TRUE(iface && iface->actionInterface());
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// The centre in scene coordinates, which the QTest mouse calls on the window expect.
QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Expected accessible description of a row, built with the same formatter the sidebar uses.
QString fmtShortOf(qint64 secondsSinceEpoch)
{
    return sidebar::fmtShort(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch));
}

TranscriptRow segment(qint64 start, qint64 end, const QString &text)
{
    return TranscriptRow{start, end, text, std::nullopt};
}

class SidebarUi : public CloudTest
{
protected:
    void SetUp() override
    {
        // The Quick style is chosen before any QML is loaded, since the harness is created later
        // in show().
        QQuickStyle::setStyle(QStringLiteral("Material"));
        CloudTest::SetUp();
        uid = signIn(QStringLiteral("ada"));
        library = std::make_unique<TestLibrary>(uid);
        sidebar = std::make_unique<sidebar::Sidebar>();
        sidebar->setLibrary(&library->library());
        view.setLibrary(&library->library());
        cloud::Storage *client = storage.get();
        cloud::FirebaseAuth *account = auth.get();
        // Reads the signed-in user on each call, and gives nullopt when nobody is signed in.
        const auto currentUid = [account]() -> std::optional<QString> {
            const auto user = account->currentUser();
            return user ? std::optional<QString>(user->uid) : std::nullopt;
        };
        player = std::make_unique<player::InlinePlayer>(std::make_unique<player::QtMediaBackend>(),
                                                        player::InlinePlayer::Services{currentUid, [client](QString path) { return client->downloadUrl(path); }});
        sidebar::OpenTranscriptAction::Hooks hooks;
        // Only enterReview is set here. Opening puts the player into review mode.
        hooks.enterReview = [this] { player->setReviewMode(true); };
        open = std::make_unique<sidebar::OpenTranscriptAction>(view, *player, hooks);
        // start is not awaited, so a tile click returns at once and the test polls for its
        // effects.
        sidebar->setOpenHandler([this](const QString &id) { open->start(id); });
    }

    // The window and engine go first, so QML stops using the sidebar, player and rows before they
    // are destroyed. The action goes before the view's watch is cancelled and before the player it
    // references.
    void TearDown() override
    {
        window.reset();
        engine.reset();
        open.reset();
        view.cancelWatch();
        player.reset();
        sidebar.reset();
        library.reset();
        CloudTest::TearDown();
    }

    void show()
    {
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The harness path is fixed at build time. The component may load asynchronously, so the
        // test waits until it is no longer loading before checking isReady.
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QStringLiteral(NOLV_SIDEBAR_HARNESS)));
        ASSERT_TRUE(waitUntil([&] { return !component.isLoading(); }));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        QObject *root = component.createWithInitialProperties(
            {{QStringLiteral("sidebar"), QVariant::fromValue(sidebar.get())},
             {QStringLiteral("player"), QVariant::fromValue(player.get())},
             {QStringLiteral("rows"), QVariant::fromValue(static_cast<QObject *>(view.rows()))}});
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // The test takes ownership of the created root, which must be a window.
        window.reset(qobject_cast<QQuickWindow *>(root));
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QQuickItem *shown(const QString &name) { return findItem(window->contentItem(), name); }
    // Starts one level above the content item when there is one, so popups in the window's overlay
    // are searched too.
    QQuickItem *popupItem(const QString &name)
    {
        // Menus and dialogs live in the window's overlay.
        return findItem(window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem(), name);
    }

    // The pointer is moved before clicking so hover state, such as a tile's "More" button, is in
    // place when the click lands.
    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        QTest::mouseMove(window.get(), centreOf(item));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(item));
    }

    // Does nothing unless NOLV_SCREENSHOT_DIR is set. Otherwise it waits 250ms and saves
    // <dir>/<name>.png.
    void snap(const QString &name)
    {
        const QString dir = qEnvironmentVariable("NOLV_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(250); // animations settle
        window->grabWindow().save(dir + u'/' + name + QStringLiteral(".png"));
    }

    // Reads the title straight from the library, and gives an empty string once the document is
    // gone.
    QString titleOf(const QString &id)
    {
        const auto fields = library->library().fields(id);
        return fields ? fields->at(QStringLiteral("title")).toString() : QString();
    }

    QString uid;
    std::unique_ptr<TestLibrary> library;
    std::unique_ptr<sidebar::Sidebar> sidebar;
    transcript::TranscriptView view;
    std::unique_ptr<player::InlinePlayer> player;
    std::unique_ptr<sidebar::OpenTranscriptAction> open;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

TEST_F(SidebarUi, ListOpenRenameDelete)
{
    const QString stamp = QStringLiteral("1700000000123");
    as(uid);
    // Uploads a WAV under recordings_src with the same stamp as the standup document, so opening
    // it later gives the player a recording with a duration.
    await(checkStorage->putData(QStringLiteral("users/%1/recordings_src/rec_%2.wav").arg(uid, stamp), toneWav(3'000), QStringLiteral("audio/wav")));
    library->putRemote(QStringLiteral("standup"),
                       {{QStringLiteral("title"), QStringLiteral("Team standup")},
                        {QStringLiteral("createdAt"), cloud::Timestamp{1'709'800'000, 0}},
                        {QStringLiteral("recordingStamp"), stamp}},
                       QList<TranscriptRow>{segment(0, 2'000, QStringLiteral("Good morning, everyone.")),
                                            segment(2'000, 4'500, QStringLiteral("Let's start with the release."))});
    // A blank title, which the list shows as "New Transcription".
    library->putRemote(QStringLiteral("podcast"),
                       {{QStringLiteral("title"), QStringLiteral("  ")}, {QStringLiteral("createdAt"), cloud::Timestamp{1'709'700'000, 0}}});
    library->putRemote(QStringLiteral("lecture"),
                       {{QStringLiteral("title"), QStringLiteral("Lecture 4: a rather long title that does not fit the sidebar")},
                        {QStringLiteral("createdAt"), cloud::Timestamp{1'709'600'000, 0}}});
    show();
    ASSERT_TRUE(window);

    // The list, newest first.
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("transcriptionTile_lecture")) != nullptr; }, 60s));
    QQuickItem *list = shown(QStringLiteral("transcriptionList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->property("count").toInt(), 3);
    // A title of only spaces falls back to the default name.
    EXPECT_EQ(shown(QStringLiteral("transcriptionTile_podcast"))->property("title").toString(), QStringLiteral("New Transcription"));
    snap(QStringLiteral("sidebar-expanded"));

    // Open: the rows and the recording's player bar.
    click(shown(QStringLiteral("transcriptionTile_standup")));
    // Both the two rows and the player bar must appear; the duration is checked separately once
    // the media has loaded.
    ASSERT_TRUE(waitUntil([&] { return view.rows()->count() == 2 && player->barShown(); }, 30s));
    EXPECT_TRUE(shown(QStringLiteral("playerBar")));
    ASSERT_TRUE(waitUntil([&] { return player->duration() > 0; }, 10s));
    snap(QStringLiteral("opened-with-player"));

    // Rename in place: hover, "More", "Change title", type, Enter.
    QQuickItem *tile = shown(QStringLiteral("transcriptionTile_podcast"));
    QTest::mouseMove(window.get(), centreOf(tile));
    QQuickItem *more = findItem(tile, QStringLiteral("moreButton"));
    // The "More" button fades in on hover, so the test waits for full opacity before clicking.
    ASSERT_TRUE(waitUntil([&] { return more->opacity() == 1.0; }));
    snap(QStringLiteral("hover-more"));
    click(more);
    ASSERT_TRUE(waitUntil([&] { return popupItem(QStringLiteral("renameItem")) != nullptr; }));
    snap(QStringLiteral("more-menu"));
    click(popupItem(QStringLiteral("renameItem")));
    QQuickItem *editor = nullptr;
    // editor is assigned inside the predicate, and the loop waits until the editor exists and has
    // focus.
    ASSERT_TRUE(waitUntil([&] { return (editor = findItem(tile, QStringLiteral("titleEditor"))) && editor->hasActiveFocus(); }));
    // While editing, the tile's "More" button is disabled.
    EXPECT_FALSE(findItem(tile, QStringLiteral("moreButton"))->isEnabled());
    // Ctrl+A selects the old title so the typed text replaces it.
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    for (const char c : QByteArray("Weekly podcast"))
        QTest::keyClick(window.get(), c);
    snap(QStringLiteral("rename-editing"));
    QTest::keyClick(window.get(), Qt::Key_Return);
    // The rename is first checked in the library, then on the tile once the change flows back to
    // the list.
    ASSERT_TRUE(waitUntil([&] { return titleOf(QStringLiteral("podcast")) == QStringLiteral("Weekly podcast"); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return tile->property("title").toString() == QStringLiteral("Weekly podcast"); }, 30s));

    // Without a pointer: the keyboard opens a row's menu (menu key on the focused row), and
    // assistive tools find every row by its title and date and press its "More" button.
    QTest::mouseMove(window.get(), QPoint(window->width() - 5, window->height() - 5));
    tile = shown(QStringLiteral("transcriptionTile_lecture"));
    more = findItem(tile, QStringLiteral("moreButton"));
    ASSERT_TRUE(waitUntil([&] { return more->opacity() == 0.0; }));
    list->forceActiveFocus();
    // With the list focused, the menu key opens the focused row's menu, and Escape closes it
    // again.
    QTest::keyClick(window.get(), Qt::Key_Menu);
    ASSERT_TRUE(waitUntil([&] { return popupItem(QStringLiteral("renameItem")) != nullptr; }));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return popupItem(QStringLiteral("renameItem")) == nullptr; }));

    // The row is exposed as a list item named by its full title and described by its short date.
    QAccessibleInterface *row = accessibleOf(tile);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Lecture 4: a rather long title that does not fit the sidebar"));
    EXPECT_EQ(row->text(QAccessible::Description), fmtShortOf(1'709'600'000));
    EXPECT_EQ(accessibleOf(more)->text(QAccessible::Name), QStringLiteral("More"));

    // Delete through the dialog, all by accessible actions.
    pressAccessibly(more);
    ASSERT_TRUE(waitUntil([&] { return popupItem(QStringLiteral("deleteItem")) != nullptr; }));
    EXPECT_EQ(accessibleOf(popupItem(QStringLiteral("deleteItem")))->text(QAccessible::Name), QStringLiteral("Delete"));
    pressAccessibly(popupItem(QStringLiteral("deleteItem")));
    ASSERT_TRUE(waitUntil([&] { return popupItem(QStringLiteral("deleteConfirm")) != nullptr; }));
    // The delete dialog puts focus on Cancel by default.
    EXPECT_TRUE(waitUntil([&] { return popupItem(QStringLiteral("deleteCancel"))->hasActiveFocus(); }));
    snap(QStringLiteral("delete-dialog"));
    pressAccessibly(popupItem(QStringLiteral("deleteConfirm")));
    // The list drops to two rows and the document leaves the library.
    ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 2; }, 30s));
    EXPECT_FALSE(library->library().fields(QStringLiteral("lecture")));
    // Deleting another transcription leaves the opened one's rows in the view.
    EXPECT_EQ(view.rows()->count(), 2); // the opened transcription stays on screen

    // Collapsed: the strip of icons.
    sidebar->setCollapsed(true);
    snap(QStringLiteral("sidebar-collapsed"));
    EXPECT_TRUE(shown(QStringLiteral("newTranscriptionIcon")));
    EXPECT_FALSE(shown(QStringLiteral("transcriptionList")));
}
