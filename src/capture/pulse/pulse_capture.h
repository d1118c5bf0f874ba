#pragma once

#include "capture/pulse/echo_canceller.h"
#include "capture/pulse/leveller.h"
#include "capture/pulse/pcm_mixer.h"
#include "capture/pulse/pulse_connection.h"
#include "core/pcm_format.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <pulse/stream.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace nolv::capture::pulse {

struct CaptureFormat
{
    int sampleRate = pcm::kSampleRate;
    int channels = pcm::kChannels;
    int framesPerChunk = pcm::kFramesPerChunk;
    int chunkBytes() const { return framesPerChunk * channels * 2; }
};

// What a capture records: the whole output (the monitor of whichever sink is the default),
// every playback stream of one application, mixed, one microphone, or the whole output mixed
// with the default microphone (for calls).
struct CaptureTarget
{
    enum class Kind { SystemOutput, Application, Microphone, SystemAndMicrophone };
    Kind kind = Kind::SystemOutput;
    QString applicationKey; // for Kind::Application
    QString microphone;     // for Kind::Microphone: the server's name of the source
};

// One running capture. The server's record streams are read on the audio thread as they
// deliver, mixed by sample position (PcmMixer) and cut into chunks of exactly
// `format.chunkBytes()`, which reach `onChunk` on the owner's thread, in order; a stalled
// owner thread delays them but loses none. Application captures follow the application's
// streams as they come and go; a stream that is moved or whose sink input goes away ends
// there and is never let record anything else.
//
// A monitor stream of a sink input receives only what the server renders of that input after
// the monitor stream exists, and PulseAudio renders a new stream ahead of what is heard as
// soon as its first data arrives: up to 2 s when no client asks for a shorter latency. So an
// application's new stream is attached from the audio thread the moment the server announces
// it (not after a trip through the owner's thread), and while an application is captured a
// corked record stream on every sink's monitor asks for a short latency, so that the server
// renders only a few tens of milliseconds ahead and a late attachment costs no more than that.
// Audio rendered before a capture starts reaches no recorder connected after it: a capture
// started while an application plays begins where the server's rendering has got to.
//
// A microphone is recorded from its source, levelled (Leveller) and, in the mix with the
// system audio, cleared of what it picks up from the speakers where the server can cancel
// echo (EchoCanceller; otherwise a note says so). A microphone that goes away ends its part of
// the capture with a note; the rest goes on, and the microphone is recorded again when a
// source of the same name comes back.
class PulseCapture : public QObject
{
    Q_OBJECT
public:
    using ChunkHandler = std::function<void(const QByteArray &)>;
    using ErrorHandler = std::function<void(const QString &)>;
    using NoteHandler = std::function<void(const QString &)>;

    // `onError`: the capture has ended. `onNote`: something the user should know while it goes
    // on. `echoModule`: the server module that cancels echo in the mix; empty for none.
    PulseCapture(PulseConnection *connection, CaptureTarget target, CaptureFormat format, ChunkHandler onChunk,
                 ErrorHandler onError, NoteHandler onNote, QString echoModule, QObject *parent = nullptr);
    ~PulseCapture() override;

    // Completes once at least one record stream runs; throws when none can.
    QCoro::Task<> start();
    // Disconnects every stream; the chunks mixed so far are still handed out (a last piece
    // shorter than a chunk is not). Safe to call more than once.
    void stop();

    // The key that groups an application's streams, and its label; empty for streams that
    // belong to no application (server modules) or to this process.
    static QString applicationKey(const SinkInputInfo &input);
    // A source that is an input (not a sink's monitor, not one of our own cancellers).
    static bool isMicrophone(const SourceInfo &source);
    static QString microphoneLabel(const SourceInfo &source);
    // The default source when it is a microphone, else the first microphone; empty if none.
    static QCoro::Task<QString> defaultMicrophone(PulseConnection *connection);

private:
    // Created and destroyed on the owner's thread with the loop locked; its callbacks run on
    // the audio thread.
    struct RecordStream
    {
        PulseCapture *owner = nullptr;
        pa_stream *stream = nullptr;
        std::uint32_t key = 0; // sink input index, 0 for the system output, or microphoneKey
        std::uint64_t serial = 0; // order of attachment
        QString device;
        bool monitorsSinkInput = false;
        QString name; // for log lines
        pa_stream_state_t state = PA_STREAM_UNCONNECTED;
        bool ended = false;    // moved, or its sink input went away: read no further
        QByteArray remainder;  // bytes short of a whole frame
    };

    void halt(bool handOutRest);
    bool attach(std::uint32_t key, const QString &device, bool monitorSinkInput);
    void detach(std::uint32_t key);
    void holdLatency(const QList<SinkInfo> &sinks);
    static void release(pa_stream *stream);
    void reap();
    bool hasStreams() const;
    bool anyStreamConnecting() const;
    bool anyStreamReady() const;
    void scheduleSync();
    QCoro::Task<> sync();
    QCoro::Task<> syncSystem();
    QCoro::Task<> syncApplication();
    QCoro::Task<> syncMicrophone();
    void note(const QString &message);
    void fail(const QString &message);
    void deliverChunks();

    // Audio thread, loop locked.
    void onSinkInputEvent(pa_context *context, std::uint32_t sinkInput, PulseConnection::SinkInputEvent event);
    void follow(const SinkInputInfo &input);
    static void onFollowedInput(pa_context *context, const pa_sink_input_info *info, int eol, void *userdata);
    void endStream(RecordStream &rs, const QString &reason);
    void appendAudio(RecordStream &rs, const void *data, std::size_t size);
    void appendHole(RecordStream &rs, std::size_t size);
    void collectChunks();
    void postReap();
    static void onStreamState(pa_stream *stream, void *userdata);
    static void onStreamRead(pa_stream *stream, size_t bytes, void *userdata);
    static void onStreamMoved(pa_stream *stream, void *userdata);
    // A stream detached while the server was still creating it; owns the last reference.
    static void onDetachedStreamState(pa_stream *stream, void *userdata);

    QPointer<PulseConnection> m_connection;
    CaptureTarget m_target;
    CaptureFormat m_format;
    ChunkHandler m_onChunk;
    ErrorHandler m_onError;
    NoteHandler m_onNote;
    EchoCanceller m_echo;
    QString m_microphoneLabel;      // for notes
    bool m_microphonePresent = false; // recorded, or being recorded, since the last note
    bool m_echoNoted = false;
    bool m_running = false;
    bool m_started = false;
    bool m_syncing = false;
    bool m_syncAgain = false;
    bool m_unlinkedInputs = false; // the application has streams not yet playing to any sink
    int m_sinkInputWatcher = 0;

    // Shared with the audio thread, under the loop's lock.
    QString m_lastError;
    std::map<std::uint32_t, std::unique_ptr<RecordStream>> m_streams;
    std::uint64_t m_attachSerial = 0;
    std::map<std::uint32_t, QString> m_sinkMonitors;   // sink index → its monitor source, as last listed
    std::map<std::uint32_t, pa_stream *> m_latencyHolds; // sink index → corked record stream on its monitor
    std::vector<pa_operation *> m_lookups;             // sink input queries under way
    PcmMixer m_mixer;
    Leveller m_leveller; // of the microphone
    std::vector<float> m_samples;
    std::deque<QByteArray> m_outbox;
    bool m_deliveryPosted = false;
    bool m_reapPosted = false;
};

} // namespace nolv::capture::pulse
