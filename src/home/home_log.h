/*
 * Declares lcHome, the logging category that home-screen code logs to.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::home {
Q_DECLARE_LOGGING_CATEGORY(lcHome)
}
