#pragma once

#include <QLoggingCategory>

namespace nolv::signin {
// The sign-in flow and its screens: "nolv.signin". Lines carry the tag "[auth]".
Q_DECLARE_LOGGING_CATEGORY(lcSignIn)
}
