#pragma once

#include <QString>

#include <optional>

namespace nolv {

// One row of a transcript, immutable once made. Offsets are milliseconds from the start of
// the capture (or of the recording, for re-transcribed rows); -1 where a stored row lacks one.
struct TranscriptRow
{
    qint64 startMs = -1;
    qint64 endMs = -1;
    QString text;
    std::optional<QString> speaker; // absent for live rows; set by re-transcription

    friend bool operator==(const TranscriptRow &, const TranscriptRow &) = default;
};

} // namespace nolv
