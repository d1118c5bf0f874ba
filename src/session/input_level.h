#pragma once

#include <QByteArray>

namespace nolv::session {

// The loudness of a chunk of s16le PCM for a level meter: its RMS on a decibel scale, 0 at
// -60 dBFS and below, 1 at full scale.
double inputLevel(const QByteArray &pcm);

} // namespace nolv::session
