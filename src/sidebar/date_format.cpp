/*
 * Formats a date-time in local time as year-month-day hour:minute, padding every part except the
 * year to two digits.
 */
#include "sidebar/date_format.h"

namespace nolv::sidebar {

QString fmtShort(const QDateTime &date)
{
    const QDateTime local = date.toLocalTime();
    const QDate day = local.date();
    const QTime time = local.time();
    // Pads with a leading zero, so 7 becomes "07"; the year is not padded.
    const auto two = [](int value) { return QString::number(value).rightJustified(2, u'0'); };
    return QString::number(day.year()) + u'-' + two(day.month()) + u'-' + two(day.day()) + u' ' + two(time.hour()) + u':' + two(time.minute());
}

} // namespace nolv::sidebar
