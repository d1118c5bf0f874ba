#pragma once

#include "cloud/cloud_error.h"

#include <grpcpp/support/status.h>

namespace nolv::cloud::firestore_detail {

// The Firebase clients' name of a gRPC status code ("permission-denied", "not-found", ...).
QString codeName(int grpcCode);

CloudError toCloudError(const grpc::Status &status);
CloudError toCloudError(int grpcCode, const std::string &message);

// Whether a listener may recover from this end of its stream by reconnecting.
bool isTransient(grpc::StatusCode code);

} // namespace nolv::cloud::firestore_detail
