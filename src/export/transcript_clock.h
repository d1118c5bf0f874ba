#pragma once

#include <QByteArray>
#include <QString>

namespace nolv::exporting {

// "HH:MM:SS" from milliseconds (seconds rounded down, hours may have more than two digits);
// "—:—:—" for a negative (missing) time. The same clock labels rows on screen.
QString fmtClock(qint64 ms);

// "HH:MM:SS,mmm", the SubRip time form, for ms >= 0. A negative value has no SubRip form:
// callers substitute a real time first (see renderSrt).
QString fmtSrtTime(qint64 ms);

// The same two forms appended to a UTF-8 buffer, for writers of large files.
void appendClock(QByteArray &out, qint64 ms);
void appendSrtTime(QByteArray &out, qint64 ms);

} // namespace nolv::exporting
