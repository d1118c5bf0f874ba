/*
 * Registers the auth-state types with Qt's meta-type system and connects subscribers, handing them
 * the current user at once when the source is already initialised.
 */
#include "cloud/auth/user_source.h"

namespace nolv::cloud {

UserSource::UserSource(QObject *parent)
    : QObject(parent)
{
    // The auth-state signal also crosses queued connections.
    qRegisterMetaType<User>();
    qRegisterMetaType<std::optional<User>>();
}

QMetaObject::Connection UserSource::subscribeAuthState(QObject *context, std::function<void(const std::optional<User> &)> callback)
{
    auto connection = connect(this, &UserSource::authStateChanged, context, callback);
    // Called right after connecting, so a subscriber never misses the first state.
    if (isInitialized())
        callback(currentUser());
    return connection;
}

} // namespace nolv::cloud
