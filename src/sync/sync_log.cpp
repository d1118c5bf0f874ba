/*
 * Defines the lcSync logging category under the name "nolv.sync".
 */
#include "sync/sync_log.h"

namespace nolv::sync {
Q_LOGGING_CATEGORY(lcSync, "nolv.sync")
}
