/*
 * Turns a realtime final into a transcript row. Its trailing white space is trimmed, and unusable
 * times are replaced by a duration estimated from the text length, placed right after the previous
 * row.
 */
#include "session/final_row.h"

#include <algorithm>

namespace nolv::session {

qint64 fallbackDurationMs(qsizetype textLength)
{
    // length × 62.5 = length × 125 / 2, rounded half away from zero (lengths are never negative).
    const qint64 rounded = (qint64(textLength) * 125 + 1) / 2;
    // Example: 20 code units give (2500 + 1) / 2 = 1250 ms; 5 give 313 (312.5 rounded up), which
    // is raised to 600; 100 give 6250, which is cut to 4000.
    return std::clamp<qint64>(rounded, 600, 4000);
}

QString withoutTrailingSpace(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

std::optional<TranscriptRow> rowForFinal(qint64 startMs, qint64 endMs, const QString &text, qint64 lastEnd)
{
    QString trimmed = withoutTrailingSpace(text);
    // Blank text, or text that is only white space, makes no row.
    if (trimmed.isEmpty())
        return std::nullopt;
    TranscriptRow row;
    // Example: start -1 and end 500, after a row ending at 3000 with a 20-unit text, becomes a row
    // from 3000 to 4250.
    if (startMs < 0 || endMs < 0 || endMs < startMs) {
        row.startMs = lastEnd;
        row.endMs = lastEnd + fallbackDurationMs(trimmed.size());
    } else {
        row.startMs = startMs;
        row.endMs = endMs;
    }
    row.text = std::move(trimmed);
    return row;
}

} // namespace nolv::session
