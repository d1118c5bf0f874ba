#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

namespace nolv::session {

Q_DECLARE_LOGGING_CATEGORY(lcSession)

// "[" + local time in ISO-8601 extended form with milliseconds and no zone + "][" + tag + "] "
// + message: the form of the live session's own log lines.
QString sessionLogLine(const QDateTime &localTime, const QString &tag, const QString &message);

// Writes one such line, stamped now.
void sessionLog(const QString &tag, const QString &message);

// Writes a line as it is (lines of other components that begin with their own tag).
void plainLog(const QString &line);

} // namespace nolv::session
