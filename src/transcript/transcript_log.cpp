/*
 * Defines the lcTranscript logging category under the name "nolv.transcript".
 */
#include "transcript/transcript_log.h"

namespace nolv::transcript {
Q_LOGGING_CATEGORY(lcTranscript, "nolv.transcript")
}
