/*
 * Declares the storage client's logging category, defined in storage_log.cpp.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::cloud {
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
}
