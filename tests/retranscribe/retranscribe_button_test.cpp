// The "Re-transcribe" button on screen: a transcription with a recording is opened, the
// button is pressed, its spinner shows, and the rows come back with speaker lines.
#include "retranscriber_fixture.h"
#include "two_voices.h"

#include "player/inline_player.h"
#include "retranscribe/retranscribe_command.h"
#include "sidebar/open_transcript_action.h"
#include "transcript/transcript_view.h"

#include "../player/fake_backend.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

// The two static QML plugins are linked in here so that "import Nolv.Retranscribe" in the inline
// component below can be resolved when it is created.
Q_IMPORT_QML_PLUGIN(Nolv_RetranscribePlugin)
Q_IMPORT_QML_PLUGIN(Nolv_UiPlugin)

using namespace nolv;
using namespace nolv::test;

namespace {

// The texts of the items called `name` under `item`, in the visual tree (where a Repeater's
// rows are).
void collectTexts(QQuickItem *item, const QString &name, QStringList &texts)
{
    // A matching item still has its own children searched, so nested items with the same name are
    // collected as well.
    if (item->objectName() == name)
        texts << item->property("text").toString();
    for (QQuickItem *child : item->childItems())
        collectTexts(child, name, texts);
}

} // namespace

TEST_F(RetranscriberTest, ButtonShowsTheSpinnerThenSpeakerLines)
{
    const QString uid = signIn(QStringLiteral("dora"));
    const QString docId = addTranscript(uid);
    const QString wav = files.filePath(QStringLiteral("rec.wav"));
    writeTwoVoiceWav(wav, 40000, 3); // both voices take turns
    const QString stamp = QStringLiteral("1700000000999");
    upload(uid, QStringLiteral("users/%1/recordings_src/rec_%2.wav").arg(uid, stamp), wav, QStringLiteral("audio/wav"));
    // The document's recording stamp is what leads the command to the WAV just uploaded, which
    // carries the same stamp in its name.
    updateRemote(uid, docId, {{QStringLiteral("recordingStamp"), stamp}});

    makeRetranscriber().bootstrap();
    transcript::TranscriptView view;
    view.setLibrary(&library(uid));
    cloud::Storage *userStorage = storage.get();
    // The player gets the signed-in uid and asks Storage for the recording's download URL; the
    // lambda keeps only the storage pointer, so the fixture's storage must outlive this player.
    player::InlinePlayer player(std::make_unique<FakeBackend>(),
                                {[uid] { return std::optional<QString>(uid); }, [userStorage](QString path) { return userStorage->downloadUrl(path); }});
    sidebar::OpenTranscriptAction::Hooks hooks;
    // No recording is running in this test, so stopping has nothing to wait for; entering review
    // shows the player bar, which the button's visibility follows.
    hooks.forceStopIfRunning = []() -> QCoro::Task<> { co_return; };
    hooks.enterReview = [&player] { player.setReviewMode(true); };
    sidebar::OpenTranscriptAction open(view, player, hooks);

    retranscribe::RetranscribeCommand command;
    command.setRetranscriber(retranscriber.get());
    command.setView(&view);
    command.setPlayer(&player);
    command.setApiKey(QStringLiteral("sk-ui-test"));
    // A successful run sends no notice; this spy is checked empty at the end.
    QSignalSpy notices(&command, &retranscribe::RetranscribeCommand::notice);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml")); // where the feature modules keep their qmldir
    engine.rootContext()->setContextProperty(QStringLiteral("retranscribeCommand"), &command);
    engine.rootContext()->setContextProperty(QStringLiteral("transcriptView"), &view);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import Nolv.Retranscribe
        Window {
            width: 600; height: 400
            visible: true
            Column {
                RetranscribeButton { command: retranscribeCommand }
                Repeater {
                    model: transcriptView.rows
                    delegate: Label { objectName: "speakerLine"; text: model.speaker }
                }
            }
        })", QUrl(QStringLiteral("qrc:/RetranscribeButtonTest.qml")));
    // The qrc imports may make loading asynchronous, so the component is created only once loading
    // is done.
    ASSERT_TRUE(waitUntil([&] { return !component.isLoading(); }));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *button = root->findChild<QQuickItem *>(QStringLiteral("retranscribeButton"));
    auto *spinner = root->findChild<QQuickItem *>(QStringLiteral("retranscribeSpinner"));
    ASSERT_TRUE(button && spinner);
    EXPECT_FALSE(button->isVisible()) << "no player bar yet";

    // Opening the document shows the two rows that addTranscript wrote and, through enterReview,
    // the player bar.
    await(open.open(docId));
    EXPECT_EQ(view.rows()->count(), 2);
    ASSERT_TRUE(waitUntil([&] { return button->isVisible(); }));
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Re-transcribe"));
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_TRUE(button->isEnabled());

    // The answer is held so that the busy state can be checked while the request waits; otherwise
    // the job could end before the spinner is seen.
    service.hold(true);
    // The button's clicked signal is invoked directly, with no mouse event.
    QMetaObject::invokeMethod(button, "clicked");
    ASSERT_TRUE(waitUntil([&] { return spinner->isVisible(); }));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(spinner->width(), 16);
    EXPECT_EQ(spinner->property("strokeWidth").toReal(), 2);

    // One waiting request means the job got as far as sending the recording to the service.
    ASSERT_TRUE(waitUntil([&] { return service.waiting() == 1; }, std::chrono::seconds(60)));
    EXPECT_TRUE(spinner->isVisible());
    service.release();
    ASSERT_TRUE(waitUntil([&] { return !spinner->isVisible(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(button->isEnabled());

    QStringList speakers;
    // The root is the Window, so its content item holds the Column and the Repeater's labels.
    collectTexts(qobject_cast<QQuickWindow *>(root.get())->contentItem(), QStringLiteral("speakerLine"), speakers);
    // Only the set of labels is compared, not the order of the turns: with no known speakers, the
    // default answer names the two voices A and B.
    speakers.removeDuplicates();
    speakers.sort();
    EXPECT_EQ(speakers, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(notices.isEmpty());
}
