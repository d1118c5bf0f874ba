/*
 * Defines the "nolv.app" logging category that start-up and the application's services log
 * through.
 */
#include "app_log.h"

namespace nolv::app {
Q_LOGGING_CATEGORY(lcApp, "nolv.app")
}
