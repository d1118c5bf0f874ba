#pragma once

#include "capture/plugin_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>

namespace nolv::capture {

namespace pulse {
class PulseConnection;
class PulseCapture;
} // namespace pulse

// The native capture plug-in for Linux: serves the capture channels from the audio server
// (PulseAudio, or PipeWire's Pulse server). Sources are the whole output ("system:default",
// following the default sink) and one entry per application with a playback stream, never
// this process itself. PCM goes out on the event channel while somebody listens.
class CapturePlugin : public QObject
{
    Q_OBJECT
public:
    // Creates the process-wide plug-in (once) and serves the channels from it.
    static CapturePlugin *registerPlugin();

    explicit CapturePlugin(QObject *parent = nullptr);
    ~CapturePlugin() override;

    static constexpr auto systemSourceId = "system:default";
    static constexpr auto applicationIdPrefix = "app:";

private:
    QCoro::Task<QVariant> handle(QString method, QVariant argument);
    QCoro::Task<QVariant> listSources();
    QCoro::Task<> start(QVariantMap arguments);
    void stop();
    void deliver(const QByteArray &chunk);
    void deliverError(const QString &message);

    MethodChannel m_methods;
    EventChannel m_events;
    pulse::PulseConnection *m_connection;
    QPointer<pulse::PulseCapture> m_capture;
    std::optional<EventChannel::EventSink> m_sink;
    quint64 m_generation = 0;
};

} // namespace nolv::capture
