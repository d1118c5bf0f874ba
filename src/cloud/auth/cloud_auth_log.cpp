/*
 * Defines the lcCloudAuth logging category under the name nolv.cloud.auth.
 */
#include "cloud/auth/cloud_auth_log.h"

namespace nolv::cloud {
Q_LOGGING_CATEGORY(lcCloudAuth, "nolv.cloud.auth")
}
