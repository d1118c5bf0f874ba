/*
 * Defines the lcReTx logging category, named "nolv.retranscribe".
 */
#include "retranscribe/retranscribe_log.h"

namespace nolv::retranscribe {
Q_LOGGING_CATEGORY(lcReTx, "nolv.retranscribe")
}
