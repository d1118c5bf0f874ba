#pragma once

#include <QLoggingCategory>

namespace nolv::app {
// Start-up and the application's services: "nolv.app".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
}
