#pragma once

#include "capture/pulse/threaded_loop.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace nolv::capture::pulse {

template<typename T>
class OperationState;

struct SinkInfo
{
    std::uint32_t index = 0;
    QString name;
    QString monitorSourceName;
};

// A source of the server: a sink's monitor, or an input such as a microphone.
struct SourceInfo
{
    std::uint32_t index = 0;
    QString name;
    QString description;
    bool monitor = false; // the monitor of a sink
    QString driver;       // the module or driver that made it, e.g. "module-echo-cancel.c"
};

struct ModuleInfo
{
    std::uint32_t index = 0;
    QString name;
    QString arguments;
};

struct ServerInfo
{
    QString serverName; // "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)"
    QString defaultSink;
    QString defaultSource;
    bool isPipeWire() const { return serverName.contains(QLatin1String("PipeWire"), Qt::CaseInsensitive); }
};

// One playback stream of a client, with the application identity that groups streams.
struct SinkInputInfo
{
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
    std::uint32_t client = 0;
    bool corked = false;
    QString applicationName;
    QString processBinary;
    qint64 processId = -1;
};

// A sink input as the server describes it, with the application identity its own properties
// give (the server copies its client's properties into them).
SinkInputInfo sinkInputOf(const pa_sink_input_info &info);

// One connection to the audio server (PulseAudio, or PipeWire's Pulse server), served by
// libpulse's loop on a thread of its own. Used from the thread that owns it (the main
// thread): its requests resume there and its signals are emitted there. Connects lazily and
// again after a loss.
class PulseConnection : public QObject
{
    Q_OBJECT
public:
    explicit PulseConnection(QObject *parent = nullptr);
    ~PulseConnection() override;

    // Connects if needed; throws nolv::Exception when no server answers.
    QCoro::Task<> ensureConnected();
    bool isReady() const;

    // The loop and context, for those that create streams on them (under the loop's lock);
    // null before the first connect.
    const ThreadedLoop *loop() const { return m_loop.get(); }
    pa_context *context() const { return m_context; }

    QCoro::Task<ServerInfo> serverInfo();
    QCoro::Task<QString> defaultSinkName();
    QCoro::Task<QList<SinkInfo>> sinks();
    QCoro::Task<QList<SourceInfo>> sources();
    QCoro::Task<QList<ModuleInfo>> modules();
    // Sink inputs with the application identity filled from the stream or else its client.
    QCoro::Task<QList<SinkInputInfo>> sinkInputs();

    // Called on the audio thread, with the loop locked, as soon as the server reports that a
    // sink input has appeared, changed or gone, before any audio that follows that report is
    // read: a capture can attach to a new stream before the server has played much of it,
    // however busy the main thread is. Register and unregister with the loop locked.
    enum class SinkInputEvent { Added, Changed, Removed };
    using SinkInputWatcher = std::function<void(pa_context *context, std::uint32_t sinkInput, SinkInputEvent event)>;
    int addSinkInputWatcher(SinkInputWatcher watcher);
    void removeSinkInputWatcher(int id);

    // Loads a server module; returns its index, or throws with the server's reason.
    QCoro::Task<std::uint32_t> loadModule(QString name, QString arguments);
    QCoro::Task<> setDefaultSink(QString name);
    // Sent without waiting for the answer, for clean-ups that must happen even when the
    // caller is going away: the connection hands them to the server before it closes.
    void unloadModuleUnawaited(std::uint32_t index);
    void setDefaultSinkUnawaited(const QString &name);

Q_SIGNALS:
    // A sink input appeared, changed or went away (`index`).
    void sinkInputsChanged(std::uint32_t index, bool removed);
    // The default sink or source, or the set of sinks or sources, may have changed.
    void serverChanged();
    void connectionLost();

private:
    void dropContext();
    // With the loop locked: keeps a request sent without waiting until it has ended.
    void keepUnawaited(pa_operation *operation);
    // Waits a little for the requests sent without waiting, so that they reach the server.
    void settleUnawaited();
    static void onState(pa_context *context, void *userdata);
    static void onEvent(pa_context *context, pa_subscription_event_type_t type, std::uint32_t index, void *userdata);

    std::unique_ptr<ThreadedLoop> m_loop;
    pa_context *m_context = nullptr;
    std::map<int, SinkInputWatcher> m_sinkInputWatchers;
    std::vector<pa_operation *> m_unawaited;
    // Those waiting for the connect to end, one way or the other.
    std::vector<std::shared_ptr<OperationState<bool>>> m_connectWaiters;
    int m_nextWatcher = 1;
};

} // namespace nolv::capture::pulse
