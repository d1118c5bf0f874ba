/*
 * Defines the converter's logging category "nolv.converter".
 */
#include "converter/converter_log.h"

namespace nolv::converter {
Q_LOGGING_CATEGORY(lcConverter, "nolv.converter")
}
