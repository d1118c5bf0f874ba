#pragma once

#include "cloud/cloud_error.h"

namespace nolv::signin {

// A failure reported by Firebase Authentication itself during sign-in. The login page shows
// its bare message (nothing when it has none).
class FirebaseAuthError : public cloud::CloudError
{
public:
    using cloud::CloudError::CloudError;
};

} // namespace nolv::signin
