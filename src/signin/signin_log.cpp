/*
 * Defines the category declared in the header, so its lines can be filtered by the rule name
 * "nolv.signin".
 */
#include "signin/signin_log.h"

namespace nolv::signin {
Q_LOGGING_CATEGORY(lcSignIn, "nolv.signin")
}
