#pragma once

#include "core/exception.h"

namespace nolv::signin {

// The platform or the configuration cannot do what sign-in needs (e.g. Google sign-in has no
// client id). The login page shows its bare message.
class UnsupportedOperationError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace nolv::signin
