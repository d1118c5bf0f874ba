#pragma once

#include "capture/pulse/qt_mainloop.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <pulse/context.h>
#include <pulse/subscribe.h>

#include <cstdint>

namespace nolv::capture::pulse {

struct SinkInfo
{
    std::uint32_t index = 0;
    QString name;
    QString monitorSourceName;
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

// One connection to the audio server (PulseAudio, or PipeWire's Pulse server), driven by the
// Qt event loop of the thread that owns it. Connects lazily and again after a loss.
class PulseConnection : public QObject
{
    Q_OBJECT
public:
    explicit PulseConnection(QObject *parent = nullptr);
    ~PulseConnection() override;

    // Connects if needed; throws nolv::Exception when no server answers.
    QCoro::Task<> ensureConnected();
    bool isReady() const;
    pa_context *context() const { return m_context; }

    QCoro::Task<QString> defaultSinkName();
    QCoro::Task<QList<SinkInfo>> sinks();
    // Sink inputs with the application identity filled from the stream or else its client.
    QCoro::Task<QList<SinkInputInfo>> sinkInputs();

Q_SIGNALS:
    void stateChanged();
    // A sink input appeared, changed or went away (`index`), or the default sink may have changed.
    void sinkInputsChanged(std::uint32_t index, bool removed);
    void serverChanged();
    void connectionLost();

private:
    void dropContext();
    static void onState(pa_context *context, void *userdata);
    static void onEvent(pa_context *context, pa_subscription_event_type_t type, std::uint32_t index, void *userdata);

    QtMainloop m_mainloop;
    pa_context *m_context = nullptr;
    bool m_connecting = false;
};

} // namespace nolv::capture::pulse
