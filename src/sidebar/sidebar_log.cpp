/*
 * Defines the sidebar logging category "nolv.sidebar" used by its warnings.
 */
#include "sidebar/sidebar_log.h"

namespace nolv::sidebar {
Q_LOGGING_CATEGORY(lcSidebar, "nolv.sidebar")
}
