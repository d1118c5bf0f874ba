/*
 * Defines the "nolv.upload" logging category that all upload code logs under.
 */
#include "upload/upload_log.h"

namespace nolv::upload {
Q_LOGGING_CATEGORY(lcUpload, "nolv.upload")
}
