// The "Re-transcribe" command against the Storage emulator, the user's library and the fake
// service: which recording is sent, with which language, the notices, and the busy state
// around a job.
#include "retranscriber_fixture.h"
#include "two_voices.h"

#include "player/inline_player.h"
#include "retranscribe/retranscribe_command.h"
#include "transcript/transcript_view.h"

#include "../player/fake_backend.h"

#include "support/quick_find.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace nolv;
using namespace nolv::test;
using retranscribe::RetranscribeCommand;
using Reply = FakeTranscriptionService::Reply;

namespace {

constexpr auto kStamp = "1700000000123";

// One speaker-labelled row for whatever is sent.
Reply oneRow(const FakeTranscriptionService::Received &, int)
{
    return Reply{200, diarizedJson({{0.5, 1.25, QStringLiteral("hello"), QStringLiteral("speaker_0")}})};
}

class CommandTest : public RetranscriberTest
{
protected:
    void SetUp() override
    {
        RetranscriberTest::SetUp();
        // The screen follows the signed-in user's library.
        QObject::connect(libraries.get(), &store::LibraryHub::currentChanged, &view, [this] { view.setLibrary(libraries->current()); });
        uid = signIn(QStringLiteral("cleo"));
        service.setHandler(oneRow);
        makeRetranscriber().bootstrap();
        command.setRetranscriber(retranscriber.get());
        command.setView(&view);
        command.setApiKey(QString::fromLatin1(kKey));
        wav = files.filePath(QStringLiteral("rec.wav"));
        writeTwoVoiceWav(wav, 3000, 7);
    }

    // "<uid>" and "<stamp>" in a text stand for the user's uid and the current case's stamp.
    QString user(QString text) const { return text.replace(QStringLiteral("<uid>"), uid).replace(QStringLiteral("<stamp>"), stamp); }

    // Opens a new transcript document with these extra fields, as the open action does.
    QString open(const cloud::FieldMap &extra)
    {
        const QString docId = addTranscript(uid);
        if (!extra.empty())
            updateRemote(uid, docId, extra);
        view.setCurrentDocument(docId, *library(uid).fields(docId));
        return docId;
    }

    QString startLine(const QString &docId) const
    {
        const QString prefix = QStringLiteral("[reTx] START job docId=%1 uid=%2 path=").arg(docId, uid);
        for (const QString &line : logLines()) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        return QString();
    }

    QString uid;
    QString stamp = QString::fromLatin1(kStamp);
    transcript::TranscriptView view;
    RetranscribeCommand command;
    QString wav;
};

} // namespace

// The recording sent and the language asked for, from the opened document's fields and what
// Storage holds.
TEST_F(CommandTest, ChoosesTheRecordingAndLanguage)
{
    struct Case
    {
        const char *name;
        cloud::FieldMap fields;   // "<uid>" and "<stamp>" in texts as in user()
        QStringList stored;       // objects present in Storage
        QString expectedPath;
        QStringList expectedLanguage; // the "language" field(s) sent
    };
    const QString mp3 = QStringLiteral("users/<uid>/recordings/rec_<stamp>.mp3");
    const QString stampWav = QStringLiteral("users/<uid>/recordings_src/rec_<stamp>.wav");
    const QString otherWav = QStringLiteral("users/<uid>/recordings_src/imported_<stamp>.wav");
    const QString stampField = QStringLiteral("<stamp>");
    const QList<Case> cases{
        {"converted recording in Storage",
         {{QStringLiteral("recordingStamp"), stampField}, {QStringLiteral("recordingSrcPath"), otherWav}, {QStringLiteral("languageCode"), "EN"}},
         {mp3, otherWav}, mp3, {QStringLiteral("EN")}},
        {"no converted recording: the source path",
         {{QStringLiteral("recordingStamp"), QStringLiteral(" <stamp> ")}, {QStringLiteral("recordingSrcPath"), otherWav}, {QStringLiteral("languageCode"), cloud::FieldValue()}},
         {otherWav}, otherWav, {}},
        {"no converted recording, blank source path: the WAV of the stamp",
         {{QStringLiteral("recordingStamp"), stampField}, {QStringLiteral("recordingSrcPath"), "  "}, {QStringLiteral("languageCode"), "  "}},
         {stampWav}, stampWav, {}},
        {"source path without a stamp",
         {{QStringLiteral("recordingSrcPath"), otherWav}, {QStringLiteral("languageCode"), "Auto"}},
         {otherWav}, otherWav, {}},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        stamp = QString::fromLatin1(kStamp) + QString::number(i); // objects of earlier cases stay apart
        for (const QString &object : c.stored)
            upload(uid, user(object), wav, object.endsWith(QLatin1String(".mp3")) ? QStringLiteral("audio/mpeg") : QStringLiteral("audio/wav"));
        cloud::FieldMap fields;
        for (const auto &[key, value] : c.fields)
            fields.emplace(key, value.isString() ? cloud::FieldValue(user(value.toString())) : value);
        const int before = service.requestCount();
        const qsizetype settledBefore = settled.size();
        const QString docId = open(fields);

        await(command.run());
        EXPECT_TRUE(command.busy());
        ASSERT_TRUE(waitSettled(int(settledBefore) + 1));
        EXPECT_EQ(settled.last(), qMakePair(docId, QStringLiteral("succeeded")));
        EXPECT_EQ(startLine(docId), user(c.expectedPath));
        ASSERT_EQ(service.requestCount(), before + 1);
        const FakeTranscriptionService::Received &request = service.requests().last();
        EXPECT_EQ(request.file()->fileName, user(c.expectedPath).section(u'/', -1));
        EXPECT_EQ(request.values(QStringLiteral("language")), c.expectedLanguage);
    }
}

// What the user is told instead of a job, and when nothing at all happens.
TEST_F(CommandTest, NoticesAndNoJob)
{
    struct Case
    {
        const char *name;
        bool opened;
        bool signedIn;
        QString key;
        cloud::FieldMap fields;
        QString notice; // empty: nothing happens
    };
    const cloud::FieldMap withStamp{{QStringLiteral("recordingStamp"), QString::fromLatin1(kStamp)}};
    const QList<Case> cases{
        {"nothing opened", false, true, QString::fromLatin1(kKey), withStamp, {}},
        {"nobody signed in", true, false, QString::fromLatin1(kKey), withStamp, {}},
        {"no key", true, true, QString(), withStamp, QStringLiteral("Missing API key")},
        {"no recording", true, true, QString::fromLatin1(kKey), {}, QStringLiteral("No audio file found for this item")},
        {"a stamp that is not one", true, true, QString::fromLatin1(kKey), {{QStringLiteral("recordingStamp"), "../x"}},
         QStringLiteral("No audio file found for this item")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view.clearForNewTranscription();
        if (!auth->currentUser())
            uid = signIn(QStringLiteral("cleo"));
        if (c.opened)
            open(c.fields);
        if (!c.signedIn)
            await(auth->signOut());
        command.setApiKey(c.key);
        QSignalSpy notices(&command, &RetranscribeCommand::notice);

        await(command.run());
        if (c.notice.isEmpty()) {
            EXPECT_TRUE(notices.isEmpty());
        } else {
            ASSERT_EQ(notices.size(), 1);
            EXPECT_EQ(notices.first().at(0).toString(), c.notice);
            EXPECT_EQ(notices.first().at(1).toInt(), 4000);
        }
        EXPECT_FALSE(command.busy());
        EXPECT_TRUE(command.enabled());
        EXPECT_TRUE(retranscriber->queue().isEmpty());
    }
    EXPECT_EQ(service.requestCount(), 0);
}

// Queueing that fails is shown, and the button is not left disabled.
TEST_F(CommandTest, FailedQueueingIsShownAndTheButtonComesBack)
{
    const QString path = QStringLiteral("users/%1/recordings_src/rec_%2.wav").arg(uid, QLatin1String(kStamp));
    view.setCurrentDocument(QStringLiteral("not/a-doc"), {{QStringLiteral("recordingSrcPath"), path}});
    QSignalSpy notices(&command, &RetranscribeCommand::notice);
    command.trigger();
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_TRUE(notices.first().at(0).toString().startsWith(QStringLiteral("Could not start the re-transcription: ")));
    EXPECT_FALSE(command.busy());
    EXPECT_TRUE(command.enabled());
}

// Busy from the press on, before the "queued" status is back, until the job has ended; the
// button is shown with the player bar.
TEST_F(CommandTest, BusyFollowsTheJobAndShownFollowsThePlayerBar)
{
    upload(uid, QStringLiteral("users/%1/recordings_src/rec_%2.wav").arg(uid, QLatin1String(kStamp)), wav, QStringLiteral("audio/wav"));
    const QString docId = open({{QStringLiteral("recordingStamp"), QString::fromLatin1(kStamp)}});
    view.watchCurrentDoc(docId);

    player::InlinePlayer player(std::make_unique<FakeBackend>(),
                                {[this] { return std::optional<QString>(uid); }, [](QString) -> QCoro::Task<QUrl> { co_return QUrl(QStringLiteral("file:///rec.wav")); }});
    command.setPlayer(&player);
    EXPECT_FALSE(command.shown());
    player.setReviewMode(true);
    await(player.loadPlaybackForDoc(*view.currentDocData()));
    EXPECT_TRUE(command.shown());

    service.hold(true);
    QSignalSpy changes(&command, &RetranscribeCommand::stateChanged);
    await(command.run());
    EXPECT_TRUE(command.busy());
    EXPECT_FALSE(command.enabled());
    EXPECT_FALSE(changes.isEmpty());
    EXPECT_EQ(command.accessibleName(), QStringLiteral("Re-transcribing"));

    ASSERT_TRUE(waitUntil([&] { return service.waiting() == 1; }, std::chrono::seconds(60)));
    EXPECT_TRUE(command.busy()) << "still running";
    service.release();
    ASSERT_TRUE(waitUntil([&] { return !command.busy(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(command.enabled());
    EXPECT_EQ(command.accessibleName(), QStringLiteral("Re-transcribe"));
    ASSERT_EQ(view.rows()->count(), 1);
    EXPECT_EQ(view.rows()->rows().first().speaker, QStringLiteral("A"));

    player.closeInlinePlayer();
    EXPECT_FALSE(command.shown());
}

// Busy from the press itself: a second press while the first one is still looking for the
// converted recording queues nothing more.
TEST_F(CommandTest, SecondPressWhileTheFirstIsUnderWayQueuesOneJob)
{
    upload(uid, QStringLiteral("users/%1/recordings_src/rec_%2.wav").arg(uid, QLatin1String(kStamp)), wav, QStringLiteral("audio/wav"));
    const QString docId = open({{QStringLiteral("recordingStamp"), QString::fromLatin1(kStamp)}});
    QSignalSpy notices(&command, &RetranscribeCommand::notice);

    command.trigger();
    EXPECT_TRUE(command.busy());
    EXPECT_FALSE(command.enabled());
    command.trigger();
    ASSERT_TRUE(waitSettled(1));
    ASSERT_TRUE(waitUntil([&] { return !retranscriber->isPumping(); }));

    EXPECT_EQ(settled, (QList<QPair<QString, QString>>{{docId, QStringLiteral("succeeded")}}));
    EXPECT_EQ(logLines().filter(QStringLiteral("[reTx] enqueued docId=")).size(), 1);
    EXPECT_EQ(service.requestCount(), 1);
    EXPECT_TRUE(notices.isEmpty());
}

// Lines corrected by hand would be replaced: the press asks first ("Edited lines will be
// replaced", keyboard and assistive technology), Cancel (or Escape) queues nothing, the
// confirmation queues the job, whose rows then replace the corrected ones. Without corrected
// lines nothing is asked.
TEST_F(CommandTest, ReplacingCorrectedLinesIsConfirmedFirst)
{
    upload(uid, QStringLiteral("users/%1/recordings_src/rec_%2.wav").arg(uid, QLatin1String(kStamp)), wav, QStringLiteral("audio/wav"));
    const QString docId = open({{QStringLiteral("recordingStamp"), QString::fromLatin1(kStamp)}});
    view.showRows(library(uid).transcript(docId)->rows);
    view.watchCurrentDoc(docId);
    ASSERT_TRUE(library(uid).editRow(docId, 1, QStringLiteral("corrected by hand")));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("retranscribeCommand"), &command);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import Nolv.Retranscribe
        ApplicationWindow {
            width: 600; height: 400; visible: true
            RetranscribeButton { command: retranscribeCommand }
        })", QUrl(QStringLiteral("qrc:/RetranscribeConfirmationTest.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QObject *confirmation = findVisible<QObject>(root.get(), QStringLiteral("retranscribeConfirmation"));
    ASSERT_TRUE(confirmation);
    // The dialog on screen, once opened.
    const auto dialog = [&]() -> QObject * { return confirmation->property("opened").toBool() ? confirmation : nullptr; };
    const auto pressIn = [&](const char *name) {
        QQuickItem *control = findVisible<QQuickItem>(root.get(), QString::fromLatin1(name));
        ASSERT_TRUE(control);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(accessible && accessible->actionInterface());
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };

    // Asked; Escape answers no: nothing looked up, nothing queued.
    command.trigger();
    EXPECT_TRUE(command.confirmationShown());
    EXPECT_FALSE(command.busy());
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Edited lines will be replaced"));
    QQuickItem *cancel = findVisible<QQuickItem>(root.get(), QStringLiteral("retranscribeCancel"));
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(waitUntil([&] { return cancel->hasActiveFocus(); })); // the keyboard starts on the harmless answer
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !command.confirmationShown() && !confirmation->property("visible").toBool(); }));
    // Cancel, pressed as a screen reader does.
    command.trigger();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    pressIn("retranscribeCancel");
    ASSERT_TRUE(waitUntil([&] { return !command.confirmationShown() && !confirmation->property("visible").toBool(); }));
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(retranscriber->queue().isEmpty());
    EXPECT_EQ(service.requestCount(), 0);
    EXPECT_EQ(library(uid).transcript(docId)->rows.value(1).text, QStringLiteral("corrected by hand"));

    // Confirmed: the job runs and its rows replace the corrected ones.
    command.trigger();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    pressIn("retranscribeConfirm");
    EXPECT_FALSE(command.confirmationShown());
    ASSERT_TRUE(waitSettled(1));
    EXPECT_EQ(settled, (QList<QPair<QString, QString>>{{docId, QStringLiteral("succeeded")}}));
    EXPECT_FALSE(library(uid).hasEditedRows(docId));
    ASSERT_TRUE(waitUntil([&] { return !command.busy(); }, std::chrono::seconds(60)));

    // Nothing corrected since: the next press goes ahead without a question.
    command.trigger();
    EXPECT_FALSE(command.confirmationShown());
    ASSERT_TRUE(waitSettled(2));
    EXPECT_EQ(service.requestCount(), 2);
}
