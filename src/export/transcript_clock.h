#pragma once

#include <QByteArray>
#include <QString>

namespace nolv::exporting {

// "HH:MM:SS,mmm", the SubRip time form, for ms >= 0. A negative value has no SubRip form:
// callers substitute a real time first (see renderSrt).
QString fmtSrtTime(qint64 ms);

// The same form appended to a UTF-8 buffer, for writers of large files.
void appendSrtTime(QByteArray &out, qint64 ms);

// "HH:MM:SS.mmm", the WebVTT time form, appended likewise (a negative value as 0).
void appendVttTime(QByteArray &out, qint64 ms);

// The clock that labels rows on screen (transcript::fmtClock: "HH:MM:SS", seconds rounded
// down, hours unwrapped; "—:—:—" for a negative, missing, time), appended to a UTF-8 buffer.
void appendClock(QByteArray &out, qint64 ms);

} // namespace nolv::exporting
