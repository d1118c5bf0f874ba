#pragma once

#include "cloud/model/transcript_row.h"

#include <optional>

namespace nolv::session {

// The duration a final's row gets when its own times are unusable: 62.5 ms per UTF-16 code
// unit of its text, rounded (halves away from zero), kept between 600 and 4000 ms.
qint64 fallbackDurationMs(qsizetype textLength);

// `text` without the white space at its end (the worker's finals end with a line feed).
QString withoutTrailingSpace(const QString &text);

// The row a final becomes after the row ending at `lastEnd` (0 when there is none), or none
// when its text is blank. Times are kept unless one is negative or the end precedes the
// start; then the row follows the last one for the fallback duration.
std::optional<TranscriptRow> rowForFinal(qint64 startMs, qint64 endMs, const QString &text, qint64 lastEnd);

} // namespace nolv::session
