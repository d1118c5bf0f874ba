#include "capture/pulse/pulse_capture.h"

#include "capture/capture_log.h"
#include "capture/pulse/threaded_loop.h"
#include "core/exception.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QtEndian>

#include <pulse/channelmap.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/error.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unistd.h>

namespace nolv::capture::pulse {

namespace {

// The server hands out its sink's audio as float stereo: a float keeps what a sink mixes
// above full scale (PipeWire's mixes do), and the mix-down to the requested channels, with
// headroom, is ours.
constexpr int serverChannels = 2;
constexpr int serverFrameBytes = serverChannels * int(sizeof(float));

// How far one of several streams may fall behind the others before the mix goes on without it.
constexpr int lagSeconds = 1;
// How fast the limiter lets the level back up after a peak.
constexpr int limiterReleaseMs = 250;
// The latency asked of every sink while an application is captured: how far ahead of what is
// heard the server may render a stream before a monitor stream of it can be attached. On
// PulseAudio the attachment comes a few milliseconds after a new stream's first render, so a
// new stream loses about this much (measured: 30-45 ms). Less costs the server more wake-ups
// (measured on PulseAudio: 20 ms nearly triples its CPU time, 50 ms adds half).
constexpr int latencyHoldMs = 50;
// The microphone's record stream, apart from every sink input index and from the output's 0.
constexpr std::uint32_t microphoneKey = PA_INVALID_INDEX - 1;

// Messages are built outside the coroutines: GCC 12 mishandles some temporaries inside them.
QString nothingToCaptureMessage(const CaptureTarget &target)
{
    switch (target.kind) {
    case CaptureTarget::Kind::Application:
        return QStringLiteral("Unknown audio source: app:%1").arg(target.applicationKey);
    case CaptureTarget::Kind::Microphone:
        return QStringLiteral("The microphone is not connected (mic:%1)").arg(target.microphone);
    case CaptureTarget::Kind::SystemAndMicrophone:
    case CaptureTarget::Kind::SystemOutput:
        break;
    }
    return QStringLiteral("The audio server has no output to capture");
}

QString noMicrophoneMessage()
{
    return QStringLiteral("No microphone is connected");
}

QString microphoneGoneMessage(const QString &label)
{
    return QStringLiteral("The microphone \"%1\" was disconnected: its part of the capture has ended, and goes on if it is connected again")
        .arg(label);
}

QString echoUnavailableMessage(const QString &reason)
{
    return QStringLiteral("Echo cancellation is not available (%1): what the microphone picks up from the speakers may be transcribed twice")
        .arg(reason);
}

QString startFailedMessage(const QString &lastError)
{
    return QStringLiteral("Cannot start the audio capture: %1").arg(lastError.isEmpty() ? QStringLiteral("timed out") : lastError);
}

QString stoppedWhileStartingMessage()
{
    return QStringLiteral("The capture was stopped while starting");
}

} // namespace

PulseCapture::PulseCapture(PulseConnection *connection, CaptureTarget target, CaptureFormat format, ChunkHandler onChunk,
                           ErrorHandler onError, NoteHandler onNote, QString echoModule, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_target(std::move(target))
    , m_format(format)
    , m_onChunk(std::move(onChunk))
    , m_onError(std::move(onError))
    , m_onNote(std::move(onNote))
    , m_echo(connection, std::move(echoModule))
    , m_mixer(format.channels, format.framesPerChunk, lagSeconds * format.sampleRate, limiterReleaseMs * format.sampleRate / 1000)
    , m_leveller(format.sampleRate, serverChannels)
{
}

PulseCapture::~PulseCapture()
{
    halt(false);
}

QString PulseCapture::applicationKey(const SinkInputInfo &input)
{
    if (input.client == PA_INVALID_INDEX || input.processId == qint64(::getpid()))
        return {};
    const auto name = input.applicationName.trimmed();
    return name.isEmpty() ? input.processBinary.trimmed() : name;
}

bool PulseCapture::isMicrophone(const SourceInfo &source)
{
    return !source.monitor && !source.name.startsWith(QLatin1String(EchoCanceller::namePrefix));
}

QString PulseCapture::microphoneLabel(const SourceInfo &source)
{
    const auto description = source.description.trimmed();
    return description.isEmpty() ? source.name : description;
}

QCoro::Task<QString> PulseCapture::defaultMicrophone(PulseConnection *connection)
{
    QPointer<PulseConnection> guard(connection);
    const ServerInfo server = co_await guard->serverInfo();
    if (!guard)
        co_return QString();
    const auto sources = co_await guard->sources();
    QString first;
    for (const auto &source : sources) {
        if (!isMicrophone(source))
            continue;
        if (source.name == server.defaultSource)
            co_return QString(source.name);
        if (first.isEmpty())
            first = source.name;
    }
    co_return first;
}

QCoro::Task<> PulseCapture::start()
{
    QPointer<PulseCapture> self(this);
    QPointer<PulseConnection> connection = m_connection;
    m_running = true;
    connect(connection, &PulseConnection::sinkInputsChanged, this, [this] {
        if (m_target.kind == CaptureTarget::Kind::Application)
            scheduleSync();
    });
    // Sinks come and go for both: the system output follows the default sink, an application
    // capture holds every sink's latency and knows every sink's monitor.
    connect(connection, &PulseConnection::serverChanged, this, &PulseCapture::scheduleSync);
    connect(connection, &PulseConnection::connectionLost, this, [this] {
        fail(QStringLiteral("the connection to the audio server was lost"));
    });

    m_syncing = true;
    try {
        co_await connection->ensureConnected();
        if (self && m_running && m_target.kind == CaptureTarget::Kind::SystemAndMicrophone) {
            // The mix keeps to the microphone that is the default when it starts.
            const QString microphone = co_await defaultMicrophone(connection);
            if (!self || !m_running)
                throw Exception(stoppedWhileStartingMessage());
            if (microphone.isEmpty())
                throw Exception(noMicrophoneMessage());
            m_target.microphone = microphone;
        }
        if (self && m_running && connection) {
            ThreadedLoop::Lock lock(*connection->loop());
            m_sinkInputWatcher = connection->addSinkInputWatcher(
                [this](pa_context *context, std::uint32_t sinkInput, PulseConnection::SinkInputEvent event) {
                    onSinkInputEvent(context, sinkInput, event);
                });
        }
        // An application's new stream can be listed before the server has linked it to an
        // output: give it a moment rather than call the application unknown.
        const QDeadlineTimer linkDeadline(std::chrono::seconds(3));
        const std::chrono::milliseconds linkPoll(100);
        while (self && m_running) {
            co_await sync();
            if (!self || !m_running || !m_unlinkedInputs || hasStreams() || linkDeadline.hasExpired())
                break;
            co_await QCoro::sleepFor(linkPoll);
        }
    } catch (...) {
        if (self)
            m_syncing = false;
        throw;
    }
    if (!self || !m_running)
        throw Exception(stoppedWhileStartingMessage());
    m_syncing = false;
    if (!hasStreams())
        throw Exception(nothingToCaptureMessage(m_target));

    // The streams connect on the audio thread; a stop meanwhile ends the wait too.
    const QDeadlineTimer deadline(std::chrono::seconds(5));
    const std::chrono::milliseconds settlePoll(20);
    while (anyStreamConnecting() && !deadline.hasExpired()) {
        co_await QCoro::sleepFor(settlePoll);
        if (!self || !m_running)
            throw Exception(stoppedWhileStartingMessage());
    }
    reap();
    if (!anyStreamReady()) {
        QString lastError;
        if (connection && connection->loop()) {
            ThreadedLoop::Lock lock(*connection->loop());
            lastError = m_lastError;
        }
        throw Exception(startFailedMessage(lastError));
    }
    m_started = true;
    if (m_syncAgain)
        scheduleSync();
}

void PulseCapture::stop()
{
    halt(true);
}

void PulseCapture::halt(bool handOutRest)
{
    const bool wasRunning = std::exchange(m_running, false);
    m_started = false;
    if (m_connection)
        disconnect(m_connection, nullptr, this, nullptr);
    std::deque<QByteArray> rest;
    if (m_connection && m_connection->loop()) {
        ThreadedLoop::Lock lock(*m_connection->loop());
        if (m_sinkInputWatcher)
            m_connection->removeSinkInputWatcher(std::exchange(m_sinkInputWatcher, 0));
        for (pa_operation *lookup : std::exchange(m_lookups, {})) {
            pa_operation_cancel(lookup);
            pa_operation_unref(lookup);
        }
        while (!m_streams.empty())
            detach(m_streams.begin()->first);
        holdLatency({});
        m_echo.tearDown();
        // Every input has ended: whatever the mixer still holds in whole chunks goes out.
        m_mixer.takeChunks(m_outbox);
        rest.swap(m_outbox);
        m_mixer.clear();
    }
    if (wasRunning && handOutRest && m_onChunk) {
        for (const auto &chunk : rest)
            m_onChunk(chunk);
    }
}

bool PulseCapture::attach(std::uint32_t key, const QString &device, bool monitorSinkInput)
{
    if (!m_connection || !m_connection->loop())
        return false;
    ThreadedLoop::Lock lock(*m_connection->loop());
    auto context = m_connection->context();
    if (!context)
        return false;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(m_format.sampleRate), std::uint8_t(serverChannels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_stream *stream = pa_stream_new(context, "nolv capture", &spec, &map);
    if (!stream) {
        m_lastError = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        return false;
    }
    auto rs = std::make_unique<RecordStream>();
    rs->owner = this;
    rs->stream = stream;
    rs->key = key;
    rs->serial = ++m_attachSerial;
    rs->device = device;
    rs->monitorsSinkInput = monitorSinkInput;
    rs->name = monitorSinkInput ? QStringLiteral("sink input %1").arg(key) : device;
    if (monitorSinkInput)
        pa_stream_set_monitor_stream(stream, key);
    pa_stream_set_state_callback(stream, &PulseCapture::onStreamState, rs.get());
    pa_stream_set_read_callback(stream, &PulseCapture::onStreamRead, rs.get());
    pa_stream_set_moved_callback(stream, &PulseCapture::onStreamMoved, rs.get());
    // Without ADJUST_LATENCY the server hands out audio in bursts of seconds.
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(-1);
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(m_format.framesPerChunk * serverFrameBytes);
    // DONT_MOVE: when what it records goes away, the stream must end rather than be moved to
    // another source (which may be other applications or a microphone).
    const auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream, device.toUtf8().constData(), &attr, flags) < 0) {
        m_lastError = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return false;
    }
    rs->state = pa_stream_get_state(stream);
    qCInfo(lcCapture).noquote() << QStringLiteral("[capture] recording %1 from %2").arg(rs->name, device);
    m_streams[key] = std::move(rs);
    return true;
}

void PulseCapture::detach(std::uint32_t key)
{
    if (!m_connection || !m_connection->loop())
        return;
    ThreadedLoop::Lock lock(*m_connection->loop());
    auto it = m_streams.find(key);
    if (it == m_streams.end())
        return;
    release(it->second->stream);
    m_streams.erase(it);
    m_mixer.finish(key);
    collectChunks();
}

void PulseCapture::release(pa_stream *stream)
{
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
        // libpulse refuses to disconnect a stream the server has not confirmed yet; left alone,
        // it would stay on the server until the connection ends. It goes once it is ready.
        pa_stream_set_state_callback(stream, &PulseCapture::onDetachedStreamState, nullptr);
    } else {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (pa_stream_get_state(stream) == PA_STREAM_READY)
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
}

void PulseCapture::holdLatency(const QList<SinkInfo> &sinks)
{
    if (!m_connection || !m_connection->loop())
        return;
    ThreadedLoop::Lock lock(*m_connection->loop());
    for (auto it = m_latencyHolds.begin(); it != m_latencyHolds.end();) {
        const auto state = pa_stream_get_state(it->second);
        const bool listed = std::any_of(sinks.begin(), sinks.end(), [&](const SinkInfo &sink) { return sink.index == it->first; });
        if (listed && (state == PA_STREAM_CREATING || state == PA_STREAM_READY)) {
            ++it;
        } else {
            release(it->second);
            it = m_latencyHolds.erase(it);
        }
    }
    auto context = m_connection->context();
    if (!context)
        return;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(m_format.sampleRate), std::uint8_t(serverChannels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    for (const auto &sink : sinks) {
        if (sink.monitorSourceName.isEmpty() || m_latencyHolds.count(sink.index))
            continue;
        pa_stream *stream = pa_stream_new(context, "nolv capture latency", &spec, &map);
        if (!stream)
            continue;
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(-1);
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(m_format.sampleRate * latencyHoldMs / 1000 * serverFrameBytes);
        // Corked, it moves no audio and leaves an idle sink free to suspend; its latency still
        // counts in what the sink is asked for.
        const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream, sink.monitorSourceName.toUtf8().constData(), &attr, flags) < 0) {
            pa_stream_unref(stream);
            continue;
        }
        m_latencyHolds[sink.index] = stream;
    }
}

bool PulseCapture::hasStreams() const
{
    if (!m_connection || !m_connection->loop())
        return false;
    ThreadedLoop::Lock lock(*m_connection->loop());
    return !m_streams.empty();
}

bool PulseCapture::anyStreamConnecting() const
{
    if (!m_connection || !m_connection->loop())
        return false;
    ThreadedLoop::Lock lock(*m_connection->loop());
    for (const auto &[key, rs] : m_streams) {
        if (rs->state == PA_STREAM_UNCONNECTED || rs->state == PA_STREAM_CREATING)
            return true;
    }
    return false;
}

bool PulseCapture::anyStreamReady() const
{
    if (!m_connection || !m_connection->loop())
        return false;
    ThreadedLoop::Lock lock(*m_connection->loop());
    for (const auto &[key, rs] : m_streams) {
        if (rs->state == PA_STREAM_READY && !rs->ended)
            return true;
    }
    return false;
}

void PulseCapture::reap()
{
    if (!m_connection || !m_connection->loop())
        return;
    bool lost = false;
    {
        ThreadedLoop::Lock lock(*m_connection->loop());
        m_reapPosted = false;
        std::vector<std::uint32_t> gone;
        for (const auto &[key, rs] : m_streams) {
            if (rs->ended || rs->state == PA_STREAM_FAILED || rs->state == PA_STREAM_TERMINATED)
                gone.push_back(key);
        }
        // An application's stream that ends takes its monitor stream with it; that is the
        // normal end of a stream, not a failure of the capture.
        if (!gone.empty() && m_connection->context())
            m_lastError = QString::fromUtf8(pa_strerror(pa_context_errno(m_connection->context())));
        for (auto key : gone) {
            const auto &rs = *m_streams.at(key);
            if (!rs.ended)
                qCInfo(lcCapture).noquote() << QStringLiteral("[capture] the stream of %1 ended: %2").arg(rs.name, m_lastError);
        }
        for (auto key : gone)
            detach(key);
        lost = !gone.empty();
    }
    if (lost && m_running && m_started)
        scheduleSync();
}

void PulseCapture::scheduleSync()
{
    if (!m_running)
        return;
    if (m_syncing) {
        m_syncAgain = true;
        return;
    }
    m_syncing = true;
    // Nobody awaits this pass; it reports its own failures.
    [](QPointer<PulseCapture> self) -> QCoro::Task<> {
        while (self && self->m_running) {
            self->m_syncAgain = false;
            try {
                co_await self->sync();
            } catch (const std::exception &) {
                // A failed query (server going away) is followed by connectionLost, or by the
                // next event's pass.
            }
            if (!self || !self->m_syncAgain)
                break;
        }
        if (self)
            self->m_syncing = false;
    }(QPointer<PulseCapture>(this));
}

QCoro::Task<> PulseCapture::sync()
{
    QPointer<PulseCapture> self(this);
    switch (m_target.kind) {
    case CaptureTarget::Kind::SystemOutput:
        co_await syncSystem();
        break;
    case CaptureTarget::Kind::Application:
        co_await syncApplication();
        break;
    case CaptureTarget::Kind::Microphone:
        co_await syncMicrophone();
        break;
    case CaptureTarget::Kind::SystemAndMicrophone:
        // The microphone first: its echo canceller changes which output the user hears.
        co_await syncMicrophone();
        if (self && m_running)
            co_await syncSystem();
        break;
    }
}

QCoro::Task<> PulseCapture::syncSystem()
{
    QPointer<PulseCapture> self(this);
    QPointer<PulseConnection> connection = m_connection;
    const QString defaultSink = co_await connection->defaultSinkName();
    if (!connection)
        co_return;
    const auto sinks = co_await connection->sinks();
    if (!self || !m_running)
        co_return;
    const QString echoSink = m_echo.sinkName();
    m_echo.followDefault(defaultSink, std::any_of(sinks.begin(), sinks.end(), [&](const SinkInfo &s) { return !echoSink.isEmpty() && s.name == echoSink; }));
    // Behind the echo canceller's sink is the output that the user hears, and it holds all
    // that plays (also what the canceller did not get).
    const QString sinkName = m_echo.outputBehind(defaultSink);
    QString monitor;
    for (const auto &sink : sinks) {
        if (sink.name == sinkName || (monitor.isEmpty() && sinkName.isEmpty()))
            monitor = sink.monitorSourceName;
    }
    if (monitor.isEmpty())
        co_return; // no output right now; the next server event tries again
    {
        ThreadedLoop::Lock lock(*connection->loop());
        auto it = m_streams.find(0);
        if (it != m_streams.end() && it->second->device == monitor && !it->second->ended)
            co_return;
    }
    detach(0);
    attach(0, monitor, false);
}

QCoro::Task<> PulseCapture::syncApplication()
{
    QPointer<PulseCapture> self(this);
    QPointer<PulseConnection> connection = m_connection;
    // Streams attached from the audio thread after this point may be missing from the list.
    std::uint64_t listedAfter = 0;
    {
        ThreadedLoop::Lock lock(*connection->loop());
        listedAfter = m_attachSerial;
    }
    const auto inputs = co_await connection->sinkInputs();
    if (!connection)
        co_return;
    const auto sinks = co_await connection->sinks();
    if (!self || !m_running)
        co_return;
    {
        ThreadedLoop::Lock lock(*connection->loop());
        m_sinkMonitors.clear();
        for (const auto &sink : sinks)
            m_sinkMonitors[sink.index] = sink.monitorSourceName;
    }
    holdLatency(sinks);
    std::map<std::uint32_t, QString> wanted;
    m_unlinkedInputs = false;
    for (const auto &input : inputs) {
        if (applicationKey(input) != m_target.applicationKey)
            continue;
        for (const auto &sink : sinks) {
            if (sink.index == input.sink)
                wanted[input.index] = sink.monitorSourceName;
        }
        m_unlinkedInputs = m_unlinkedInputs || !wanted.count(input.index);
    }
    std::vector<std::uint32_t> gone;
    {
        ThreadedLoop::Lock lock(*connection->loop());
        for (const auto &[key, rs] : m_streams) {
            auto w = wanted.find(key);
            if (rs->serial <= listedAfter && (w == wanted.end() || w->second != rs->device))
                gone.push_back(key);
        }
    }
    for (auto key : gone) {
        qCInfo(lcCapture).noquote() << QStringLiteral("[capture] sink input %1 no longer plays to the recorded output").arg(key);
        detach(key);
    }
    for (const auto &[key, device] : wanted) {
        bool present = false;
        {
            ThreadedLoop::Lock lock(*connection->loop());
            present = m_streams.count(key) > 0;
        }
        if (!present)
            attach(key, device, true);
    }
}

QCoro::Task<> PulseCapture::syncMicrophone()
{
    QPointer<PulseCapture> self(this);
    QPointer<PulseConnection> connection = m_connection;
    const QString defaultSink = co_await connection->defaultSinkName();
    if (!connection)
        co_return;
    const auto sources = co_await connection->sources();
    if (!self || !m_running)
        co_return;
    const auto microphone = std::find_if(sources.begin(), sources.end(), [&](const SourceInfo &s) { return s.name == m_target.microphone; });
    if (microphone == sources.end()) {
        if (std::exchange(m_microphonePresent, false)) {
            qCInfo(lcCapture).noquote() << QStringLiteral("[capture] the microphone %1 went away").arg(m_target.microphone);
            detach(microphoneKey);
            m_echo.tearDown();
            note(microphoneGoneMessage(m_microphoneLabel));
        }
        co_return;
    }
    m_microphoneLabel = microphoneLabel(*microphone);
    {
        ThreadedLoop::Lock lock(*connection->loop());
        const auto it = m_streams.find(microphoneKey);
        if (it != m_streams.end() && !it->second->ended)
            co_return;
    }
    QString device = microphone->name;
    if (m_target.kind == CaptureTarget::Kind::SystemAndMicrophone && !EchoCanceller::isEchoCancelled(*microphone)) {
        QString failure;
        const QString output = m_echo.outputBehind(defaultSink);
        try {
            device = co_await m_echo.setUp(microphone->name, output);
        } catch (const Exception &e) {
            failure = e.message();
        } catch (...) {
            failure = describeException(std::current_exception());
        }
        if (!self || !m_running)
            co_return;
        if (!failure.isEmpty()) {
            device = microphone->name;
            qCInfo(lcCapture).noquote() << QStringLiteral("[capture] no echo cancellation: %1").arg(failure);
            if (!std::exchange(m_echoNoted, true))
                note(echoUnavailableMessage(failure));
        }
    }
    detach(microphoneKey);
    m_microphonePresent = attach(microphoneKey, device, false) || m_microphonePresent;
}

void PulseCapture::note(const QString &message)
{
    if (m_running && m_onNote)
        m_onNote(message);
}

void PulseCapture::fail(const QString &message)
{
    if (!m_running)
        return;
    stop();
    if (m_onError)
        m_onError(message);
}

void PulseCapture::deliverChunks()
{
    std::deque<QByteArray> chunks;
    if (m_connection && m_connection->loop()) {
        ThreadedLoop::Lock lock(*m_connection->loop());
        chunks.swap(m_outbox);
        m_deliveryPosted = false;
    }
    for (const auto &chunk : chunks) {
        if (!m_running || !m_onChunk)
            return;
        m_onChunk(chunk);
    }
}

void PulseCapture::onSinkInputEvent(pa_context *context, std::uint32_t sinkInput, PulseConnection::SinkInputEvent event)
{
    if (event == PulseConnection::SinkInputEvent::Removed) {
        auto it = m_streams.find(sinkInput);
        if (it != m_streams.end() && it->second->monitorsSinkInput) {
            endStream(*it->second, QStringLiteral("its sink input went away"));
            postReap();
        }
        return;
    }
    if (m_target.kind != CaptureTarget::Kind::Application)
        return;
    // One question to the server, answered on this thread; the owner's thread hears of the
    // event too and checks everything again at its own pace.
    std::erase_if(m_lookups, [](pa_operation *lookup) {
        if (pa_operation_get_state(lookup) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(lookup);
        return true;
    });
    if (pa_operation *lookup = pa_context_get_sink_input_info(context, sinkInput, &PulseCapture::onFollowedInput, this))
        m_lookups.push_back(lookup);
}

void PulseCapture::onFollowedInput(pa_context *, const pa_sink_input_info *info, int eol, void *userdata)
{
    if (eol == 0 && info)
        static_cast<PulseCapture *>(userdata)->follow(sinkInputOf(*info));
}

void PulseCapture::follow(const SinkInputInfo &input)
{
    // Identified by its own properties only; one known by its client's alone is left to the
    // owner's thread, which asks for those too.
    if (applicationKey(input) != m_target.applicationKey)
        return;
    const auto monitor = m_sinkMonitors.find(input.sink);
    if (monitor == m_sinkMonitors.end() || monitor->second.isEmpty())
        return; // a sink not listed yet: the owner's thread lists it
    const auto it = m_streams.find(input.index);
    if (it != m_streams.end()) {
        if (it->second->device == monitor->second && !it->second->ended)
            return;
        detach(input.index); // moved to another sink
    }
    attach(input.index, monitor->second, true);
}

void PulseCapture::endStream(RecordStream &rs, const QString &reason)
{
    if (rs.ended)
        return;
    qCInfo(lcCapture).noquote() << QStringLiteral("[capture] the stream of %1 ended: %2").arg(rs.name, reason);
    rs.ended = true;
    m_mixer.finish(rs.key);
    collectChunks();
}

void PulseCapture::appendAudio(RecordStream &rs, const void *data, std::size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    if (!rs.remainder.isEmpty()) {
        // Complete the frame cut at the end of the last piece.
        const auto missing = std::min<std::size_t>(size, std::size_t(serverFrameBytes - rs.remainder.size()));
        rs.remainder.append(bytes, qsizetype(missing));
        bytes += missing;
        size -= missing;
        if (rs.remainder.size() == serverFrameBytes) {
            const QByteArray frame = std::exchange(rs.remainder, {});
            appendAudio(rs, frame.constData(), std::size_t(frame.size()));
        }
    }
    const std::size_t frames = size / serverFrameBytes;
    if (frames > 0) {
        m_samples.resize(frames * serverChannels);
        for (std::size_t i = 0; i < m_samples.size(); ++i) {
            const float value = qFromLittleEndian<float>(bytes + i * sizeof(float));
            m_samples[i] = std::isfinite(value) ? value : 0.0f;
        }
        if (rs.key == microphoneKey)
            m_leveller.process(m_samples.data(), qsizetype(frames));
        m_mixer.append(rs.key, m_samples.data(), qsizetype(frames), serverChannels);
    }
    if (const auto rest = size % serverFrameBytes)
        rs.remainder.append(bytes + frames * serverFrameBytes, qsizetype(rest));
}

void PulseCapture::appendHole(RecordStream &rs, std::size_t size)
{
    // The stream's own count of what is missing there: kept in place as silence.
    const auto frames = qsizetype(size / serverFrameBytes);
    qCInfo(lcCapture).noquote() << QStringLiteral("[capture] the server left a hole of %1 ms in the stream of %2")
                                       .arg(frames * 1000 / m_format.sampleRate)
                                       .arg(rs.name);
    m_mixer.appendSilence(rs.key, frames);
}

void PulseCapture::collectChunks()
{
    m_mixer.takeChunks(m_outbox);
    if (m_outbox.empty() || m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &PulseCapture::deliverChunks, Qt::QueuedConnection);
}

void PulseCapture::postReap()
{
    if (m_reapPosted)
        return;
    m_reapPosted = true;
    QMetaObject::invokeMethod(this, &PulseCapture::reap, Qt::QueuedConnection);
}

void PulseCapture::onDetachedStreamState(pa_stream *stream, void *)
{
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        pa_stream_disconnect(stream);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        break;
    default:
        break;
    }
}

void PulseCapture::onStreamState(pa_stream *stream, void *userdata)
{
    auto rs = static_cast<RecordStream *>(userdata);
    rs->state = pa_stream_get_state(stream);
    if (rs->state == PA_STREAM_CREATING || rs->state == PA_STREAM_UNCONNECTED)
        return;
    if (rs->state == PA_STREAM_READY) {
        // Only what was asked for: the monitor of that sink, of that sink input.
        const char *device = pa_stream_get_device_name(stream);
        const bool sameDevice = device && QString::fromUtf8(device) == rs->device;
        const bool sameInput = !rs->monitorsSinkInput || pa_stream_get_monitor_stream(stream) == rs->key;
        if (!sameDevice || !sameInput)
            rs->owner->endStream(*rs, QStringLiteral("the server connected it to %1 instead").arg(QString::fromUtf8(device ? device : "nothing")));
    }
    rs->owner->postReap();
}

void PulseCapture::onStreamRead(pa_stream *stream, size_t, void *userdata)
{
    auto rs = static_cast<RecordStream *>(userdata);
    auto owner = rs->owner;
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0)
            break;
        if (!rs->ended) {
            if (data)
                owner->appendAudio(*rs, data, size);
            else
                owner->appendHole(*rs, size);
        }
        pa_stream_drop(stream);
    }
    owner->collectChunks();
}

void PulseCapture::onStreamMoved(pa_stream *, void *userdata)
{
    // Whatever it records now is not what was chosen.
    auto rs = static_cast<RecordStream *>(userdata);
    rs->owner->endStream(*rs, QStringLiteral("it was moved"));
    rs->owner->postReap();
}

} // namespace nolv::capture::pulse
