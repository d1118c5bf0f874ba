/*
 * Defines the capture logging category, named "nolv.capture".
 */
#include "capture/capture_log.h"

namespace nolv::capture {
Q_LOGGING_CATEGORY(lcCapture, "nolv.capture")
}
