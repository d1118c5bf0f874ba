#pragma once

#include "cloud/cloud_error.h"
#include "core/exception.h"

namespace nolv::auth {

// The message of a sign-in that ended without an account being chosen.
inline constexpr auto kSignInAbortedMessage = "Sign-in aborted by user";

// A failure reported by Firebase Authentication itself during sign-in. The login page shows
// its bare message (nothing when it has none).
class FirebaseAuthError : public cloud::CloudError
{
public:
    using cloud::CloudError::CloudError;
};

// The platform cannot do what sign-in needs (e.g. there is no web browser to open). The login
// page shows its bare message.
class UnsupportedOperationError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace nolv::auth
