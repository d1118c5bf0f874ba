/*
 * Translates gRPC status codes into the error values the rest of the cloud code uses, and sorts
 * them into codes a listener can recover from and codes that end it. codeName supplies the text
 * code and toCloudError pairs it with the server's message. isTransient is consulted separately,
 * when a stream has ended.
 */
#include "cloud/firestore/status_mapping.h"

namespace nolv::cloud::firestore_detail {

QString codeName(int grpcCode)
{
    switch (grpcCode) {
    case grpc::OK: return QStringLiteral("ok");
    case grpc::CANCELLED: return QStringLiteral("cancelled");
    case grpc::UNKNOWN: return QStringLiteral("unknown");
    case grpc::INVALID_ARGUMENT: return QStringLiteral("invalid-argument");
    case grpc::DEADLINE_EXCEEDED: return QStringLiteral("deadline-exceeded");
    case grpc::NOT_FOUND: return QStringLiteral("not-found");
    case grpc::ALREADY_EXISTS: return QStringLiteral("already-exists");
    case grpc::PERMISSION_DENIED: return QStringLiteral("permission-denied");
    case grpc::RESOURCE_EXHAUSTED: return QStringLiteral("resource-exhausted");
    case grpc::FAILED_PRECONDITION: return QStringLiteral("failed-precondition");
    case grpc::ABORTED: return QStringLiteral("aborted");
    case grpc::OUT_OF_RANGE: return QStringLiteral("out-of-range");
    case grpc::UNIMPLEMENTED: return QStringLiteral("unimplemented");
    case grpc::INTERNAL: return QStringLiteral("internal");
    case grpc::UNAVAILABLE: return QStringLiteral("unavailable");
    case grpc::DATA_LOSS: return QStringLiteral("data-loss");
    case grpc::UNAUTHENTICATED: return QStringLiteral("unauthenticated");
    // Any integer outside the listed enumerators, such as 99, gets the same name as UNKNOWN.
    default: return QStringLiteral("unknown");
    }
}

CloudError toCloudError(int grpcCode, const std::string &message)
{
    const QString code = codeName(grpcCode);
    // An empty server message is replaced by the code name, so a bare NOT_FOUND becomes
    // CloudError("not-found", "not-found") rather than an error with empty text.
    return CloudError(code, message.empty() ? code : QString::fromStdString(message));
}

CloudError toCloudError(const grpc::Status &status)
{
    return toCloudError(status.error_code(), status.error_message());
}

bool isTransient(grpc::StatusCode code)
{
    switch (code) {
    case grpc::OK: // the service closed a healthy stream
    case grpc::CANCELLED:
    case grpc::UNKNOWN:
    case grpc::DEADLINE_EXCEEDED:
    case grpc::RESOURCE_EXHAUSTED:
    case grpc::ABORTED:
    case grpc::INTERNAL:
    case grpc::UNAVAILABLE:
    case grpc::UNAUTHENTICATED:
        return true;
    // Every code not listed, such as PERMISSION_DENIED, NOT_FOUND or INVALID_ARGUMENT, counts as
    // final.
    default:
        return false;
    }
}

} // namespace nolv::cloud::firestore_detail
