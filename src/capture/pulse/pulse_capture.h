#pragma once

#include "capture/pulse/pcm_mixer.h"
#include "capture/pulse/pulse_connection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <pulse/stream.h>

#include <functional>
#include <map>
#include <memory>

namespace nolv::capture::pulse {

struct CaptureFormat
{
    int sampleRate = 24000;
    int channels = 1;
    int framesPerChunk = 2400;
    int chunkBytes() const { return framesPerChunk * channels * 2; }
};

// What a capture records: the whole output (the monitor of whichever sink is the default), or
// every playback stream of one application, mixed.
struct CaptureTarget
{
    enum class Kind { SystemOutput, Application };
    Kind kind = Kind::SystemOutput;
    QString applicationKey; // for Kind::Application
};

// One running capture. Reads the server's record streams as they deliver, re-cuts and mixes
// them, and hands out chunks of exactly `format.chunkBytes()` on a steady clock, one per
// chunk duration, from the first audio on. Application captures follow the application's
// streams as they come and go.
class PulseCapture : public QObject
{
    Q_OBJECT
public:
    using ChunkHandler = std::function<void(const QByteArray &)>;
    using ErrorHandler = std::function<void(const QString &)>;

    PulseCapture(PulseConnection *connection, CaptureTarget target, CaptureFormat format, ChunkHandler onChunk,
                 ErrorHandler onError, QObject *parent = nullptr);
    ~PulseCapture() override;

    // Completes once at least one record stream runs; throws when none can.
    QCoro::Task<> start();
    // Disconnects every stream and stops the clock; safe to call more than once.
    void stop();

    // The key that groups an application's streams, and its label; empty for streams that
    // belong to no application (server modules) or to this process.
    static QString applicationKey(const SinkInputInfo &input);

Q_SIGNALS:
    void streamsSettled();

private:
    struct RecordStream
    {
        PulseCapture *owner = nullptr;
        pa_stream *stream = nullptr;
        std::uint32_t key = 0; // sink input index, or 0 for the system output
        QString device;
        pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    };

    bool attach(std::uint32_t key, const QString &device, bool monitorSinkInput);
    void detach(std::uint32_t key);
    void reap();
    bool anyStreamConnecting() const;
    void scheduleSync();
    QCoro::Task<> sync();
    QCoro::Task<> syncSystem();
    QCoro::Task<> syncApplication();
    void tick();
    void fail(const QString &message);

    static void onStreamState(pa_stream *stream, void *userdata);
    static void onStreamRead(pa_stream *stream, size_t bytes, void *userdata);

    QPointer<PulseConnection> m_connection;
    CaptureTarget m_target;
    CaptureFormat m_format;
    ChunkHandler m_onChunk;
    ErrorHandler m_onError;
    PcmMixer m_mixer;
    QTimer m_clock;
    std::map<std::uint32_t, std::unique_ptr<RecordStream>> m_streams;
    bool m_running = false;
    bool m_syncing = false;
    bool m_syncAgain = false;
    bool m_reapQueued = false;
    QString m_lastError;
};

} // namespace nolv::capture::pulse
