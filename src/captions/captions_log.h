/*
 * Declares the captions logging category for any file that includes it.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::captions {
Q_DECLARE_LOGGING_CATEGORY(lcCaptions)
}
