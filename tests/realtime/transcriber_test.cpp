// The realtime client against a fake service on loopback: connecting, the session update,
// uploads, finals over the wire, bounded connecting and finishing.
#include "qt_printers.h"
#include "fake_realtime_service.h"
#include "pcm.h"
#include "support/await.h"

#include "core/exception.h"
#include "realtime/pcm_feed.h"
#include "realtime/realtime_transcriber.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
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

// Timings shrunk so that every bounded wait in these tests ends in well under a second or two,
// while connectTimeout stays long enough for a loopback handshake. Tests that probe one bound copy
// this set and change just that field.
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

// Fixture that pairs one fake service with one client. Every callback the client reports through
// is collected into a list, so a test can compare exact sequences of logs, partials, errors and
// finals after awaiting the client's futures.
class Transcriber : public ::testing::Test
{
protected:
    FakeRealtimeService service;
    std::unique_ptr<RealtimeTranscriber> client;
    PcmFeed feed;
    // Each final is recorded as (start, end, text). The expected rows in these tests count start
    // and end in milliseconds of fed audio, so the third 1800 ms segment is (3600, 5400).
    std::vector<Final> finals;
    QStringList lines, partials, errors;

    // Builds a client without connecting it. An empty baseUrl means the fake service's own
    // address. A test passes another URL only to exercise an address the client must refuse.
    // Calling it again replaces the previous client.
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

    // The feed is attached only after connect() has resolved, so the audio fed in a test cannot be
    // captured before the session exists.
    void open(std::optional<QString> language = std::nullopt, RealtimeTimings timings = testTimings())
    {
        make(std::move(language), timings);
        await(client->connect(), 10s);
        client->attach(&feed);
    }

    // With the default 100 ms chunk from loud() (4800 bytes at 24 kHz 16-bit, as the 24000-byte
    // check for 500 ms below bears out), times = 18 feeds one 1800 ms segment.
    void feedChunks(const QByteArray &chunk, int times)
    {
        for (int i = 0; i < times; ++i)
            feed.add(chunk);
    }

    // Counts the commit frames the fake service has received over the whole fixture, across every
    // client made in it.
    int commits() const { return int(service.messagesOfType(QStringLiteral("input_audio_buffer.commit")).size()); }
};

// Turns a thrown nolv::Exception into its message so a test can compare it as text. Any other
// exception type propagates and fails the test. The sentinel string makes a missing throw show up
// as a readable mismatch.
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
    // Empty and whitespace-only languages must leave the language member out of the session
    // config. A non-blank language is sent exactly as given, surrounding spaces included, as the "
    // fr " case shows.
    const Case cases[] = {{std::nullopt, ""}, {QStringLiteral("   "), ""}, {QStringLiteral(""), ""},
                          {QStringLiteral("de"), R"(,"language":"de")"}, {QStringLiteral(" fr "), R"(,"language":" fr ")"}};
    for (const Case &c : cases) {
        lines.clear();
        const qsizetype framesBefore = service.frames().size();
        // The fake is told to greet with session.created when no language is set and with
        // session.updated otherwise; connect() has to succeed either way.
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
        // Exactly one new frame must arrive after connecting, and it must be the session.update
        // compared below. framesBefore is taken before open() because frames accumulate across the
        // loop's iterations.
        ASSERT_TRUE(waitUntil([&] { return service.frames().size() == framesBefore + 1; }, 5s));
        EXPECT_EQ(service.frames().last(), expected);

        const QString url = service.baseUrl().toString() + QStringLiteral("/v1/realtime?intent=transcription");
        // The first three log lines are fixed: the URL, the headers with the key masked, then the
        // connected notice. The next checks require that the key itself never appears in any log
        // line.
        EXPECT_EQ(lines.mid(0, 3), (QStringList{QStringLiteral("[info] WS url: ") + url,
                                                QStringLiteral("[info] WS headers: {Authorization: Bearer ***}"),
                                                QStringLiteral("[info] Realtime connected.")}));
        EXPECT_TRUE(lines.filter(QStringLiteral("[sess] ")).size() >= 1);
        EXPECT_TRUE(lines.filter(QStringLiteral("sk-secret-key")).isEmpty());
        // Each iteration disposes its client before the next open() replaces it, so the fake sees
        // one client at a time.
        await(client->dispose(), 5s);
    }
}

TEST_F(Transcriber, ConnectingIsBounded)
{
    // The service never answers with a session event.
    service.greeting = FakeRealtimeService::Greeting::Silent;
    RealtimeTimings timings = testTimings();
    // 150 ms is what the error text reports as "0.15 s". The fake's Silent greeting never produces
    // a session event, so only this bound can end connect().
    timings.connectTimeout = 150ms;
    make(std::nullopt, timings);
    EXPECT_EQ(exceptionText([&] { await(client->connect(), 5s); }),
              QStringLiteral("Could not open the realtime session: no answer from the service within 0.15 s"));

    // The upgrade is refused: the exception is the only report.
    service.greeting = FakeRealtimeService::Greeting::RejectKey;
    errors.clear();
    // A fresh client gets its error callback hooked to the cleared list. That way the check below
    // proves the refusal is reported by the exception alone, with no onError call and no [error]
    // log.
    make();
    const QString refused = exceptionText([&] { await(client->connect(), 5s); });
    EXPECT_EQ(refused, QStringLiteral("Could not open the realtime session: the service refused the key (HTTP 401 Unauthorized)"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(lines.filter(QStringLiteral("[error]")).isEmpty());

    // Not encrypted and not this machine: the key is not sent at all.
    make(std::nullopt, testTimings(), QUrl(QStringLiteral("ws://speech.example.invalid")));
    EXPECT_EQ(exceptionText([&] { await(client->connect(), 5s); }),
              QStringLiteral("Could not open the realtime session: the key is only sent over wss, not to ws://speech.example.invalid"));

    // Nothing listens.
    QTcpServer closed;
    // Binding to port 0 and then closing the server yields a loopback port with nothing listening
    // on it. Only the message prefix is checked, because the socket error text that follows it may
    // vary.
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
    // 7680 bytes is 160 ms at 48 bytes per ms, and the skip log shows it is the smallest segment
    // uploaded. With 7679 the loud head is dropped and only the quiet second goes out; with 7680
    // the head and then the quiet rest both go out.
    for (const qsizetype bytes : {7679, 7680}) {
        lines.clear();
        const qsizetype appendsBefore = service.appendedAudio().size();
        open();
        feed.add(loud(bytes));
        feed.add(quiet(48000));
        // The quiet second ends the loud head as a segment. finishAndClose() then flushes the
        // quiet remainder as a segment of its own.
        await(client->finishAndClose(), 5s);
        // appendsBefore skips the appends of the previous iteration, since the fake's audio list
        // keeps growing across the loop.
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
    // Scans every frame from both iterations. Each append must be immediately followed by a commit
    // with no other frame in between. The total of 3 is 1 append for the 7679 run plus 2 for the
    // 7680 run.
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
    // Each commit gets an item id in commit order. On the third commit the fake sends a partial
    // and the final for item 2, then a final naming no item, then an error, then item 1's final.
    // Item 0 is only ever reached through the unnamed completion.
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
    // 54 chunks of 100 ms are 5.4 s of continuous loud audio. The expected rows show the client
    // cutting it into three 1800 ms segments, and so three commits.
    feedChunks(loud(), 54);
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 3; }, 5s));
    // Although item 2 completes first, finals come out in segment order. The text for slot 0 comes
    // from the completion without an item id, which the client assigns to the oldest waiting slot.
    // Each text gains a trailing newline.
    const std::vector<Final> expected{{0, 1800, "first\n"}, {1800, 3600, "second\n"}, {3600, 5400, "third\n"}};
    EXPECT_EQ(finals, expected);
    EXPECT_EQ(partials, QStringList{QStringLiteral("thi")});
    // The error event is passed on to onError in a compact rendering of its JSON, and it does not
    // stop the finals that follow it.
    EXPECT_EQ(errors, QStringList{QStringLiteral("{type: error, error: {type: server_error, message: hiccup}}")});
    EXPECT_TRUE(lines.contains(QStringLiteral("[warn] completed without bind → assigning to slot=0")));
    await(client->dispose(), 5s);
}

TEST_F(Transcriber, AnOvertakenSegmentWithoutTextStopsHoldingBackAfterTheBound)
{
    RealtimeTimings timings = testTimings();
    // Slot 0 never gets a transcript. Once the 50 ms bound has passed, slot 0 stops blocking slot
    // 1, so "second" is emitted and slot 0 yields no row at all.
    timings.staleSegmentRelease = 50ms;
    int commitCount = 0;
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") != "input_audio_buffer.commit")
            return;
        const QString id = QStringLiteral("item_%1").arg(commitCount++);
        service.send(FakeRealtimeService::itemAdded(id));
        // The fake skips the completion for item_0 and completes only item_1.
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
        // The capture copies id by value because the lambda runs 100 ms after this handler has
        // returned. The delay makes finishAndClose() actually wait for the transcript.
        QTimer::singleShot(100, &service, [&, id] { service.send(FakeRealtimeService::completed(id, QStringLiteral("last words"))); });
    };
    open();
    // The five chunks are shorter than any cut, so the only segment is the one finish sends: a
    // single 24000-byte append spanning 0 to 500 ms.
    feedChunks(loud(), 5); // 500 ms, too short for any cut
    await(client->finishAndClose(), 5s);
    EXPECT_EQ(finals, (std::vector<Final>{{0, 500, "last words\n"}}));
    EXPECT_EQ(service.appendedAudio().value(0).size(), 24000);
    // finishAndClose() resolving does not mean the fake has seen the socket close yet, so this
    // polls for the disconnect.
    EXPECT_TRUE(waitUntil([&] { return !service.clientConnected(); }, 2s));
    EXPECT_TRUE(lines.contains(QStringLiteral("[uploader] done")));
}

TEST_F(Transcriber, FinishWaitsBoundedAndLateTranscriptsYieldNoFinal)
{
    RealtimeTimings timings = testTimings();
    // The fake announces an item but never completes it. finishAndClose() must therefore return
    // after the 200 ms completion wait rather than the 5 s await bound, and the 1500 ms check
    // leaves room for the other finish steps.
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
    EXPECT_TRUE(finals.empty());
}

TEST_F(Transcriber, ATranscriptArrivingAfterTheFinishWaitYieldsNoFinal)
{
    RealtimeTimings timings = testTimings();
    timings.finishCompletionWait = 200ms;
    // A 1 s close grace keeps the socket open long enough for a completion sent at the end of the
    // finish wait to be received.
    timings.closeGrace = 1s; // the socket is still open while the late transcript arrives
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") == "input_audio_buffer.commit")
            service.send(FakeRealtimeService::itemAdded(QStringLiteral("only")));
    };
    open(std::nullopt, timings);
    // The log hook is replaced after open(), so the late completion is triggered by the exact
    // finish-timeout line. This places it after the slot was given up and before the close.
    client->onLog = [this](const QString &line) {
        lines << line;
        // The finish wait is over: the transcript comes now, before the socket closes.
        if (line == QLatin1String("[finish] no transcript for slot=0"))
            service.send(FakeRealtimeService::completed(QStringLiteral("only"), QStringLiteral("too late")));
    };
    feedChunks(loud(), 5);
    await(client->finishAndClose(), 5s);
    // This assertion guards the test itself: without the completion reaching the client, the "no
    // final" check would pass for the wrong reason.
    ASSERT_FALSE(lines.filter(QStringLiteral("[tran] conversation.item.input_audio_transcription.completed")).isEmpty())
        << "the late transcript did not reach the client before it closed";
    EXPECT_TRUE(lines.contains(QStringLiteral("[warn] completion for released item_id=only ignored")));
    EXPECT_TRUE(finals.empty());
}

TEST_F(Transcriber, TinyRestIsNotSentAtFinish)
{
    open();
    // 4800 bytes is 100 ms. This is too short to send at finish, so nothing is appended at all,
    // not even an empty segment.
    feed.add(loud(4800)); // 100 ms
    await(client->finishAndClose(), 5s);
    EXPECT_TRUE(service.appendedAudio().isEmpty());
    EXPECT_TRUE(lines.contains(QStringLiteral("[seg][skip] head too small (100ms)")));
}

TEST_F(Transcriber, DisposeStopsAtOnceAndReleasesNothing)
{
    RealtimeTimings timings = testTimings();
    // A 10 s completion wait that dispose() must not honour. The 3000 ms bound below shows
    // dispose() skips it.
    timings.finishCompletionWait = 10s;
    timings.closeGrace = 1s; // the socket is still open while the late transcript arrives
    QStringList items;
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") != "input_audio_buffer.commit")
            return;
        items << QStringLiteral("item_%1").arg(items.size());
        service.send(FakeRealtimeService::itemAdded(items.last()));
        // Slot 1 is complete but held back behind slot 0. At the moment of dispose there is a
        // transcript ready yet no final emitted.
        if (items.size() == 2) // the second one is done, the first not yet: slot 1 waits
            service.send(FakeRealtimeService::completed(items[1], QStringLiteral("second")));
    };
    open(std::nullopt, timings);
    feedChunks(loud(), 36);
    // Waiting for the first [tran] line ensures item_1's completion has been handled before
    // dispose() starts.
    ASSERT_TRUE(waitUntil([&] { return !lines.filter(QStringLiteral("[tran] ")).isEmpty(); }, 5s));
    QElapsedTimer clock;
    clock.start();
    auto disposing = client->dispose();
    // The late completion for item_0 is sent after dispose() has begun. The two [tran] lines show
    // it still reaches the client, yet no final is released.
    service.send(FakeRealtimeService::completed(items[0], QStringLiteral("first, after dispose")));
    await(std::move(disposing), 5s);
    EXPECT_LT(clock.elapsed(), 3000); // not the 10 s completion wait
    ASSERT_EQ(lines.filter(QStringLiteral("[tran] conversation.item.input_audio_transcription.completed")).size(), 2)
        << "the late transcript did not reach the client before it closed";
    EXPECT_TRUE(finals.empty());
}

namespace {

// Loud segments of 1800 ms whose loudness names them: segment n has amplitude 1000 + 100 n.
QByteArray segmentChunk(int n)
{
    // With amplitudes 1000 + 100 n, each segment's loudness encodes its number. The fake can then
    // name the segment it heard, which lets the tests check which audio was sent when.
    return squareWave(kChunk, qint16(1000 + 100 * n));
}

// What the fake hears in a piece of audio made of segmentChunk()s: "seg <n>".
QString hear(const QByteArray &audio, int)
{
    const double rms = pcmRms(audio);
    // Inverts the amplitude scheme. Segment 3's chunks are a square wave of amplitude 1300, so an
    // RMS of 1300 gives qRound(300 / 100) = 3. qRound absorbs small deviations in the measured
    // RMS.
    return QStringLiteral("seg %1").arg(qRound((rms - 1000) / 100));
}

// Expected finals for whole 1800 ms segments. Segment 2, for example, gives (3600, 5400, "seg
// 2\n").
std::vector<Final> rowsForSegments(std::initializer_list<int> segments)
{
    std::vector<Final> rows;
    for (int n : segments)
        rows.emplace_back(1800 * n, 1800 * (n + 1), QStringLiteral("seg %1\n").arg(n));
    return rows;
}

} // namespace

// Reconnection tests: the fake transcribes on its own and answers each segment with "seg n". Each
// final can therefore be checked against the audio that produced it, even when audio is sent
// twice.
class Reconnecting : public Transcriber
{
protected:
    static RealtimeTimings quickTimings()
    {
        RealtimeTimings t = testTimings();
        // The product's 1 s .. 30 s back-off, a hundred times faster.
        t.reconnectFirstDelay = 10ms;
        t.reconnectMaxDelay = 300ms;
        t.connectTimeout = 2s;
        return t;
    }

    void SetUp() override
    {
        service.autoTranscribe = true;
        service.transcript = hear;
    }

    void feedSegment(int n) { feedChunks(segmentChunk(n), 18); }

    QStringList warnings() const { return lines.filter(QRegularExpression(QStringLiteral("^\\[warn\\] Lost "))); }
};

TEST_F(Reconnecting, ADroppedSessionIsReportedOnceAndItsUntranscribedAudioSentAgain)
{
    struct Case
    {
        const char *what;
        std::function<void(FakeRealtimeService &)> drop;
        QString reason;
    };
    // Two ways a session can end: a close frame with code and reason, which must appear in the
    // warning, and an abrupt TCP drop, where only the reason's prefix is stable.
    const Case cases[] = {
        {"close frame", [](FakeRealtimeService &s) { s.closeClient(); }, QStringLiteral("the service closed the session (code 1001: bye)")},
        {"TCP drop", [](FakeRealtimeService &s) { s.dropClient(); }, QStringLiteral("the connection was lost (")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        finals.clear();
        errors.clear();
        lines.clear();
        // Completions trail two items behind, so when the session drops right after the 5th
        // commit, slots 3 and 4 have none yet.
        service.completionLag = 2;
        const int commitsBefore = service.commitCount();
        const int appendsBefore = int(service.appendedAudio().size());
        bool dropped = false;
        // The drop is triggered once, on the fifth commit of this case. Counting from
        // commitsBefore keeps this true in the second iteration, where the fake's commit count
        // already includes the first.
        service.onClientMessage = [&](const Json &message) {
            if (!dropped && message.value("type", "") == "input_audio_buffer.commit"
                && service.commitCount() == commitsBefore + 5) {
                dropped = true;
                c.drop(service);
                service.completionLag = 0; // the new session answers at once
            }
        };
        open(std::nullopt, quickTimings());
        // Slot 5 is captured while the client waits to reconnect: kept, and sent once.
        QStringList told;
        // Segment 5 is fed while the client is waiting to reconnect. It must be held and sent once
        // after the resume, and it is neither lost nor duplicated.
        client->onReconnecting = [&](qint64, qint64, const QString &warning) {
            told << warning;
            feedSegment(5);
        };
        for (int n = 0; n < 5; ++n)
            feedSegment(n);
        const QString resumed = QStringLiteral("[info] realtime session resumed (attempt 1); sending again 2 segments without transcript");
        ASSERT_TRUE(waitUntil([&] { return !lines.filter(QStringLiteral("[info] realtime session resumed")).isEmpty(); }, 5s))
            << lines.join(QLatin1Char('\n')).toStdString();
        feedSegment(6);
        // Seven finals are expected: 0 to 4 despite the drop, 5 from the wait and 6 after the
        // resume. They come in order with their original times.
        ASSERT_TRUE(waitUntil([&] { return finals.size() == 7; }, 10s)) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(finals, rowsForSegments({0, 1, 2, 3, 4, 5, 6}));

        // Recovered from by itself: a warning, told once, and no error.
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].startsWith(QStringLiteral("Lost the live transcription session: ") + c.reason)) << told[0].toStdString();
        EXPECT_EQ(warnings(), QStringList{QStringLiteral("[warn] ") + told[0]});
        EXPECT_EQ(lines.filter(QStringLiteral("[info] realtime session resumed")), QStringList{resumed});
        // What the service heard, in order: slots 0 to 4, then 3 and 4 again with the same
        // audio, then 5 and 6 once.
        const QList<QByteArray> audio = service.appendedAudio().mid(appendsBefore);
        // Nine appends: 0 to 4 on the first session, 3 and 4 again with byte-identical audio, then
        // 5 and 6. Segments 0 to 2 were already transcribed, so they are not resent.
        ASSERT_EQ(audio.size(), 9);
        const int heard[] = {0, 1, 2, 3, 4, 3, 4, 5, 6};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(hear(audio[i], 0), QStringLiteral("seg %1").arg(heard[i])) << "append " << i;
        EXPECT_EQ(audio[5], audio[3]);
        EXPECT_EQ(audio[6], audio[4]);
        await(client->finishAndClose(), 5s);
        // After finishing, nothing is left in the ledger's held audio.
        EXPECT_EQ(client->ledger().heldAudioMs(), 0);
    }
}

TEST_F(Reconnecting, AServiceAwayForTwoMinutesGetsTheAudioOnceItIsBack)
{
    // Scaled a hundredfold: the service is away for 1.2 s (two minutes), back-off 10 ms .. 300 ms.
    std::vector<std::pair<qint64, qint64>> tries;
    open(std::nullopt, quickTimings());
    client->onReconnecting = [&](qint64 attempt, qint64 retryInMs, const QString &) { tries.emplace_back(attempt, retryInMs); };
    feedSegment(0);
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }, 5s));

    service.goAway();
    QElapsedTimer away;
    away.start();
    for (int n = 1; n < 4; ++n) // captured meanwhile: segmented and kept
        feedSegment(n);
    // Away for the scaled two minutes, and long enough for the back-off to reach its cap.
    ASSERT_TRUE(waitUntil([&] { return away.elapsed() >= 1200 && tries.size() >= 7; }, 20s));
    EXPECT_NE(client->link(), RealtimeTranscriber::Link::Ready);
    // The three segments captured while away are held in full: 3 × 1800 ms.
    EXPECT_EQ(client->ledger().heldAudioMs(), 3 * 1800);
    ASSERT_TRUE(service.comeBack());
    feedSegment(4);
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 5; }, 5s)) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(finals, rowsForSegments({0, 1, 2, 3, 4}));
    EXPECT_TRUE(errors.isEmpty());

    // 10, 20, 40, … ms, never more than 300 ms apart.
    for (size_t i = 0; i < tries.size(); ++i) {
        EXPECT_EQ(tries[i].first, qint64(i) + 1);
        // Attempt i + 1 is announced with a delay of 10 << i ms capped at 300, for example 10, 20,
        // 40, 80, 160, 300 for the first six.
        EXPECT_EQ(tries[i].second, std::min<qint64>(10LL << i, 300));
    }
    // One reconnect-attempt line is logged per try except one: there is one log line fewer than
    // tries.
    EXPECT_EQ(lines.filter(QStringLiteral("[info] reconnect attempt")).size(), qsizetype(tries.size()) - 1);
    await(client->finishAndClose(), 5s);
}

TEST_F(Reconnecting, HeldAudioIsBoundedAndTheOldestDroppedWithOneWarning)
{
    RealtimeTimings timings = quickTimings();
    // A cap of 5.4 s of held audio, which is three segments. Feeding six while the service is away
    // forces the three oldest out, and only segments 3 to 5 are transcribed once it is back.
    timings.maxHeldAudio = 3 * 1800ms;
    open(std::nullopt, timings);
    service.goAway();
    for (int n = 0; n < 6; ++n)
        feedSegment(n);
    EXPECT_EQ(client->ledger().heldAudioMs(), 3 * 1800);
    // The over-limit warning is logged once, not for each dropped segment.
    EXPECT_EQ(lines.filter(QStringLiteral("[warn] more than 5.4 s of audio is waiting for the speech service")).size(), 1);
    ASSERT_TRUE(service.comeBack());
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 3; }, 5s)) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(finals, rowsForSegments({3, 4, 5}));
    await(client->finishAndClose(), 5s);
}

TEST_F(Reconnecting, ARefusedNewSessionEndsWithOneClearErrorAndStopStillWorks)
{
    open(std::nullopt, quickTimings());
    feedSegment(0);
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }, 5s));
    // The next connection is refused. The closed session then triggers a reconnect that fails,
    // which puts the client into Refused.
    service.greeting = FakeRealtimeService::Greeting::RejectKey;
    service.closeClient();
    ASSERT_TRUE(waitUntil([&] { return client->link() == RealtimeTranscriber::Link::Refused; }, 5s));
    const int connections = service.connectionCount();
    feedSegment(1); // goes nowhere
    // A plain 100 ms wait, as the predicate is never true. It gives any unwanted retry time to
    // reach the fake.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(service.connectionCount(), connections); // no more tries

    // The refusal is what the user must act on: the one error.
    ASSERT_EQ(errors.size(), 1);
    // The single error names the refusal and what to check. The matching [error] log line is the
    // only one, and finishing still resolves with the one earlier final.
    EXPECT_EQ(errors[0], QStringLiteral("The speech service refused a new live transcription session: the service refused the key "
                                        "(HTTP 401 Unauthorized). Check OPENAI_API_KEY; transcription has stopped for this session."));
    EXPECT_EQ(lines.filter(QStringLiteral("[error] ")), QStringList{QStringLiteral("[error] ") + errors[0]});
    await(client->finishAndClose(), 5s);
    EXPECT_EQ(finals.size(), 1u);
}

TEST_F(Reconnecting, StopWhileTheServiceIsAwayEndsWithinTheFinishWait)
{
    RealtimeTimings timings = quickTimings();
    timings.finishCompletionWait = 300ms;
    // The first retry would come after 1 s, later than the 300 ms finish wait. The session never
    // comes back during finishAndClose(), so both the uploader wait and the completion wait must
    // time out.
    timings.reconnectFirstDelay = 1s; // no try comes in time
    timings.reconnectMaxDelay = 30s;
    open(std::nullopt, timings);
    service.goAway();
    ASSERT_TRUE(waitUntil([&] { return client->link() == RealtimeTranscriber::Link::Waiting; }, 5s));
    feedSegment(0);
    const int connections = service.connectionCount();
    await(client->finishAndClose(), 5s);
    EXPECT_TRUE(lines.contains(QStringLiteral("[finish] uploader timeout; closing anyway")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[finish] no transcript for slot=0")));
    ASSERT_TRUE(service.comeBack());
    // After the service returns, a 1.5 s wait shows no new connection. The back-off timer does not
    // outlive the finished session.
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(service.connectionCount(), connections); // the back-off timer is gone with the session
}

// The service makes one item more or one less than the segments sent; rows stay under their
// own segments' times.
TEST_F(Reconnecting, ItemsAreBoundByTheOrderOfCommits)
{
    struct Case
    {
        const char *what;
        // Given a commit index counted from this case's start and the segment's byte count, the
        // callback returns how many bytes the fake commits itself. In the first case it takes all
        // of segment 2, in the second half of it.
        std::function<qsizetype(int, qsizetype)> serviceCommits;
        std::function<bool(int)> completes;
        // Number of answer lines ([ack] or a wire error) that segment 2 is expected to produce
        // before segment 3 is fed. The other segments produce one each.
        int answersForSegment2;
        std::vector<Final> rows;
    };
    const Case cases[] = {
        {"the service commits segment 2 itself, then finds the client's commit empty",
         [](int commit, qsizetype bytes) { return commit == 2 ? bytes : 0; }, {}, 2, rowsForSegments({0, 1, 2, 3, 4})},
        {"the service splits segment 2 into two items",
         [](int commit, qsizetype bytes) { return commit == 2 ? bytes / 2 : 0; }, {}, 2,
         [] {
             auto rows = rowsForSegments({0, 1, 2, 3, 4});
             // Segment 2 split into two items yields one row under segment 2's times, with both
             // items' texts joined.
             std::get<2>(rows[2]) = QStringLiteral("seg 2 seg 2\n");
             return rows;
         }()},
        {"the item of segment 2 never completes", {}, [](int item) { return item != 2; }, 1, rowsForSegments({0, 1, 3, 4})},
    };
    RealtimeTimings timings = quickTimings();
    // 100 ms is the bound after which a segment whose item never completes (the third case) stops
    // holding back segments 3 and 4.
    timings.staleSegmentRelease = 100ms;
    for (const Case &c : cases) {
        lines.clear();
        SCOPED_TRACE(c.what);
        finals.clear();
        errors.clear();
        const int commitsBefore = service.commitCount();
        // Commits and items are numbered across cases; the callbacks count from this case's start.
        service.serviceCommitsBytes = c.serviceCommits
            ? std::function<qsizetype(int, qsizetype)>([&](int commit, qsizetype bytes) { return c.serviceCommits(commit - commitsBefore, bytes); })
            : nullptr;
        int firstItem = -1;
        // Item ids keep counting across cases. The first item number seen in this case is taken as
        // zero, so c.completes(2) means the third item of this case.
        service.completes = c.completes ? std::function<bool(int)>([&](int item) {
            if (firstItem < 0)
                firstItem = item;
            return c.completes(item - firstItem);
        })
                                        : nullptr;
        open(std::nullopt, timings);
        // A segment at a time, as speech comes: each commit is answered before the next goes.
        int answers = 0;
        for (int n = 0; n < 5; ++n) {
            feedSegment(n);
            answers += n == 2 ? c.answersForSegment2 : 1;
            // Waiting for each segment's answers before feeding the next keeps commits and items
            // in step. The rows then depend only on commit order, not on timing.
            ASSERT_TRUE(waitUntil([&] { return lines.filter(QRegularExpression(QStringLiteral("^\\[(ack|wire← error)\\] "))).size() == answers; }, 5s));
        }
        ASSERT_TRUE(waitUntil([&] { return finals.size() == c.rows.size(); }, 5s)) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(finals, c.rows);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        await(client->finishAndClose(), 5s);
        service.serviceCommitsBytes = nullptr;
        service.completes = nullptr;
    }
}
