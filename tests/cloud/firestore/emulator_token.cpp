/*
 * Builds an unsigned JWT for the Firestore emulator. The header names no algorithm, and the
 * payload claims `uid` as a custom sign-in to `projectId`, valid for one hour from now. Each part
 * is compact JSON encoded as base64url.
 */
#include "emulator_token.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace nolv::test {

QString emulatorIdToken(const QString &uid, const QString &projectId)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("none")}, {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QJsonObject payload{
        {QStringLiteral("iss"), QStringLiteral("https://securetoken.google.com/") + projectId},
        {QStringLiteral("aud"), projectId},
        {QStringLiteral("auth_time"), now},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), now + 3600},
        {QStringLiteral("sub"), uid},
        {QStringLiteral("user_id"), uid},
        {QStringLiteral("firebase"), QJsonObject{{QStringLiteral("identities"), QJsonObject{}}, {QStringLiteral("sign_in_provider"), QStringLiteral("custom")}}},
    };
    const auto encode = [](const QJsonObject &object) {
        // JWT segments use base64url without the trailing '=' padding.
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // The final dot leaves the signature segment empty, which matches the "none" algorithm.
    return QString::fromLatin1(encode(header) + '.' + encode(payload) + '.');
}

} // namespace nolv::test
