#pragma once

#include "cloud/cloud_error.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

namespace nolv::cloud::storage_errors {

// The failures of the storage client, with the codes and texts of the Firebase clients.
CloudError objectNotFound(const QString &path);
CloudError unauthorized(const QString &path);
CloudError unauthenticated();
CloudError quotaExceeded(const QString &bucket);
CloudError retryLimitExceeded();
CloudError noDownloadUrl();
CloudError unknown(const QString &detail);

// The error for a completed exchange that did not succeed: by HTTP status first, then by the
// network error; `body` is the service's answer (a JSON error object, plain text, or empty).
CloudError fromResponse(int httpStatus, QNetworkReply::NetworkError networkError, const QString &networkErrorText,
                        const QByteArray &body, const QString &path, const QString &bucket);

// Whether trying the same request again later may succeed: no answer at all (including a
// stalled transfer), or 408, 429, 5xx.
bool isTransient(int httpStatus, QNetworkReply::NetworkError networkError);

} // namespace nolv::cloud::storage_errors
