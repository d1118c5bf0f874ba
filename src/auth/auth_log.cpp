/*
 * Defines the lcAuth logging category under the name "nolv.auth".
 */
#include "auth/auth_log.h"

namespace nolv::auth {
Q_LOGGING_CATEGORY(lcAuth, "nolv.auth")
}
