/*
 * Declares the logging category that the authentication code writes its messages under.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::auth {
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
}
