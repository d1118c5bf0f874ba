/*
 * Defines the logging category the store's failure lines are written under.
 */
#include "store/store_log.h"

namespace nolv::store {
Q_LOGGING_CATEGORY(lcStore, "nolv.store")
}
