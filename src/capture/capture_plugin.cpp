/*
 * Serves the capture method channel (listSources, start, stop) and the PCM event channel from one
 * PulseConnection. A start turns the source id into a capture target, stops the running capture
 * and creates a PulseCapture. That capture's chunk, error and note callbacks reach the event sink
 * only while a client listens. A generation counter, raised by every stop and start, lets a start
 * that finishes after a later stop or start discard the capture it made. Callbacks reach the
 * plug-in through a QPointer, so they do nothing once it is destroyed.
 */
#include "capture/capture_plugin.h"

#include "capture/pulse/pulse_capture.h"
#include "capture/pulse/pulse_connection.h"
#include "capture/system_audio_capture.h"
#include "core/exception.h"

#include <QCoreApplication>

#include <coroutine>

#include <pulse/def.h>

namespace nolv::capture {

namespace {

// A missing or null value gives the fallback. A value that does not convert to int, or lies
// outside [min, max], throws: for example, channels 3 against the range 1..2.
int intArgument(const QVariantMap &arguments, const char *key, int fallback, int min, int max)
{
    const auto value = arguments.value(QString::fromLatin1(key));
    if (!value.isValid() || value.isNull())
        return fallback;
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < min || number > max)
        throw Exception(QStringLiteral("Invalid capture argument %1: %2").arg(QString::fromLatin1(key), value.toString()));
    return number;
}

QVariant sourceEntry(const QString &id, const QString &label)
{
    QVariantMap entry;
    entry.insert(QStringLiteral("id"), id);
    entry.insert(QStringLiteral("label"), label);
    return entry;
}

// Entries are built outside the coroutines: GCC 12 mishandles some temporaries inside them.
QVariant microphoneEntry(const pulse::SourceInfo &source)
{
    return sourceEntry(QLatin1String(source_ids::microphonePrefix) + source.name,
                       QStringLiteral("Microphone: ") + pulse::PulseCapture::microphoneLabel(source));
}

QVariant mixEntry()
{
    return sourceEntry(QString::fromLatin1(source_ids::systemAndMicrophone), QStringLiteral("System audio + microphone"));
}

QString pluginGoneMessage()
{
    return QStringLiteral("The capture plug-in is gone");
}

// Resumes the awaiting coroutine from the next turn of the application's event loop.
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // The queued call on the application object resumes the coroutine only after control has
        // returned to the event loop.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

CapturePlugin *CapturePlugin::registerPlugin()
{
    // The QPointer empties itself if the plug-in is destroyed, so a later call creates a new one.
    // The application object is its parent.
    static QPointer<CapturePlugin> instance;
    if (!instance)
        instance = new CapturePlugin(QCoreApplication::instance());
    return instance;
}

CapturePlugin::CapturePlugin(QObject *parent, QString echoCancelModule)
    : QObject(parent)
    , m_methods(QString::fromLatin1(SystemAudioCapture::methodChannelName))
    , m_events(QString::fromLatin1(SystemAudioCapture::pcmChannelName))
    , m_connection(new pulse::PulseConnection(this))
    , m_echoCancelModule(std::move(echoCancelModule))
{
    QPointer<CapturePlugin> self(this);
    // The channel registries are process-wide and may call the handler after this object is gone,
    // so the lambdas hold a QPointer instead of this.
    m_methods.setMethodCallHandler([self](const QString &method, const QVariant &argument) -> QCoro::Task<QVariant> {
        if (!self)
            throw Exception(QStringLiteral("The capture plug-in is gone"));
        co_return co_await self->handle(method, argument);
    });
    // onListen keeps the sink for deliver and deliverError. onCancel drops it, after which chunks
    // and errors are discarded.
    m_events.setStreamHandler({
        [self](const EventChannel::EventSink &sink) {
            if (self)
                self->m_sink = sink;
        },
        [self] {
            if (self)
                self->m_sink.reset();
        },
    });
}

CapturePlugin::~CapturePlugin()
{
    // Stops the capture first, then unregisters both handlers so the channels no longer call into
    // this object.
    stop();
    m_methods.setMethodCallHandler({});
    m_events.setStreamHandler({});
}

QCoro::Task<QVariant> CapturePlugin::handle(QString method, QVariant argument)
{
    if (method == QLatin1String("listSources"))
        co_return co_await listSources();
    if (method == QLatin1String("start")) {
        co_await start(argument.toMap());
        co_return QVariant();
    }
    if (method == QLatin1String("stop")) {
        stop();
        co_return QVariant();
    }
    throw Exception(QStringLiteral("The capture plug-in has no method %1").arg(method));
}

QCoro::Task<QVariant> CapturePlugin::listSources()
{
    // The plug-in, and with it the connection, may be destroyed while the coroutine waits, so the
    // pointer is checked again after the wait.
    QPointer<pulse::PulseConnection> connection = m_connection;
    const auto inputs = co_await connection->sinkInputs();

    QVariantList sources;
    sources.append(sourceEntry(QString::fromLatin1(systemSourceId), QStringLiteral("System Audio")));
    QStringList seen;
    for (const auto &input : inputs) {
        // Applications are grouped by applicationKey: empty keys are skipped, and an application
        // with several streams is listed once.
        const auto key = pulse::PulseCapture::applicationKey(input);
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.append(key);
        sources.append(sourceEntry(QString::fromLatin1(applicationIdPrefix) + key, key));
    }

    if (!connection)
        throw Exception(pluginGoneMessage());
    const auto devices = co_await connection->sources();
    bool anyMicrophone = false;
    for (const auto &source : devices) {
        if (!pulse::PulseCapture::isMicrophone(source))
            continue;
        anyMicrophone = true;
        sources.append(microphoneEntry(source));
    }
    if (anyMicrophone)
        sources.append(mixEntry());
    co_return sources;
}

QCoro::Task<> CapturePlugin::start(QVariantMap arguments)
{
    const QString sourceId = arguments.value(QStringLiteral("sourceId")).toString();
    pulse::CaptureFormat format;
    format.sampleRate = intArgument(arguments, "sampleRate", pcm::kSampleRate, 8000, 192000);
    format.channels = intArgument(arguments, "channels", pcm::kChannels, 1, 2);
    // At most one second of audio per chunk at the chosen rate: up to 48000 frames at 48 kHz.
    format.framesPerChunk = intArgument(arguments, "framesPerChunk", pcm::kFramesPerChunk, 1, format.sampleRate);

    pulse::CaptureTarget target;
    if (sourceId == QLatin1String(systemSourceId)) {
        target.kind = pulse::CaptureTarget::Kind::SystemOutput;
    } else if (sourceId.startsWith(QLatin1String(applicationIdPrefix)) && sourceId.size() > int(qstrlen(applicationIdPrefix))) {
        // Reached only when the prefix has something after it. A bare prefix falls through to the
        // unknown-source error.
        target.kind = pulse::CaptureTarget::Kind::Application;
        target.applicationKey = sourceId.mid(int(qstrlen(applicationIdPrefix)));
    } else if (source_ids::isMicrophone(sourceId)) {
        target.kind = pulse::CaptureTarget::Kind::Microphone;
        target.microphone = sourceId.mid(int(qstrlen(source_ids::microphonePrefix)));
    } else if (source_ids::isSystemAndMicrophone(sourceId)) {
        target.kind = pulse::CaptureTarget::Kind::SystemAndMicrophone;
    } else {
        throw Exception(QStringLiteral("Unknown audio source: %1").arg(sourceId));
    }

    // A new start replaces whatever capture ran before.
    stop();
    // Any stop or start that follows raises m_generation past this value, which marks this start
    // as overtaken.
    const auto generation = ++m_generation;
    QPointer<CapturePlugin> self(this);
    auto capture = new pulse::PulseCapture(
        m_connection, target, format,
        [self](const QByteArray &chunk) {
            if (self)
                self->deliver(chunk);
        },
        [self](const QString &message) {
            if (self)
                self->deliverError(message);
        },
        [self](const QString &note) {
            if (self)
                self->deliverError(note);
        },
        m_echoCancelModule, this);
    // Tells whether the capture still exists after the waits, since a stop meanwhile can delete
    // it.
    QPointer<pulse::PulseCapture> guard(capture);
    m_capture = capture;
    try {
        co_await capture->start();
        // When the server answers everything before the first wait, the start would be over
        // before its caller could do anything else. It always ends from the event loop, so a
        // stop() that the caller issues before it has seen the start complete cancels it, whatever
        // the timing of the audio thread.
        co_await NextTurn{};
    } catch (...) {
        // A failed start stops the capture, if it is still alive, and schedules its deletion
        // before the error goes on to the caller.
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
        throw;
    }
    // If the plug-in is gone, the capture is gone, or the generation has moved on, the start was
    // overtaken. Its capture is dropped and the caller gets an error.
    if (!self || !guard || m_generation != generation) {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
        throw Exception(QStringLiteral("The capture was stopped while starting"));
    }
}

void CapturePlugin::stop()
{
    // Raising the generation first makes any start still in progress fail its final check.
    ++m_generation;
    // m_capture is cleared before the capture is stopped. The deletion waits for the event loop.
    if (auto capture = m_capture.data()) {
        m_capture.clear();
        capture->stop();
        capture->deleteLater();
    }
}

void CapturePlugin::deliver(const QByteArray &chunk)
{
    // With no listener, or a sink without a success callback, the chunk is dropped.
    if (m_sink && m_sink->success)
        m_sink->success(chunk);
}

void CapturePlugin::deliverError(const QString &message)
{
    if (m_sink && m_sink->error)
        m_sink->error(message);
}

} // namespace nolv::capture
