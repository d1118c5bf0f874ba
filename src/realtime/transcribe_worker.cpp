#include "realtime/transcribe_worker.h"

#include "core/exception.h"
#include "core/thread_reaper.h"
#include "realtime/pcm_feed.h"
#include "realtime/realtime_transcriber.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace nolv::realtime {

Q_LOGGING_CATEGORY(lcWorker, "nolv.realtime.worker")

namespace {

// Lives on the worker thread for the whole life of the worker.
class TranscribeWorker : public QObject
{
public:
    TranscribeWorker(PortPtr<UiMessage> uiPort, WorkerConfig config, QEventLoop *loop)
        : m_uiPort(std::move(uiPort))
        , m_config(std::move(config))
        , m_loop(loop)
    {
    }

    ~TranscribeWorker() override
    {
        if (m_port)
            m_port->close();
    }

    void start()
    {
        m_port = std::make_shared<MessagePort<TWIn>>(this, [this] { pump(); });
        m_uiPort->send(WorkerPortOpened(m_port));
    }

    // After the thread's event loop was stopped from outside (kill): the message in hand is
    // cancelled and its coroutines are run to their end here, so that none stays suspended on
    // an object about to be destroyed with the worker (its frames would never be freed).
    void cancel()
    {
        m_ended = true;
        m_port->close();
        if (!m_busy)
            return;
        // The clients still connecting, in use or being disposed are all children of the worker.
        for (RealtimeTranscriber *client : findChildren<RealtimeTranscriber *>(Qt::FindDirectChildrenOnly))
            client->abort();
        // QEventLoop::exec() returns at once once QThread::quit() was called: the dispatcher is
        // driven by hand. The timer bounds the wait should a wait not end as it should.
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(kCancelWait);
        while (m_busy && deadline.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (m_busy)
            qCWarning(lcWorker) << "the cancelled message did not end within" << kCancelWait.count() << "ms";
    }

private:
    void out(TWOut message) { m_uiPort->send(std::move(message)); }

    // Takes the next message only when the current one, with everything it waits for, is done.
    void pump()
    {
        if (m_busy || m_ended)
            return;
        loop();
    }

    QCoro::Task<> loop()
    {
        m_busy = true;
        QPointer<TranscribeWorker> self(this);
        bool goOn = true;
        try {
            TWIn message;
            while (goOn && m_port->take(message)) {
                goOn = co_await handle(std::move(message));
                if (!self)
                    co_return;
            }
        } catch (...) {
            // An error that escapes a message ends the worker without a word to the UI.
            qCWarning(lcWorker) << "worker ends on an unexpected error:" << describeException(std::current_exception());
            if (!self)
                co_return;
            goOn = false;
        }
        m_busy = false;
        if (!goOn)
            end();
    }

    void end()
    {
        m_ended = true;
        m_port->close();
        m_loop->quit();
    }

    QCoro::Task<bool> handle(TWIn message)
    {
        if (auto *init = std::get_if<TWInit>(&message)) {
            co_await openSession(std::move(*init));
        } else if (auto *pcm = std::get_if<TWPcm>(&message)) {
            if (m_feed)
                m_feed->add(pcm->bytes);
        } else if (std::holds_alternative<TWStop>(message)) {
            if (m_client) {
                try {
                    co_await m_client->finishAndClose();
                } catch (...) {
                }
            }
            out(TWClosed{});
        } else if (std::holds_alternative<TWDispose>(message)) {
            co_await reset();
            out(TWClosed{});
            co_return false;
        }
        co_return true;
    }

    QCoro::Task<> openSession(TWInit init)
    {
        co_await reset();

        auto *client = new RealtimeTranscriber(init.apiKey, init.language, m_config.realtimeBaseUrl, m_config.timings, this);
        client->onPartial = [this](const QString &delta) { out(TWPartial{delta}); };
        client->onFinal = [this](qint64 startMs, qint64 endMs, const QString &text) { out(TWFinal{startMs, endMs, text}); };
        client->onError = [this](const QString &text) { out(TWError{text}); };
        client->onLog = [this](const QString &line) { out(TWLog{line}); };
        client->onReconnecting = [this](qint64 attempt, qint64 retryInMs, const QString &warning) {
            out(TWReconnecting{attempt, retryInMs, warning});
        };
        client->onReconnected = [this](qint64 resent) { out(TWReconnected{resent}); };

        try {
            co_await client->connect();
        } catch (...) {
            // The client reports a failed connect only through its exception: one error here.
            const QString text = describeException(std::current_exception());
            out(TWError{text});
            out(TWLog{QStringLiteral("[error] ") + text});
            client->deleteLater();
            co_return;
        }

        m_feed = new PcmFeed(this);
        client->attach(m_feed);
        m_client = client;
        out(TWReady{});
    }

    QCoro::Task<> reset()
    {
        if (RealtimeTranscriber *client = m_client) {
            m_client = nullptr;
            try {
                co_await client->dispose();
            } catch (...) {
            }
            client->deleteLater();
        }
        if (PcmFeed *feed = m_feed) {
            m_feed = nullptr;
            feed->close();
            feed->deleteLater();
        }
    }

    PortPtr<UiMessage> m_uiPort;
    WorkerConfig m_config;
    QEventLoop *m_loop;
    PortPtr<TWIn> m_port;
    RealtimeTranscriber *m_client = nullptr;
    PcmFeed *m_feed = nullptr;
    // The message loop runs (it may be suspended, waiting).
    bool m_busy = false;
    bool m_ended = false;

    // Aborted clients end their waits within a turn or two of the event loop.
    static constexpr std::chrono::milliseconds kCancelWait{2000};
};

} // namespace

void transcribeWorker(PortPtr<UiMessage> uiPort, WorkerConfig config)
{
    QEventLoop loop;
    TranscribeWorker worker(std::move(uiPort), std::move(config), &loop);
    worker.start();
    loop.exec();
    worker.cancel();
}

TranscribeWorkerHandle::TranscribeWorkerHandle(QObject *parent, Routine routine)
    : QObject(parent)
    , m_routine(std::move(routine))
{
    qRegisterMetaType<TWOut>();
}

TranscribeWorkerHandle::~TranscribeWorkerHandle()
{
    kill();
}

bool TranscribeWorkerHandle::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void TranscribeWorkerHandle::spawn(WorkerConfig config)
{
    kill();
    m_uiPort = std::make_shared<MessagePort<UiMessage>>(this, [this] { drainUiPort(); });
    PortPtr<UiMessage> uiPort = m_uiPort;
    m_thread = QThread::create([routine = m_routine, uiPort, config]() mutable { routine(std::move(uiPort), std::move(config)); });
    m_thread->setObjectName(QStringLiteral("transcribe-worker"));
    QThread *thread = m_thread;
    connect(thread, &QThread::finished, this, [this, thread] {
        if (m_thread != thread)
            return;
        // Whatever the worker said before it ended is delivered first.
        drainUiPort();
        Q_EMIT ended();
    });
    m_thread->start();
}

void TranscribeWorkerHandle::send(TWIn message)
{
    if (m_workerPort)
        m_workerPort->send(std::move(message));
    else if (m_thread)
        m_early.push_back(std::move(message));
}

void TranscribeWorkerHandle::drainUiPort()
{
    QPointer<TranscribeWorkerHandle> self(this);
    const PortPtr<UiMessage> port = m_uiPort;
    if (!port)
        return;
    UiMessage message;
    while (port->take(message)) {
        if (auto *opened = std::get_if<WorkerPortOpened>(&message)) {
            m_workerPort = *opened;
            while (!m_early.empty()) {
                m_workerPort->send(std::move(m_early.front()));
                m_early.pop_front();
            }
            Q_EMIT portOpened();
        } else {
            Q_EMIT this->message(std::get<TWOut>(message));
        }
        if (!self || m_uiPort != port)
            return;
    }
}

void TranscribeWorkerHandle::kill()
{
    if (m_uiPort) {
        m_uiPort->close();
        m_uiPort.reset();
    }
    m_workerPort.reset();
    m_early.clear();
    if (!m_thread)
        return;
    QThread *thread = m_thread;
    m_thread = nullptr;
    thread->disconnect(this);
    // The worker cancels what it was doing and ends on its own thread; the UI goes on at once.
    thread->quit();
    reapWhenFinished(thread);
}

} // namespace nolv::realtime
