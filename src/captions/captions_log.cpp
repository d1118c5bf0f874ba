/*
 * Defines the captions logging category, named "nolv.captions".
 */
#include "captions/captions_log.h"

namespace nolv::captions {
Q_LOGGING_CATEGORY(lcCaptions, "nolv.captions")
}
