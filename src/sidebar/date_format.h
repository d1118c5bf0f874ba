#pragma once

#include <QDateTime>
#include <QString>

namespace nolv::sidebar {

// A local date-time as "2024-03-07 09:05": the year as a plain number, then month, day, hour
// (0-23) and minute, each two digits.
QString fmtShort(const QDateTime &date);

} // namespace nolv::sidebar
