/*
 * Builds the CloudError values the storage client throws, each with a fixed code and a message
 * naming the path or bucket involved. fromResponse turns a finished but failed exchange into one
 * of them, checking the HTTP status first and then falling back to the service's own text or the
 * network error. isTransient is a separate check on the same status and error that decides whether
 * repeating the request is worth trying.
 */
#include "cloud/storage/storage_errors.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace nolv::cloud::storage_errors {
namespace {

// The text the service put in its answer: the "message" of a JSON error object, else the
// plain text itself (kept short).
QString serverText(const QByteArray &body)
{
    // A body that is empty or not JSON gives a null document, so the plain-text fallback below
    // handles it.
    const QJsonDocument json = QJsonDocument::fromJson(body);
    if (json.isObject()) {
        const QJsonValue error = json.object().value(QLatin1String("error"));
        // "error" may be an object carrying a "message" or a bare string. Any other form gives an
        // empty message, which falls through to the raw body.
        const QString message = error.isObject() ? error.toObject().value(QLatin1String("message")).toString()
                                                 : error.toString();
        if (!message.isEmpty())
            return message;
    }
    // Only the first 500 bytes are kept, so a long error page does not flood the message.
    return QString::fromUtf8(body.left(500)).trimmed();
}

} // namespace

CloudError objectNotFound(const QString &path)
{
    return CloudError(QStringLiteral("object-not-found"), QStringLiteral("Object '%1' does not exist.").arg(path));
}

CloudError unauthorized(const QString &path)
{
    return CloudError(QStringLiteral("unauthorized"), QStringLiteral("User does not have permission to access '%1'.").arg(path));
}

CloudError unauthenticated()
{
    return CloudError(QStringLiteral("unauthenticated"),
                      QStringLiteral("User is not authenticated, please authenticate using Firebase Authentication and try again."));
}

CloudError quotaExceeded(const QString &bucket)
{
    return CloudError(QStringLiteral("quota-exceeded"), QStringLiteral("Quota for bucket '%1' exceeded.").arg(bucket));
}

CloudError retryLimitExceeded()
{
    return CloudError(QStringLiteral("retry-limit-exceeded"), QStringLiteral("Max retry time for operation exceeded, please try again."));
}

CloudError noDownloadUrl()
{
    return CloudError(QStringLiteral("no-download-url"), QStringLiteral("The given file does not have any download URLs."));
}

CloudError unknown(const QString &detail)
{
    return CloudError(QStringLiteral("unknown"),
                      detail.isEmpty() ? QStringLiteral("An unknown error occurred.") : detail);
}

CloudError fromResponse(int httpStatus, QNetworkReply::NetworkError, const QString &networkErrorText,
                        const QByteArray &body, const QString &path, const QString &bucket)
{
    switch (httpStatus) {
    case 401:
        return unauthenticated();
    case 402:
        return quotaExceeded(bucket);
    case 403:
        return unauthorized(path);
    case 404:
        return objectNotFound(path);
    default:
        break;
    }
    // Every other status gets the service's text. For example, 500 with
    // {"error":{"message":"Backend error"}} gives "HTTP 500: Backend error", and 500 with an empty
    // body gives "HTTP 500".
    const QString text = serverText(body);
    if (httpStatus != 0)
        return unknown(text.isEmpty() ? QStringLiteral("HTTP %1").arg(httpStatus) : QStringLiteral("HTTP %1: %2").arg(httpStatus).arg(text));
    // Status 0 means no HTTP answer arrived, so Qt's network error text is the only detail there
    // is.
    return unknown(networkErrorText);
}

bool isTransient(int httpStatus, QNetworkReply::NetworkError networkError)
{
    // A transfer that stalls past its timeout ends as "canceled" in Qt; it is a lost connection.
    if (httpStatus == 0)
        return networkError != QNetworkReply::NoError;
    // 401, 403 and 404 are deliberately not transient: repeating them cannot change the answer.
    return httpStatus == 408 || httpStatus == 429 || (httpStatus >= 500 && httpStatus < 600);
}

} // namespace nolv::cloud::storage_errors
