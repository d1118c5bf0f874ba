/*
 * Turns millisecond offsets into clock, minute and range texts, padding each field to two digits
 * with zeros and leaving the leading field unbounded.
 */
#include "transcript/time_format.h"

namespace nolv::transcript {
namespace {

constexpr QChar kNoBreakSpace{0x00A0};
constexpr QChar kRightArrow{0x2192};

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

QString fmtClock(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("\u2014:\u2014:\u2014");
    // Milliseconds are truncated: 3 723 999 ms is 3723 s, which reads "01:02:03".
    const qint64 s = ms / 1000;
    return twoDigits(s / 3600) + u':' + twoDigits((s % 3600) / 60) + u':' + twoDigits(s % 60);
}

QString fmtMmSs(qint64 ms)
{
    // For example, 4 500 000 ms is 4500 s, which reads "75:00".
    const qint64 s = ms > 0 ? ms / 1000 : 0;
    return twoDigits(s / 60) + u':' + twoDigits(s % 60);
}

QString timeRangeText(qint64 startMs, qint64 endMs)
{
    return fmtClock(startMs) + kNoBreakSpace + kRightArrow + kNoBreakSpace + fmtClock(endMs);
}

QString liveTimeSample()
{
    // Gives "00:00:00", the arrow, then "00:00:00".
    return timeRangeText(0, 0);
}

} // namespace nolv::transcript
