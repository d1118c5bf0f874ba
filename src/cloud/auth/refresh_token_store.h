#pragma once

#include <QCoroTask>
#include <QString>

namespace nolv::cloud {

// Where the Firebase refresh token is kept between runs. Implementations never write the token
// to a plain file and never log it.
class RefreshTokenStore
{
public:
    virtual ~RefreshTokenStore() = default;
    // The stored token, or an empty string when none is stored or the store is unreachable.
    virtual QCoro::Task<QString> load() = 0;
    // Best effort: a store that cannot keep the token drops it.
    virtual QCoro::Task<> save(QString refreshToken) = 0;
    virtual QCoro::Task<> clear() = 0;
};

} // namespace nolv::cloud
