#pragma once

#include "audiofile/pcm_source.h"

#include <QByteArray>
#include <QList>

namespace nolv::retranscribe {

// One piece of a long recording: frames [startFrame, endFrame).
struct PieceSpan
{
    qint64 startFrame = 0;
    qint64 endFrame = 0;

    friend bool operator==(const PieceSpan &, const PieceSpan &) = default;
};

struct SplitOptions
{
    qint64 maxPieceMs = 600000;
    // Each cut is made within this last stretch before a piece would grow too long (at most
    // half a piece), at the middle of its quietest `quietStretchMs`.
    qint64 searchWindowMs = 120000;
    qint64 quietStretchMs = 300;
    qint64 blockMs = 20;
};

// Consecutive pieces covering the whole recording, each at most `maxPieceMs` long, cut at
// pauses. Reads only the search windows, a block at a time: memory does not grow with the
// recording. Throws audiofile::AudioFileError when the file cannot be read.
QList<PieceSpan> planPieces(audiofile::PcmSource &source, const SplitOptions &options);

// The frames of `span` as a mono MP3 file held in memory.
QByteArray encodePiece(audiofile::PcmSource &source, const PieceSpan &span, int bitrateKbps);

// The audio from `startMs` to `endMs` of the recording as an MP3 data URL
// ("data:audio/mpeg;base64,...").
QByteArray clipDataUrl(audiofile::PcmSource &source, qint64 startMs, qint64 endMs, int bitrateKbps);

} // namespace nolv::retranscribe
