#pragma once

#include <QString>

// The time texts of the transcript view and the player bar.
namespace nolv::transcript {

// A millisecond offset as HH:MM:SS (hours not wrapped: 100 hours read "100:00:00"), or
// "—:—:—" when negative (a stored row without that time).
QString fmtClock(qint64 ms);

// A duration as MM:SS, minutes not wrapped at 60 ("75:00"); negative counts as zero.
QString fmtMmSs(qint64 ms);

// A row's time text: start and end joined by "→" between two no-break spaces, so the column
// never breaks around the arrow.
QString timeRangeText(qint64 startMs, qint64 endMs);

// What the live row's "…" column is measured on: the widest ordinary time text.
QString liveTimeSample();

// The live row's time column.
inline constexpr QChar kEllipsis{0x2026};

} // namespace nolv::transcript
