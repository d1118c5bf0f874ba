/*
 * Declares the capture logging category for any file that includes it.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::capture {
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
}
