/*
 * Builds identities that the local Firebase emulators accept without checking any signature:
 * Google claims as compact JSON, unsigned JWTs, and Firebase ID tokens valid for one hour.
 * signInWithGoogle places claims from googleClaims in a signInWithIdp form body. It posts that
 * body to the Auth emulator named by an Emulators value and returns the account's uid and ID
 * token. It throws when either of those is missing.
 */
#include "support/emulator_accounts.h"

#include "support/await.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <stdexcept>

namespace nolv::test {
namespace {

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QString googleClaims(const QJsonObject &claims)
{
    return QString::fromUtf8(compactJson(claims));
}

QString unsignedJwt(const QJsonObject &claims)
{
    // Each part is base64url with no '=' padding. The header names no algorithm and the third
    // part, the signature, stays empty, so the result ends in a dot.
    const auto part = [](const QByteArray &json) {
        return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(R"({"alg":"none","typ":"JWT"})") + '.' + part(compactJson(claims)) + '.');
}

QString emulatorIdToken(const QString &uid, const QString &projectId)
{
    // One clock reading serves auth_time, iat and exp, so exp is always 3600 s after iat: a
    // reading of 1700000000 gives exp 1700003600.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return unsignedJwt({
        {QStringLiteral("iss"), QStringLiteral("https://securetoken.google.com/") + projectId},
        {QStringLiteral("aud"), projectId},
        {QStringLiteral("auth_time"), now},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), now + 3600},
        {QStringLiteral("sub"), uid},
        {QStringLiteral("user_id"), uid},
        {QStringLiteral("firebase"),
         QJsonObject{{QStringLiteral("identities"), QJsonObject{}}, {QStringLiteral("sign_in_provider"), QStringLiteral("custom")}}},
    });
}

SignedInUser signInWithGoogle(const Emulators &emulators, const QString &googleId)
{
    const QJsonObject claims{{QStringLiteral("sub"), googleId},
                             {QStringLiteral("email"), googleId + QStringLiteral("@example.com")},
                             {QStringLiteral("name"), QStringLiteral("Test ") + googleId},
                             {QStringLiteral("picture"), QStringLiteral("http://127.0.0.1/none.png")}};
    // The JSON claims are percent-encoded because postBody is itself a form body that carries both
    // id_token and providerId.
    const QByteArray postBody = "id_token=" + QUrl::toPercentEncoding(googleClaims(claims)) + "&providerId=google.com";
    const QJsonObject body{{QStringLiteral("postBody"), QString::fromLatin1(postBody)},
                           {QStringLiteral("requestUri"), QStringLiteral("http://localhost")},
                           {QStringLiteral("returnSecureToken"), true}};
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=test")
                                     .arg(emulators.authHost)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network.post(request, compactJson(body));
    await([](QNetworkReply *r) -> QCoro::Task<> { co_await qCoro(r).waitForFinished(); }(reply));
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    SignedInUser user{answer.value(QLatin1String("localId")).toString(), answer.value(QLatin1String("idToken")).toString()};
    // A failed request or an error answer leaves one of these empty, so the failure surfaces here
    // as an exception rather than as an empty user.
    if (user.uid.isEmpty() || user.idToken.isEmpty())
        throw std::runtime_error("signInWithIdp on the Auth emulator failed");
    return user;
}

} // namespace nolv::test
