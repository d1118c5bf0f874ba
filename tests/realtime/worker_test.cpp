// The transcription worker on its own thread, driven through its ports like the UI drives it.
#include "qt_printers.h"
#include "fake_realtime_service.h"
#include "pcm.h"
#include "support/await.h"
#include "support/log_capture.h"

#include "realtime/transcribe_worker.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <future>
#include <vector>

using namespace nolv::realtime;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

class Worker : public ::testing::Test
{
protected:
    FakeRealtimeService service;
    TranscribeWorkerHandle handle;
    std::vector<TWOut> received;
    int portsOpened = 0;
    int endedCount = 0;

    void SetUp() override
    {
        QObject::connect(&handle, &TranscribeWorkerHandle::message, [this](const TWOut &m) { received.push_back(m); });
        QObject::connect(&handle, &TranscribeWorkerHandle::portOpened, [this] { ++portsOpened; });
        QObject::connect(&handle, &TranscribeWorkerHandle::ended, [this] { ++endedCount; });
    }

    void spawn(RealtimeTimings timings = {})
    {
        timings.closeGrace = 1ms;
        handle.spawn(WorkerConfig{service.baseUrl(), timings});
    }

    static TWInit init() { return TWInit{QStringLiteral("sk-worker"), QStringLiteral("gpt-4o-mini-transcribe"), 24000, std::nullopt}; }

    void sendLoud(int chunks)
    {
        for (int i = 0; i < chunks; ++i)
            handle.send(TWPcm{loud()});
    }

    template<typename T>
    int count() const
    {
        int n = 0;
        for (const TWOut &m : received)
            n += std::holds_alternative<T>(m) ? 1 : 0;
        return n;
    }

    template<typename T>
    int indexOfFirst() const
    {
        for (size_t i = 0; i < received.size(); ++i) {
            if (std::holds_alternative<T>(received[i]))
                return int(i);
        }
        return -1;
    }

    std::vector<TWFinal> finals() const
    {
        std::vector<TWFinal> out;
        for (const TWOut &m : received) {
            if (auto *f = std::get_if<TWFinal>(&m))
                out.push_back(*f);
        }
        return out;
    }

    QStringList logs() const
    {
        QStringList out;
        for (const TWOut &m : received) {
            if (auto *l = std::get_if<TWLog>(&m))
                out << l->line;
        }
        return out;
    }
};

} // namespace

TEST_F(Worker, SessionFromInitToStop)
{
    service.autoTranscribe = true;
    spawn();
    ASSERT_TRUE(waitUntil([&] { return portsOpened == 1; }, 5s));
    handle.send(init());
    sendLoud(36); // sent before TWReady: waits in the port, then is segmented
    ASSERT_TRUE(waitUntil([&] { return finals().size() == 2; }, 10s));
    ASSERT_GE(indexOfFirst<TWReady>(), 0);
    EXPECT_LT(indexOfFirst<TWReady>(), indexOfFirst<TWFinal>());
    EXPECT_EQ(finals()[0].startMs, 0);
    EXPECT_EQ(finals()[0].endMs, 1800);
    EXPECT_EQ(finals()[0].text, QStringLiteral("words 0\n"));
    EXPECT_EQ(finals()[1].startMs, 1800);
    EXPECT_GE(count<TWPartial>(), 2);
    EXPECT_TRUE(logs().contains(QStringLiteral("[info] WS headers: {Authorization: Bearer ***}")));
    EXPECT_TRUE(logs().filter(QStringLiteral("sk-worker")).isEmpty());

    handle.send(TWStop{});
    ASSERT_TRUE(waitUntil([&] { return count<TWClosed>() == 1; }, 5s));
    EXPECT_TRUE(waitUntil([&] { return !service.clientConnected(); }, 2s));
    EXPECT_TRUE(handle.isRunning()); // the worker stays for a later session
    handle.send(TWDispose{});
    ASSERT_TRUE(waitUntil([&] { return endedCount == 1; }, 5s));
}

TEST_F(Worker, StopWithoutInitStillCloses)
{
    spawn();
    handle.send(TWPcm{loud()}); // no session: dropped
    handle.send(TWStop{});
    ASSERT_TRUE(waitUntil([&] { return count<TWClosed>() == 1; }, 5s));
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(Worker, SecondInitStartsSlotsAndTimesAgain)
{
    service.autoTranscribe = true;
    spawn();
    for (int session = 0; session < 2; ++session) {
        handle.send(init());
        sendLoud(18);
        ASSERT_TRUE(waitUntil([&] { return int(finals().size()) == session + 1; }, 10s));
        if (session == 0)
            handle.send(TWStop{});
    }
    EXPECT_EQ(finals()[1].startMs, 0);
    EXPECT_EQ(finals()[1].endMs, 1800);
    EXPECT_EQ(logs().filter(QStringLiteral("[seg] enqueued slot=0 86400B @0ms (+1800ms)")).size(), 2);
    EXPECT_EQ(service.connectionCount(), 2);
    EXPECT_EQ(count<TWReady>(), 2);
}

TEST_F(Worker, DisposeClosesExactlyOnceAndEnds)
{
    service.autoTranscribe = true;
    spawn();
    handle.send(init());
    ASSERT_TRUE(waitUntil([&] { return count<TWReady>() == 1; }, 5s));
    handle.send(TWDispose{});
    handle.send(TWStop{});   // after the end: nobody listens
    handle.send(init());
    ASSERT_TRUE(waitUntil([&] { return endedCount == 1; }, 5s));
    const size_t afterEnd = received.size();
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(count<TWClosed>(), 1);
    EXPECT_TRUE(std::holds_alternative<TWClosed>(received.back()));
    EXPECT_EQ(received.size(), afterEnd);
    EXPECT_FALSE(handle.isRunning());
    EXPECT_TRUE(waitUntil([&] { return !service.clientConnected(); }, 2s));
}

TEST_F(Worker, ASessionThatCannotOpenIsReportedOnce)
{
    struct Case
    {
        FakeRealtimeService::Greeting greeting;
        QString error;
    };
    const Case cases[] = {
        {FakeRealtimeService::Greeting::Silent,
         QStringLiteral("Exception: Could not open the realtime session: no answer from the service within 0.15 s")},
        {FakeRealtimeService::Greeting::RejectKey,
         QStringLiteral("Exception: Could not open the realtime session: the service refused the key (HTTP 401 Unauthorized)")},
    };
    RealtimeTimings timings;
    timings.connectTimeout = 150ms;
    spawn(timings);
    for (const Case &c : cases) {
        received.clear();
        service.greeting = c.greeting;
        handle.send(init());
        sendLoud(18); // dropped: no session
        handle.send(TWStop{});
        ASSERT_TRUE(waitUntil([&] { return count<TWClosed>() == 1; }, 5s));
        EXPECT_EQ(count<TWReady>(), 0);
        ASSERT_EQ(count<TWError>(), 1);
        EXPECT_EQ(std::get<TWError>(received[size_t(indexOfFirst<TWError>())]).message, c.error);
        EXPECT_EQ(logs().filter(QStringLiteral("[error]")), QStringList{QStringLiteral("[error] ") + c.error});
        EXPECT_TRUE(service.appendedAudio().isEmpty());
    }
}

TEST_F(Worker, ADroppedSessionIsToldOnceAndItsRowsStillCome)
{
    service.autoTranscribe = true;
    service.completionLag = 1;
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") == "input_audio_buffer.commit" && service.commitCount() == 2) {
            service.completionLag = 0;
            service.closeClient(); // the second segment's transcript goes with the session
        }
    };
    RealtimeTimings timings;
    timings.reconnectFirstDelay = 10ms;
    spawn(timings);
    handle.send(init());
    sendLoud(36);
    ASSERT_TRUE(waitUntil([&] { return finals().size() == 2; }, 10s));
    EXPECT_EQ(finals()[0].startMs, 0);
    EXPECT_EQ(finals()[1].startMs, 1800);
    EXPECT_EQ(finals()[1].endMs, 3600);
    EXPECT_EQ(count<TWError>(), 0); // recovered from: told as a warning
    EXPECT_EQ(logs().filter(QStringLiteral("[warn] ")).size(), 1);
    ASSERT_EQ(count<TWReconnecting>(), 1);
    const auto &reconnecting = std::get<TWReconnecting>(received[size_t(indexOfFirst<TWReconnecting>())]);
    EXPECT_EQ(reconnecting.attempt, 1);
    EXPECT_EQ(reconnecting.retryInMs, 10);
    EXPECT_TRUE(reconnecting.warning.startsWith(QStringLiteral("Lost the live transcription session: "))) << reconnecting.warning.toStdString();
    ASSERT_EQ(count<TWReconnected>(), 1);
    EXPECT_LT(indexOfFirst<TWReconnecting>(), indexOfFirst<TWReconnected>());
    EXPECT_EQ(std::get<TWReconnected>(received[size_t(indexOfFirst<TWReconnected>())]).resentSegments, 1);
    EXPECT_EQ(service.connectionCount(), 2);
}

namespace {

// Threads of this process named like the worker's ("transcribe-worker", cut to the kernel's
// 15 characters), as the kernel lists them: a thread that has really ended is gone from here.
int workerThreadsAlive()
{
    int alive = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "transcribe-work")
            ++alive;
    }
    return alive;
}

} // namespace

// A kill cancels the message in hand: its waits end and its coroutines run to their end on the
// worker thread (under LeakSanitizer a frame left suspended shows as a leak), without a word.
TEST_F(Worker, KillEndsTheWorkerAtOnce)
{
    enum class Phase { Connecting, Finishing };
    for (const Phase phase : {Phase::Connecting, Phase::Finishing}) {
        SCOPED_TRACE(phase == Phase::Connecting ? "while connecting" : "while finishing");
        received.clear();
        const int connections = service.connectionCount();
        service.greeting = phase == Phase::Connecting ? FakeRealtimeService::Greeting::Silent
                                                      : FakeRealtimeService::Greeting::Created;
        LogCapture log;
        // Waits far longer than the test, however slow the machine: the kill always comes first.
        RealtimeTimings timings;
        timings.connectTimeout = 10min;
        timings.finishCompletionWait = 10min;
        spawn(timings);
        handle.send(init());
        ASSERT_TRUE(waitUntil([&] { return service.connectionCount() == connections + 1; }, 5s));
        if (phase == Phase::Finishing) {
            // No transcripts come: after Stop the worker waits for them.
            ASSERT_TRUE(waitUntil([&] { return count<TWReady>() == 1; }, 5s));
            sendLoud(18);
            handle.send(TWStop{});
            ASSERT_TRUE(waitUntil([&] { return logs().contains(QStringLiteral("[uploader] done")); }, 5s));
            ASSERT_EQ(count<TWClosed>(), 0);
        }
        ASSERT_TRUE(waitUntil([] { return workerThreadsAlive() == 1; }, 2s));

        handle.kill();
        EXPECT_FALSE(handle.isRunning());
        EXPECT_TRUE(waitUntil([] { return workerThreadsAlive() == 0; }, 2s)) << "the worker thread is still running";
        // Neither left behind by kill() nor cut short before its coroutines ended.
        EXPECT_EQ(log.lines("nolv.realtime.worker"), QStringList());
        EXPECT_TRUE(waitUntil([&] { return !service.clientConnected(); }, 2s)); // its socket went with it

        handle.send(TWStop{});
        waitUntil([] { return false; }, 50ms);
        EXPECT_EQ(count<TWClosed>(), 0);
        EXPECT_EQ(count<TWError>(), 0);
    }
}

// The UI never waits for a worker thread to end (the window would freeze meanwhile): a worker
// that is slow to end goes on ending on its own after kill(), and its thread is released once
// it has ended. Here the worker ends only when the UI's event loop, free again right after
// kill(), tells it to.
TEST(WorkerHandle, KillDoesNotWaitForAWorkerThatIsSlowToEnd)
{
    std::promise<void> endNow;
    std::shared_future<void> ended = endNow.get_future().share();
    std::atomic<QThread *> running{nullptr};
    TranscribeWorkerHandle handle(nullptr, [ended, &running](PortPtr<UiMessage>, WorkerConfig) {
        running = QThread::currentThread();
        ended.wait();
    });
    handle.spawn({});
    ASSERT_TRUE(waitUntil([&] { return running.load() != nullptr; }));
    const QPointer<QThread> thread(running.load());

    LogCapture log;
    QTimer::singleShot(0, [&] { endNow.set_value(); });
    handle.kill();
    EXPECT_FALSE(handle.isRunning());
    EXPECT_TRUE(waitUntil([&] { return thread.isNull(); }, 10s)) << "the ended thread was not released";
    EXPECT_EQ(log.lines("nolv.realtime.worker"), QStringList());
}
