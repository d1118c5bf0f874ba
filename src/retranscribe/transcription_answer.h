#pragma once

#include "cloud/model/transcript_row.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace nolv::retranscribe {

// The segment list of a diarized transcription answer, from the first shape that applies:
//  1. "diarization" is an object whose "segments" is a list: that list;
//  2. the top-level "segments" is a list: that list;
//  3. the top-level "text" (absent counts as "") trimmed, when not empty: one segment from 0
//     to 0.06 s per UTF-16 code unit of it, without speaker; otherwise an empty list.
// Throws nolv::Exception when the body is not a JSON object.
nlohmann::json segmentsOfAnswer(const QString &body);

// The rows of a segment list, in its order (not sorted):
// - anything but an object is skipped, and so is a segment whose "start" (else "startMs")
//   or "end" (else "endMs") is not a number (absent or null counts as 0);
// - when the segment has a key "startMs" or "endMs", both values are milliseconds and are
//   truncated; otherwise both are seconds, times 1000 rounded half away from zero. A value
//   no 64-bit integer can hold skips the segment;
// - the text loses its trailing white space (not its leading); rows with empty text count;
// - the speaker is normalizeSpeaker() of "speaker", else "speaker_label", else "speakerId",
//   and absent when that is "".
// Throws nolv::Exception when a counted segment's "text" is neither text nor null.
QList<TranscriptRow> rowsOfSegments(const nlohmann::json &segments);

// Text without its trailing white space.
QString trimmedEnd(const QString &text);

} // namespace nolv::retranscribe
