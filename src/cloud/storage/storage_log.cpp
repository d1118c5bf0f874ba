/*
 * Defines the storage client's logging category "nolv.cloud.storage".
 */
#include "cloud/storage/storage_log.h"

namespace nolv::cloud {
Q_LOGGING_CATEGORY(lcStorage, "nolv.cloud.storage")
}
