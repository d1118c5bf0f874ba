// The realtime client against a fake service on loopback: connecting, the session update,
// uploads, finals over the wire, bounded connecting and finishing.
#include "fake_realtime_service.h"
#include "pcm.h"
#include "support/await.h"

#include "core/exception.h"
#include "realtime/pcm_feed.h"
#include "realtime/realtime_transcriber.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>

#include <memory>
#include <tuple>
#include <vector>

using namespace nolv::realtime;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

using Final = std::tuple<qint64, qint64, QString>;

RealtimeTimings testTimings()
{
    RealtimeTimings t;
    t.connectTimeout = 5s;
    t.finishUploaderWait = 1s;
    t.finishCompletionWait = 2s;
    t.disposeUploaderWait = 200ms;
    t.closeGrace = 1ms;
    t.closeHandshakeWait = 1s;
    return t;
}

class Transcriber : public ::testing::Test
{
protected:
    FakeRealtimeService service;
    std::unique_ptr<RealtimeTranscriber> client;
    PcmFeed feed;
    std::vector<Final> finals;
    QStringList lines, partials, errors;

    void make(std::optional<QString> language = std::nullopt, RealtimeTimings timings = testTimings(),
              QUrl baseUrl = {})
    {
        client = std::make_unique<RealtimeTranscriber>(QStringLiteral("sk-secret-key"), std::move(language),
                                                       baseUrl.isEmpty() ? service.baseUrl() : baseUrl, timings);
        client->onLog = [this](const QString &line) { lines << line; };
        client->onPartial = [this](const QString &delta) { partials << delta; };
        client->onError = [this](const QString &error) { errors << error; };
        client->onFinal = [this](qint64 s, qint64 e, const QString &t) { finals.emplace_back(s, e, t); };
    }

    void open(std::optional<QString> language = std::nullopt, RealtimeTimings timings = testTimings())
    {
        make(std::move(language), timings);
        await(client->connect(), 10s);
        client->attach(&feed);
    }

    void feedChunks(const QByteArray &chunk, int times)
    {
        for (int i = 0; i < times; ++i)
            feed.add(chunk);
    }

    int commits() const { return int(service.messagesOfType(QStringLiteral("input_audio_buffer.commit")).size()); }
};

QString exceptionText(const std::function<void()> &run)
{
    try {
        run();
    } catch (const nolv::Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace

TEST_F(Transcriber, ConnectsWithTheKeyAndConfiguresTheSession)
{
    struct Case
    {
        std::optional<QString> language;
        std::string languageMember; // empty: absent
    };
    const Case cases[] = {{std::nullopt, ""}, {QStringLiteral("   "), ""}, {QStringLiteral(""), ""},
                          {QStringLiteral("de"), R"(,"language":"de")"}, {QStringLiteral(" fr "), R"(,"language":" fr ")"}};
    for (const Case &c : cases) {
        lines.clear();
        const qsizetype framesBefore = service.frames().size();
        service.greeting = c.languageMember.empty() ? FakeRealtimeService::Greeting::Created
                                                    : FakeRealtimeService::Greeting::Updated;
        open(c.language);

        const QNetworkRequest request = service.lastRequest();
        EXPECT_EQ(request.url().path(), QStringLiteral("/v1/realtime"));
        EXPECT_EQ(request.url().query(), QStringLiteral("intent=transcription"));
        EXPECT_EQ(request.rawHeader("Authorization"), QByteArray("Bearer sk-secret-key"));

        const QString expected = QString::fromStdString(
            R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-4o-mini-transcribe")"
            + c.languageMember
            + R"(},"turn_detection":{"type":"server_vad","threshold":0.22,"prefix_padding_ms":900,"silence_duration_ms":600},"noise_reduction":{"type":"near_field"}}}}})");
        ASSERT_TRUE(waitUntil([&] { return service.frames().size() == framesBefore + 1; }, 5s));
        EXPECT_EQ(service.frames().last(), expected);

        const QString url = service.baseUrl().toString() + QStringLiteral("/v1/realtime?intent=transcription");
        EXPECT_EQ(lines.mid(0, 3), (QStringList{QStringLiteral("[info] WS url: ") + url,
                                                QStringLiteral("[info] WS headers: {Authorization: Bearer ***}"),
                                                QStringLiteral("[info] Realtime connected.")}));
        EXPECT_TRUE(lines.filter(QStringLiteral("[sess] ")).size() >= 1);
        EXPECT_TRUE(lines.filter(QStringLiteral("sk-secret-key")).isEmpty());
        await(client->dispose(), 5s);
    }
}

TEST_F(Transcriber, ConnectingIsBounded)
{
    // The service never answers with a session event.
    service.greeting = FakeRealtimeService::Greeting::Silent;
    RealtimeTimings timings = testTimings();
    timings.connectTimeout = 150ms;
    make(std::nullopt, timings);
    EXPECT_EQ(exceptionText([&] { await(client->connect(), 5s); }),
              QStringLiteral("Could not open the realtime session: no answer from the service within 0.15 s"));

    // The upgrade is refused.
    service.greeting = FakeRealtimeService::Greeting::RejectKey;
    errors.clear();
    make();
    const QString refused = exceptionText([&] { await(client->connect(), 5s); });
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Could not open the realtime session: "))) << refused.toStdString();
    EXPECT_NE(refused, QStringLiteral("<no exception>"));
    EXPECT_FALSE(errors.isEmpty());
    EXPECT_TRUE(lines.contains(QStringLiteral("[error] ") + errors.first()));

    // Not encrypted and not this machine: the key is not sent at all.
    make(std::nullopt, testTimings(), QUrl(QStringLiteral("ws://speech.example.invalid")));
    EXPECT_EQ(exceptionText([&] { await(client->connect(), 5s); }),
              QStringLiteral("Could not open the realtime session: the key is only sent over wss, not to ws://speech.example.invalid"));

    // Nothing listens.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    make(std::nullopt, testTimings(), QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    EXPECT_TRUE(exceptionText([&] { await(client->connect(), 5s); })
                    .startsWith(QStringLiteral("Could not open the realtime session: ")));
}

TEST_F(Transcriber, EachSegmentIsOneAppendAndOneCommitUnlessTooSmall)
{
    // A loud head of `bytes` cut off by a second of quiet; the rest is quiet and goes out at
    // finishing as a second segment.
    service.autoTranscribe = true;
    for (const qsizetype bytes : {7679, 7680}) {
        lines.clear();
        const qsizetype appendsBefore = service.appendedAudio().size();
        open();
        feed.add(loud(bytes));
        feed.add(quiet(48000));
        await(client->finishAndClose(), 5s);
        const QList<QByteArray> audio = service.appendedAudio().mid(appendsBefore);
        if (bytes == 7679) {
            EXPECT_TRUE(lines.contains(QStringLiteral("[uploader] skip small seg 7679B (<7680)")));
            ASSERT_EQ(audio.size(), 1);
            EXPECT_EQ(audio[0], quiet(48000));
        } else {
            EXPECT_TRUE(lines.contains(QStringLiteral("[uploader] APPEND 7680B then COMMIT")));
            ASSERT_EQ(audio.size(), 2);
            EXPECT_EQ(audio[0], loud(7680));
        }
    }
    // Every append is followed at once by its commit.
    const QStringList frames = service.frames();
    int appends = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (!frames[i].startsWith(QStringLiteral(R"({"type":"input_audio_buffer.append","audio":")")))
            continue;
        ++appends;
        EXPECT_EQ(frames.value(i + 1), QStringLiteral(R"({"type":"input_audio_buffer.commit"})"));
    }
    EXPECT_EQ(appends, 3);
}

TEST_F(Transcriber, FinalsFollowSegmentOrderWhateverOrderTheServiceAnswersIn)
{
    // The service announces each item at once but answers all three at the end, last first,
    // with one of them not naming its item.
    QStringList items;
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") != "input_audio_buffer.commit")
            return;
        const QString id = QStringLiteral("item_%1").arg(items.size());
        items << id;
        service.send(Json{{"type", "input_audio_buffer.committed"}, {"item_id", id.toStdString()}});
        service.send(FakeRealtimeService::itemAdded(id));
        if (items.size() == 3) {
            service.send(FakeRealtimeService::delta(items[2], QStringLiteral("thi")));
            service.send(FakeRealtimeService::completed(items[2], QStringLiteral("third")));
            service.send(FakeRealtimeService::completed(std::nullopt, QStringLiteral("first")));
            service.send(Json{{"type", "error"}, {"error", {{"type", "server_error"}, {"message", "hiccup"}}}});
            service.send(FakeRealtimeService::completed(items[1], QStringLiteral("second")));
        }
    };
    open();
    feedChunks(loud(), 54);
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 3; }, 5s));
    const std::vector<Final> expected{{0, 1800, "first\n"}, {1800, 3600, "second\n"}, {3600, 5400, "third\n"}};
    EXPECT_EQ(finals, expected);
    EXPECT_EQ(partials, QStringList{QStringLiteral("thi")});
    EXPECT_EQ(errors, QStringList{QStringLiteral("{type: error, error: {type: server_error, message: hiccup}}")});
    EXPECT_TRUE(lines.contains(QStringLiteral("[warn] completed without bind → assigning to slot=0")));
    await(client->dispose(), 5s);
}

TEST_F(Transcriber, AnOvertakenSegmentWithoutTextStopsHoldingBackAfterTheBound)
{
    RealtimeTimings timings = testTimings();
    timings.staleSegmentRelease = 50ms;
    int commitCount = 0;
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") != "input_audio_buffer.commit")
            return;
        const QString id = QStringLiteral("item_%1").arg(commitCount++);
        service.send(FakeRealtimeService::itemAdded(id));
        if (commitCount == 2) // the first completion is lost
            service.send(FakeRealtimeService::completed(id, QStringLiteral("second")));
    };
    open(std::nullopt, timings);
    feedChunks(loud(), 36);
    ASSERT_TRUE(waitUntil([&] { return !finals.empty(); }, 5s));
    EXPECT_EQ(finals, (std::vector<Final>{{1800, 3600, "second\n"}}));
    EXPECT_TRUE(lines.filter(QStringLiteral("[warn] no transcript for slot=0 after ")).size() == 1);
    await(client->dispose(), 5s);
}

TEST_F(Transcriber, FinishSendsTheLastWordsAndWaitsForTheirTranscript)
{
    // The transcript of each commit arrives 100 ms later.
    int commitCount = 0;
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") != "input_audio_buffer.commit")
            return;
        const QString id = QStringLiteral("item_%1").arg(commitCount++);
        service.send(FakeRealtimeService::itemAdded(id));
        QTimer::singleShot(100, &service, [&, id] { service.send(FakeRealtimeService::completed(id, QStringLiteral("last words"))); });
    };
    open();
    feedChunks(loud(), 5); // 500 ms, too short for any cut
    await(client->finishAndClose(), 5s);
    EXPECT_EQ(finals, (std::vector<Final>{{0, 500, "last words\n"}}));
    EXPECT_EQ(service.appendedAudio().value(0).size(), 24000);
    EXPECT_TRUE(waitUntil([&] { return !service.clientConnected(); }, 2s));
    EXPECT_TRUE(lines.contains(QStringLiteral("[uploader] done")));
}

TEST_F(Transcriber, FinishWaitsBoundedAndLateTranscriptsYieldNoFinal)
{
    RealtimeTimings timings = testTimings();
    timings.finishCompletionWait = 200ms;
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") == "input_audio_buffer.commit")
            service.send(FakeRealtimeService::itemAdded(QStringLiteral("only")));
    };
    open(std::nullopt, timings);
    feedChunks(loud(), 5);
    QElapsedTimer clock;
    clock.start();
    await(client->finishAndClose(), 5s);
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_TRUE(finals.empty());
    EXPECT_TRUE(lines.contains(QStringLiteral("[finish] no transcript for slot=0")));
    service.send(FakeRealtimeService::completed(QStringLiteral("only"), QStringLiteral("too late")));
    QTimer::singleShot(50, [] {});
    waitUntil([] { return false; }, 50ms);
    EXPECT_TRUE(finals.empty());
}

TEST_F(Transcriber, TinyRestIsNotSentAtFinish)
{
    open();
    feed.add(loud(4800)); // 100 ms
    await(client->finishAndClose(), 5s);
    EXPECT_TRUE(service.appendedAudio().isEmpty());
    EXPECT_TRUE(lines.contains(QStringLiteral("[seg][skip] head too small (100ms)")));
}

TEST_F(Transcriber, ServiceClosingMidSessionDoesNotStallFinishing)
{
    service.autoTranscribe = true;
    open();
    feedChunks(loud(), 18);
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }, 5s));
    service.closeClient();
    ASSERT_TRUE(waitUntil([&] { return !service.clientConnected(); }, 2s));
    feedChunks(loud(), 18); // goes nowhere
    QElapsedTimer clock;
    clock.start();
    await(client->finishAndClose(), 5s);
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(finals.size(), 1u);
}

TEST_F(Transcriber, DisposeDoesNotWaitForTranscripts)
{
    RealtimeTimings timings = testTimings();
    timings.finishCompletionWait = 10s;
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") == "input_audio_buffer.commit")
            service.send(FakeRealtimeService::itemAdded(QStringLiteral("x")));
    };
    open(std::nullopt, timings);
    feedChunks(loud(), 18);
    ASSERT_TRUE(waitUntil([&] { return commits() == 1; }, 5s));
    QElapsedTimer clock;
    clock.start();
    await(client->dispose(), 5s);
    EXPECT_LT(clock.elapsed(), 1000);
    service.send(FakeRealtimeService::completed(QStringLiteral("x"), QStringLiteral("after dispose")));
    waitUntil([] { return false; }, 50ms);
    EXPECT_TRUE(finals.empty());
}
