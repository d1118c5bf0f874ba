/*
 * Parses each non-empty emulator host as the authority of an http URL and returns a message for
 * the first one that is not a bare host with a port, checking auth, Firestore and storage in that
 * order.
 */
#include "env/emulator_hosts_problem.h"

#include <QUrl>

namespace nolv::env {

QString emulatorHostsProblem(const EmulatorHosts &hosts)
{
    const std::pair<const char *, const QString *> variables[] = {
        {"FIREBASE_AUTH_EMULATOR_HOST", &hosts.auth},
        {"FIRESTORE_EMULATOR_HOST", &hosts.firestore},
        {"FIREBASE_STORAGE_EMULATOR_HOST", &hosts.storage},
    };
    for (const auto &[variable, value] : variables) {
        if (value->isEmpty())
            continue;
        const QUrl url(QStringLiteral("http://") + *value, QUrl::StrictMode);
        const QString shown = QStringLiteral("%1=%2").arg(QLatin1String(variable), *value);
        if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || !url.userInfo().isEmpty())
            return QStringLiteral("%1 is not a host and port such as 127.0.0.1:9099.").arg(shown);
        // port() gives -1 when no port is written, as in "localhost".
        if (url.port() <= 0)
            return QStringLiteral("%1 has no port: write it as host:port, for example %2:9099.").arg(shown, url.host());
    }
    return QString();
}

} // namespace nolv::env
