/*
 * Signs a test Google account in on the Auth emulator and returns its uid and ID token.
 * signInWithGoogle puts the account's claims, as plain compact JSON, into the id_token field of a
 * form-encoded postBody. It posts that to the emulator's signInWithIdp endpoint and blocks on the
 * reply through await. It then reads localId and idToken from the JSON answer, and throws if
 * either is empty.
 */
#pragma once

#include "support/await.h"
#include "support/emulators.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <stdexcept>

namespace nolv::test {

// A Google account signed in on the Auth emulator.
struct SignedInUser
{
    QString uid;
    QString idToken;
};

// Signs in (creating the account on first use) the Google account `googleId` through
// accounts:signInWithIdp, as the application does after the account chooser.
inline SignedInUser signInWithGoogle(const Emulators &emulators, const QString &googleId)
{
    // The claims go out unsigned as raw JSON. The email and name are derived from googleId, so the
    // same googleId always sends the same claims.
    const QJsonObject claims{{QStringLiteral("sub"), googleId},
                             {QStringLiteral("email"), googleId + QStringLiteral("@example.com")},
                             {QStringLiteral("name"), QStringLiteral("Test ") + googleId},
                             {QStringLiteral("picture"), QStringLiteral("http://127.0.0.1/none.png")}};
    // postBody is itself form-encoded, so the JSON is percent-encoded. Without that, a '&' or '='
    // inside it would split the id_token field.
    const QByteArray postBody = "id_token=" + QUrl::toPercentEncoding(QString::fromUtf8(QJsonDocument(claims).toJson(QJsonDocument::Compact)))
        + "&providerId=google.com";
    const QJsonObject body{{QStringLiteral("postBody"), QString::fromLatin1(postBody)},
                           {QStringLiteral("requestUri"), QStringLiteral("http://localhost")},
                           {QStringLiteral("returnSecureToken"), true}};
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=test")
                                     .arg(emulators.authHost)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The coroutine only waits for the reply to finish, and await blocks until it has; the reply
    // is read only after that.
    await([](QNetworkReply *r) -> QCoro::Task<> { co_await qCoro(r).waitForFinished(); }(reply));
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    SignedInUser user{answer.value(QLatin1String("localId")).toString(), answer.value(QLatin1String("idToken")).toString()};
    // A failed request or a non-JSON body leaves answer empty, so both fields come out empty and
    // the sign-in fails here rather than later.
    if (user.uid.isEmpty() || user.idToken.isEmpty())
        throw std::runtime_error("signInWithIdp on the Auth emulator failed");
    return user;
}

} // namespace nolv::test
