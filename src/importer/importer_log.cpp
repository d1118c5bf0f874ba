/*
 * Defines the importer's logging category, "nolv.importer", that the header declares.
 */
#include "importer/importer_log.h"

namespace nolv::importer {
Q_LOGGING_CATEGORY(lcImporter, "nolv.importer")
}
