#pragma once

#include <QtGlobal>

// The one PCM format that flows from capture through transcription to the recorder:
// interleaved signed 16-bit little-endian samples, 24000 Hz, one channel. Capture delivers it
// in chunks of 2400 frames (4800 bytes, 100 ms); consumers measure every chunk by its length.
namespace nolv::pcm {

inline constexpr int kSampleRate = 24000;
inline constexpr int kChannels = 1;
inline constexpr int kBitsPerSample = 16;
inline constexpr int kBytesPerFrame = kChannels * kBitsPerSample / 8;
inline constexpr int kBytesPerSecond = kSampleRate * kBytesPerFrame;
inline constexpr qint64 kBytesPerMs = kBytesPerSecond / 1000;
inline constexpr int kFramesPerChunk = 2400;
inline constexpr int kChunkBytes = kFramesPerChunk * kBytesPerFrame;
inline constexpr int kChunkMs = kFramesPerChunk * 1000 / kSampleRate;

static_assert(kBytesPerMs == 48 && kChunkBytes == 4800 && kChunkMs == 100);

// Duration of `bytes` of PCM in milliseconds: round(bytes / 48), halves away from zero.
constexpr qint64 durationMs(qint64 bytes)
{
    return bytes >= 0 ? (bytes + kBytesPerMs / 2) / kBytesPerMs : -((-bytes + kBytesPerMs / 2) / kBytesPerMs);
}

constexpr qint64 bytesForMs(qint64 ms)
{
    return ms * kBytesPerMs;
}

} // namespace nolv::pcm
