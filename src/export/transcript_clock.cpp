/*
 * Formats millisecond times as fixed-width clock text. Zero-padded fields are written into a stack
 * buffer and then appended to a byte buffer. The SubRip and WebVTT forms differ only in the
 * separator before the milliseconds. The screen clock drops the milliseconds and shows a dash form
 * for negative times.
 */
#include "export/transcript_clock.h"

namespace nolv::exporting {
namespace {

// Writes `value` in decimal, zero-padded to at least `width` digits; returns the end.
char *writePadded(char *out, qint64 value, int width)
{
    char digits[20];
    int count = 0;
    // The do-while writes one digit even for 0. A field wider than its width is not cut short: 100
    // hours writes "100".
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = count; i < width; ++i)
        *out++ = '0';
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

constexpr char kMissingClock[] = "\u2014:\u2014:\u2014";

void appendCueTime(QByteArray &out, qint64 ms, char fractionSeparator)
{
    if (ms < 0)
        ms = 0; // never reached through the renderers, which substitute missing times
    char buffer[40];
    // For example, 3723456 ms splits into 1 h, 2 min, 3 s and 456 ms, giving "01:02:03,456" for
    // SubRip.
    char *end = writePadded(buffer, ms / 3600000, 2);
    *end++ = ':';
    end = writePadded(end, (ms % 3600000) / 60000, 2);
    *end++ = ':';
    end = writePadded(end, (ms % 60000) / 1000, 2);
    *end++ = fractionSeparator;
    end = writePadded(end, ms % 1000, 3);
    out.append(buffer, end - buffer);
}

} // namespace

void appendClock(QByteArray &out, qint64 ms)
{
    if (ms < 0) {
        out.append(kMissingClock);
        return;
    }
    // Seconds are rounded down: 59999 ms shows "00:00:59".
    const qint64 s = ms / 1000;
    char buffer[32];
    char *end = writePadded(buffer, s / 3600, 2);
    *end++ = ':';
    end = writePadded(end, (s % 3600) / 60, 2);
    *end++ = ':';
    end = writePadded(end, s % 60, 2);
    out.append(buffer, end - buffer);
}

void appendSrtTime(QByteArray &out, qint64 ms)
{
    appendCueTime(out, ms, ',');
}

void appendVttTime(QByteArray &out, qint64 ms)
{
    appendCueTime(out, ms, '.');
}

QString fmtSrtTime(qint64 ms)
{
    QByteArray out;
    appendSrtTime(out, ms);
    return QString::fromLatin1(out);
}

} // namespace nolv::exporting
