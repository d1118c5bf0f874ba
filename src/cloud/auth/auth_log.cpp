/*
 * Defines the lcAuth logging category under the name nolv.cloud.auth.
 */
#include "cloud/auth/auth_log.h"

namespace nolv::cloud {
Q_LOGGING_CATEGORY(lcAuth, "nolv.cloud.auth")
}
