/*
 * Defines lcHome, the home screen's logging category, under the name "nolv.home".
 */
#include "home/home_log.h"

namespace nolv::home {
Q_LOGGING_CATEGORY(lcHome, "nolv.home")
}
