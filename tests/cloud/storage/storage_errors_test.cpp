/*
 * Checks storage_errors without any network. fromResponse turns an HTTP status, a Qt network
 * error, the error text, the response body, the object path and the bucket into a code and a
 * message. isTransient decides which failures are retried.
 */
#include "cloud/storage/storage_errors.h"

#include <gtest/gtest.h>

namespace errors = nolv::cloud::storage_errors;

namespace {

// One row of the table: what the service answered, and the code and message the caller should see.
struct Case
{
    int status;
    QNetworkReply::NetworkError network;
    QByteArray body;
    const char *code;
    const char *message;
};

// How an answer the service gave (or did not give) becomes the error the callers see.
TEST(StorageErrors, AnswersMapToFirebaseCodes)
{
    const QString path = QStringLiteral("users/u1/recordings/rec_1700000000000.mp3");
    // Some rows use a fixed message and ignore the body: 404 names the path, 403 drops the JSON
    // "Permission denied" text, 402 names the bucket. For other statuses the message comes from
    // the body: the JSON error.message for 400, and the trimmed text for 409 ("plain words\n"
    // becomes "HTTP 409: plain words"). An empty body leaves just "HTTP 500". With status 0 the
    // message is the error text passed as the third argument.
    const QList<Case> cases{
        {404, QNetworkReply::ContentNotFoundError, "Not Found", "object-not-found",
         "Object 'users/u1/recordings/rec_1700000000000.mp3' does not exist."},
        {403, QNetworkReply::ContentAccessDenied, R"({"error":{"code":403,"message":"Permission denied. No READ permission."}})",
         "unauthorized", "User does not have permission to access 'users/u1/recordings/rec_1700000000000.mp3'."},
        {401, QNetworkReply::AuthenticationRequiredError, "", "unauthenticated",
         "User is not authenticated, please authenticate using Firebase Authentication and try again."},
        {402, QNetworkReply::UnknownContentError, "", "quota-exceeded", "Quota for bucket 'b.appspot.com' exceeded."},
        {400, QNetworkReply::ProtocolInvalidOperationError, R"({"error":{"code":400,"message":"Invalid upload offset"}})",
         "unknown", "HTTP 400: Invalid upload offset"},
        {409, QNetworkReply::ContentConflictError, "plain words\n", "unknown", "HTTP 409: plain words"},
        {500, QNetworkReply::InternalServerError, "", "unknown", "HTTP 500"},
        {0, QNetworkReply::HostNotFoundError, "", "unknown", "Host nowhere not found"},
    };
    for (const Case &c : cases) {
        // Each failure is labelled with its status, since all rows run in one test.
        SCOPED_TRACE(c.status);
        const auto error = errors::fromResponse(c.status, c.network, QStringLiteral("Host nowhere not found"), c.body, path,
                                                QStringLiteral("b.appspot.com"));
        EXPECT_EQ(error.code(), QString::fromLatin1(c.code));
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    }
}

// Retried: failed connections with no status (including a cancelled, stalled transfer), 503, 429
// and 408. Not retried: 404, 403 and 400, which would fail the same way again.
TEST(StorageErrors, OnlyLostConnectionsAndOverloadAreRetried)
{
    EXPECT_TRUE(errors::isTransient(0, QNetworkReply::ConnectionRefusedError));
    EXPECT_TRUE(errors::isTransient(0, QNetworkReply::OperationCanceledError)); // a stalled transfer
    EXPECT_TRUE(errors::isTransient(503, QNetworkReply::ServiceUnavailableError));
    EXPECT_TRUE(errors::isTransient(429, QNetworkReply::UnknownContentError));
    EXPECT_TRUE(errors::isTransient(408, QNetworkReply::UnknownContentError));
    EXPECT_FALSE(errors::isTransient(404, QNetworkReply::ContentNotFoundError));
    EXPECT_FALSE(errors::isTransient(403, QNetworkReply::ContentAccessDenied));
    EXPECT_FALSE(errors::isTransient(400, QNetworkReply::ProtocolInvalidOperationError));
}

} // namespace
