#pragma once

#include "capture/audio_source_info.h"
#include "capture/plugin_channel.h"
#include "capture/stream.h"
#include "core/pcm_format.h"

#include <QByteArray>
#include <QCoroTask>

#include <memory>

namespace nolv::capture {

// Chunks of interleaved signed 16-bit little-endian PCM.
using PcmStream = Stream<QByteArray>;

// Thin client of the capture plug-in's two channels.
class SystemAudioCapture
{
public:
    static constexpr auto methodChannelName = "system_audio_capture/methods";
    static constexpr auto pcmChannelName = "system_audio_capture/pcm";
    static constexpr int sampleRate = pcm::kSampleRate;
    static constexpr int channels = pcm::kChannels;
    static constexpr int framesPerChunk = pcm::kFramesPerChunk;

    SystemAudioCapture();

    // The capturable sources, in the plug-in's order. A channel error is an error of the call.
    QCoro::Task<AudioSourceList> listSources() const;
    // Completes once the capture of `sourceId` runs (24000 Hz, mono, 2400-frame chunks).
    QCoro::Task<> start(QString sourceId) const;
    // Completes once the capture has stopped.
    QCoro::Task<> stop() const;

    // Every event is one PCM chunk; an event that is not a byte array arrives as an error.
    PcmStream pcmStream() const;

private:
    struct PcmBridge;

    MethodChannel m_methods;
    EventChannel m_events;
    // Converts the event channel's values into PCM chunks while somebody listens.
    std::shared_ptr<PcmBridge> m_pcm;
};

} // namespace nolv::capture
