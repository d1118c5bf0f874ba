#pragma once

#include "realtime/message_port.h"
#include "realtime/realtime_timings.h"
#include "realtime/worker_messages.h"

#include <QObject>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <variant>

class QThread;

namespace nolv::realtime {

// What the worker needs besides its messages: where the service is, and its bounded waits.
struct WorkerConfig
{
    QUrl realtimeBaseUrl;
    RealtimeTimings timings;
};

// What the UI receives: first the worker's own port (the handshake), then TWOut messages.
using WorkerPortOpened = PortPtr<TWIn>;
using UiMessage = std::variant<WorkerPortOpened, TWOut>;

// The worker's entry routine. Runs on its own thread: opens its port, sends it to the UI and
// handles the UI's messages one at a time, each with everything it waits for, until TWDispose.
void transcribeWorker(PortPtr<UiMessage> uiPort, WorkerConfig config);

// The UI side of one transcription worker: spawns its thread, sends it TWIn messages and
// delivers its TWOut messages as a signal on the UI thread.
class TranscribeWorkerHandle : public QObject
{
    Q_OBJECT
public:
    // What a spawned thread runs: transcribeWorker (tests give a routine of their own).
    using Routine = std::function<void(PortPtr<UiMessage>, WorkerConfig)>;

    explicit TranscribeWorkerHandle(QObject *parent = nullptr, Routine routine = transcribeWorker);
    ~TranscribeWorkerHandle() override;

    // Starts a new worker thread. A running worker is killed first.
    void spawn(WorkerConfig config);
    // Messages sent before the worker's port has arrived wait here, in order.
    void send(TWIn message);
    // Ends the worker at once: nothing it still had to say is delivered, work in flight is
    // abandoned. Does not wait for the thread: it finishes ending by itself and is released
    // then (or, still running at exit, waited for when the application object goes away).
    // Safe to call at any time, also more than once.
    void kill();

    bool isRunning() const;
    bool hasPort() const { return m_workerPort != nullptr; }

Q_SIGNALS:
    // The worker's port arrived: TWIn messages now go straight to the worker.
    void portOpened();
    void message(const nolv::realtime::TWOut &message);
    // The worker's thread has ended (after TWDispose, or kill()).
    void ended();

private:
    void drainUiPort();

    Routine m_routine;
    QThread *m_thread = nullptr;
    PortPtr<UiMessage> m_uiPort;
    PortPtr<TWIn> m_workerPort;
    std::deque<TWIn> m_early;
};

} // namespace nolv::realtime
