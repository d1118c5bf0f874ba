/*
 * Helpers for asking the local Firebase emulators as their owner. emulatorOwnerProblem only
 * inspects the settings and describes why that cannot be done. emulatorUserIds pages through the
 * Auth emulator's account listing, collecting every uid, and throws as soon as one request fails.
 */
#include "converter/emulator_users.h"

#include "core/exception.h"
#include "env/emulator_hosts_problem.h"
#include "env/settings.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <memory>

namespace nolv::converter {

QString emulatorOwnerProblem(const env::Settings &settings)
{
    const env::EmulatorHosts &hosts = settings.emulators;
    // All three emulator hosts must be set, and local mode on, before the hosts themselves are
    // checked for usability.
    if (!settings.localMode || hosts.auth.isEmpty() || hosts.firestore.isEmpty() || hosts.storage.isEmpty())
        return QStringLiteral("local mode needs FIREBASE_AUTH_EMULATOR_HOST, FIRESTORE_EMULATOR_HOST and FIREBASE_STORAGE_EMULATOR_HOST");
    return env::emulatorHostsProblem(hosts);
}

QCoro::Task<QStringList> emulatorUserIds(QNetworkAccessManager &network, const env::Settings &settings)
{
    QStringList uids;
    QString pageToken;
    do {
        // Each page is a fresh request to accounts:batchGet for the configured project on the Auth
        // emulator host.
        QUrl url(QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/projects/%2/accounts:batchGet")
                     .arg(settings.emulators.auth, settings.firebase.projectId));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("maxResults"), QStringLiteral("1000"));
        if (!pageToken.isEmpty())
            query.addQueryItem(QStringLiteral("nextPageToken"), pageToken);
        url.setQuery(query);
        QNetworkRequest request(url);
        // The emulators accept the token "owner" as administrative access, so the listing is not
        // limited to one user.
        request.setRawHeader("Authorization", "Bearer owner");
        // A request that stalls for 10 seconds is aborted and then reported by the error check
        // below.
        request.setTransferTimeout(10000);
        std::unique_ptr<QNetworkReply> reply(co_await network.get(request));
        const QByteArray body = reply->readAll();
        if (reply->error() != QNetworkReply::NoError)
            throw Exception(QStringLiteral("the Auth emulator at %1 could not list its accounts: %2").arg(settings.emulators.auth, reply->errorString()));
        // A body that is not a JSON object gives an empty object, which means no users and no next
        // page, so the loop ends.
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        for (const QJsonValue &user : answer.value(QStringLiteral("users")).toArray()) {
            const QString uid = user.toObject().value(QStringLiteral("localId")).toString();
            if (!uid.isEmpty())
                uids << uid;
        }
        // A missing nextPageToken becomes empty and ends the loop. For example, 2500 accounts take
        // three requests of at most 1000 each.
        pageToken = answer.value(QStringLiteral("nextPageToken")).toString();
    } while (!pageToken.isEmpty());
    co_return uids;
}

} // namespace nolv::converter
