#pragma once

#include "capture/audio_source_info.h"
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
// (PulseAudio, or PipeWire's Pulse server). Sources (ids in source_ids) are the whole output
// ("System Audio", following the default sink), one entry per application with a playback
// stream, never this process itself, then one per microphone ("Microphone: " and the server's
// description of it) and, when there is a microphone, "System audio + microphone". PCM goes
// out on the event channel while somebody listens; what the user should know while a capture
// goes on (a microphone unplugged, no echo cancellation) goes out as an error event on it.
class CapturePlugin : public QObject
{
    Q_OBJECT
public:
    // Creates the process-wide plug-in (once) and serves the channels from it.
    static CapturePlugin *registerPlugin();

    // `echoCancelModule`: the audio server's module that cancels echo in the mix; empty for none.
    explicit CapturePlugin(QObject *parent = nullptr, QString echoCancelModule = QStringLiteral("module-echo-cancel"));
    ~CapturePlugin() override;

    static constexpr auto systemSourceId = source_ids::system;
    static constexpr auto applicationIdPrefix = source_ids::applicationPrefix;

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
    QString m_echoCancelModule;
    QPointer<pulse::PulseCapture> m_capture;
    std::optional<EventChannel::EventSink> m_sink;
    quint64 m_generation = 0;
};

} // namespace nolv::capture
