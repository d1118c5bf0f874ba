#pragma once

#include "cloud/auth/user.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace nolv::cloud {

// Where the sign-in is kept between runs: the Firebase refresh token (a secret) and, beside
// it, the account's non-secret profile that lets a start without network show the account.
// Implementations never write the token to a plain file and never log it.
class RefreshTokenStore
{
public:
    virtual ~RefreshTokenStore() = default;
    // The stored token, or an empty string when none is stored, the store is unreachable, or
    // a sign-out is still to be completed.
    virtual QCoro::Task<QString> load() = 0;
    // Best effort: a store that cannot keep the token drops it.
    virtual QCoro::Task<> save(QString refreshToken) = 0;
    // Forgets the token and the profile. Throws nolv::Exception when the token could not be
    // removed; load() gives nothing all the same, in this run and the next.
    virtual QCoro::Task<> clear() = 0;

    // The profile saved with the token (none when nobody is kept signed in).
    virtual std::optional<User> account() const = 0;
    // Best effort, like save().
    virtual void saveAccount(const User &account) = 0;
};

} // namespace nolv::cloud
