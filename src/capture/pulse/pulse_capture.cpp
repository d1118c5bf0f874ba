#include "capture/pulse/pulse_capture.h"

#include "core/exception.h"

#include <QCoroSignal>
#include <QDeadlineTimer>

#include <pulse/error.h>

#include <unistd.h>

namespace nolv::capture::pulse {

namespace {

// Messages are built outside the coroutines: GCC 12 mishandles some temporaries inside them.
QString nothingToCaptureMessage(const CaptureTarget &target)
{
    if (target.kind == CaptureTarget::Kind::Application)
        return QStringLiteral("Unknown audio source: app:%1").arg(target.applicationKey);
    return QStringLiteral("The audio server has no output to capture");
}

QString startFailedMessage(const QString &lastError)
{
    return QStringLiteral("Cannot start the audio capture: %1").arg(lastError.isEmpty() ? QStringLiteral("timed out") : lastError);
}

} // namespace

PulseCapture::PulseCapture(PulseConnection *connection, CaptureTarget target, CaptureFormat format, ChunkHandler onChunk,
                           ErrorHandler onError, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_target(std::move(target))
    , m_format(format)
    , m_onChunk(std::move(onChunk))
    , m_onError(std::move(onError))
    , m_mixer(format.chunkBytes())
{
    m_clock.setTimerType(Qt::PreciseTimer);
    m_clock.setInterval(std::max(1, int(qint64(format.framesPerChunk) * 1000 / format.sampleRate)));
    connect(&m_clock, &QTimer::timeout, this, &PulseCapture::tick);
}

PulseCapture::~PulseCapture()
{
    stop();
}

QString PulseCapture::applicationKey(const SinkInputInfo &input)
{
    if (input.client == PA_INVALID_INDEX || input.processId == qint64(::getpid()))
        return {};
    const auto name = input.applicationName.trimmed();
    return name.isEmpty() ? input.processBinary.trimmed() : name;
}

QCoro::Task<> PulseCapture::start()
{
    QPointer<PulseCapture> self(this);
    m_running = true;
    connect(m_connection, &PulseConnection::sinkInputsChanged, this, [this] {
        if (m_target.kind == CaptureTarget::Kind::Application)
            scheduleSync();
    });
    connect(m_connection, &PulseConnection::serverChanged, this, [this] {
        if (m_target.kind == CaptureTarget::Kind::SystemOutput)
            scheduleSync();
    });
    connect(m_connection, &PulseConnection::connectionLost, this, [this] {
        fail(QStringLiteral("the connection to the audio server was lost"));
    });

    m_syncing = true;
    try {
        if (m_target.kind == CaptureTarget::Kind::SystemOutput)
            co_await syncSystem();
        else
            co_await syncApplication();
    } catch (...) {
        if (self)
            m_syncing = false;
        throw;
    }
    if (!self || !m_running)
        throw Exception(QStringLiteral("The capture was stopped while starting"));
    m_syncing = false;
    if (m_streams.empty())
        throw Exception(nothingToCaptureMessage(m_target));

    const QDeadlineTimer deadline(std::chrono::seconds(5));
    while (anyStreamConnecting() && !deadline.hasExpired()) {
        co_await qCoro(this, &PulseCapture::streamsSettled, std::chrono::milliseconds(deadline.remainingTime()));
        if (!self || !m_running)
            throw Exception(QStringLiteral("The capture was stopped while starting"));
    }
    reap();
    bool ready = false;
    for (const auto &[key, rs] : m_streams)
        ready = ready || rs->state == PA_STREAM_READY;
    if (!ready)
        throw Exception(startFailedMessage(m_lastError));
    m_clock.start();
    if (m_syncAgain)
        scheduleSync();
}

void PulseCapture::stop()
{
    m_running = false;
    m_clock.stop();
    if (m_connection)
        disconnect(m_connection, nullptr, this, nullptr);
    while (!m_streams.empty())
        detach(m_streams.begin()->first);
    m_mixer.clear();
    // A start() still waiting for its streams wakes up now and reports the stop, instead of
    // waiting on an object that its owner is about to delete.
    Q_EMIT streamsSettled();
}

bool PulseCapture::attach(std::uint32_t key, const QString &device, bool monitorSinkInput)
{
    auto context = m_connection ? m_connection->context() : nullptr;
    if (!context)
        return false;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, std::uint32_t(m_format.sampleRate), std::uint8_t(m_format.channels)};
    pa_stream *stream = pa_stream_new(context, "nolv capture", &spec, nullptr);
    if (!stream) {
        m_lastError = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        return false;
    }
    auto rs = std::make_unique<RecordStream>();
    rs->owner = this;
    rs->stream = stream;
    rs->key = key;
    rs->device = device;
    if (monitorSinkInput)
        pa_stream_set_monitor_stream(stream, key);
    pa_stream_set_state_callback(stream, &PulseCapture::onStreamState, rs.get());
    pa_stream_set_read_callback(stream, &PulseCapture::onStreamRead, rs.get());
    // Without ADJUST_LATENCY the server hands out audio in bursts of seconds.
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(-1);
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(m_format.chunkBytes());
    const auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream, device.toUtf8().constData(), &attr, flags) < 0) {
        m_lastError = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return false;
    }
    rs->state = pa_stream_get_state(stream);
    m_streams[key] = std::move(rs);
    return true;
}

void PulseCapture::detach(std::uint32_t key)
{
    auto it = m_streams.find(key);
    if (it == m_streams.end())
        return;
    pa_stream *stream = it->second->stream;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_CREATING || state == PA_STREAM_READY)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    m_streams.erase(it);
    m_mixer.finish(key);
}

bool PulseCapture::anyStreamConnecting() const
{
    for (const auto &[key, rs] : m_streams) {
        if (rs->state == PA_STREAM_UNCONNECTED || rs->state == PA_STREAM_CREATING)
            return true;
    }
    return false;
}

void PulseCapture::reap()
{
    m_reapQueued = false;
    bool lost = false;
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        const auto key = it->first;
        const auto state = it->second->state;
        ++it;
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            // An application's stream that ends takes its monitor stream with it; that is
            // the normal end of a stream, not a failure of the capture.
            if (auto context = m_connection ? m_connection->context() : nullptr)
                m_lastError = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
            detach(key);
            lost = true;
        }
    }
    Q_EMIT streamsSettled();
    if (lost && m_running && m_clock.isActive())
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
    if (m_target.kind == CaptureTarget::Kind::SystemOutput)
        co_await syncSystem();
    else
        co_await syncApplication();
}

QCoro::Task<> PulseCapture::syncSystem()
{
    QPointer<PulseCapture> self(this);
    QPointer<PulseConnection> connection = m_connection;
    const QString sinkName = co_await connection->defaultSinkName();
    if (!connection)
        co_return;
    const auto sinks = co_await connection->sinks();
    if (!self || !m_running)
        co_return;
    QString monitor;
    for (const auto &sink : sinks) {
        if (sink.name == sinkName || (monitor.isEmpty() && sinkName.isEmpty()))
            monitor = sink.monitorSourceName;
    }
    if (monitor.isEmpty())
        co_return; // no output right now; the next server event tries again
    auto it = m_streams.find(0);
    if (it != m_streams.end() && it->second->device == monitor)
        co_return;
    detach(0);
    attach(0, monitor, false);
}

QCoro::Task<> PulseCapture::syncApplication()
{
    QPointer<PulseCapture> self(this);
    QPointer<PulseConnection> connection = m_connection;
    const auto inputs = co_await connection->sinkInputs();
    if (!connection)
        co_return;
    const auto sinks = co_await connection->sinks();
    if (!self || !m_running)
        co_return;
    std::map<std::uint32_t, QString> wanted;
    for (const auto &input : inputs) {
        if (applicationKey(input) != m_target.applicationKey)
            continue;
        for (const auto &sink : sinks) {
            if (sink.index == input.sink)
                wanted[input.index] = sink.monitorSourceName;
        }
    }
    std::vector<std::uint32_t> gone;
    for (const auto &[key, rs] : m_streams) {
        auto w = wanted.find(key);
        if (w == wanted.end() || w->second != rs->device)
            gone.push_back(key);
    }
    for (auto key : gone)
        detach(key);
    for (const auto &[key, device] : wanted) {
        if (!m_streams.count(key))
            attach(key, device, true);
    }
}

void PulseCapture::tick()
{
    if (!m_mixer.hasStarted())
        return; // the server has not delivered anything yet
    if (m_onChunk)
        m_onChunk(m_mixer.takeChunk());
}

void PulseCapture::fail(const QString &message)
{
    if (!m_running)
        return;
    stop();
    if (m_onError)
        m_onError(message);
}

void PulseCapture::onStreamState(pa_stream *stream, void *userdata)
{
    auto rs = static_cast<RecordStream *>(userdata);
    rs->state = pa_stream_get_state(stream);
    if (rs->state == PA_STREAM_CREATING || rs->state == PA_STREAM_UNCONNECTED)
        return;
    auto owner = rs->owner;
    if (!owner->m_reapQueued) {
        owner->m_reapQueued = true;
        QMetaObject::invokeMethod(owner, [owner] { owner->reap(); }, Qt::QueuedConnection);
    }
}

void PulseCapture::onStreamRead(pa_stream *stream, size_t, void *userdata)
{
    auto rs = static_cast<RecordStream *>(userdata);
    auto &mixer = rs->owner->m_mixer;
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0)
            return;
        if (data)
            mixer.append(rs->key, static_cast<const char *>(data), qsizetype(size));
        else
            mixer.appendSilence(rs->key, qsizetype(size)); // a hole in the stream
        pa_stream_drop(stream);
    }
}

} // namespace nolv::capture::pulse
