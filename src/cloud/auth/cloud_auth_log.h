#pragma once

#include <QLoggingCategory>

namespace nolv::cloud {
// The Firebase Authentication client: "nolv.cloud.auth".
Q_DECLARE_LOGGING_CATEGORY(lcCloudAuth)
}
