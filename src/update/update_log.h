/*
 * Declares lcUpdate, the logging category shared by the update code.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::update {
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
}
