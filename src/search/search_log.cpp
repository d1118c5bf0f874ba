/*
 * Defines the "nolv.search" logging category that the header declares.
 */
#include "search/search_log.h"

namespace nolv::search {
Q_LOGGING_CATEGORY(lcSearch, "nolv.search")
}
