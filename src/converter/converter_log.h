/*
 * Declares the converter's logging category, defined in converter_log.cpp.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::converter {
Q_DECLARE_LOGGING_CATEGORY(lcConverter)
}
