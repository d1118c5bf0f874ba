/*
 * Defines the "nolv.update" logging category that updater messages go to.
 */
#include "update/update_log.h"

namespace nolv::update {
Q_LOGGING_CATEGORY(lcUpdate, "nolv.update")
}
