#include "session/session_log.h"

namespace nolv::session {

Q_LOGGING_CATEGORY(lcSession, "nolv.session")

QString sessionLogLine(const QDateTime &localTime, const QString &tag, const QString &message)
{
    // Formatted by hand: Qt's ISO form appends the zone for some time specs.
    const QString stamp = localTime.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    return u'[' + stamp + QStringLiteral("][") + tag + QStringLiteral("] ") + message;
}

void sessionLog(const QString &tag, const QString &message)
{
    qCInfo(lcSession).noquote() << sessionLogLine(QDateTime::currentDateTime(), tag, message);
}

void plainLog(const QString &line)
{
    qCInfo(lcSession).noquote() << line;
}

} // namespace nolv::session
