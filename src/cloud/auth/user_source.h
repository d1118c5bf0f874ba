#pragma once

#include "cloud/auth/user.h"

#include <QObject>

#include <functional>
#include <optional>

namespace nolv::cloud {

// Who is signed in, and the stream of sign-ins and sign-outs: Firebase Authentication in cloud
// mode, the computer's one local profile in local mode. Consumers that only need the signed-in
// user take this, not a particular way of signing in.
class UserSource : public QObject
{
    Q_OBJECT

public:
    explicit UserSource(QObject *parent = nullptr);

    virtual std::optional<User> currentUser() const = 0;
    // Whether the first auth-state event has been delivered (the saved sign-in restored, or
    // none): before that, currentUser() does not yet tell whether someone is signed in.
    virtual bool isInitialized() const = 0;

    // The auth-state stream: `callback` gets the current user (or none) right away when the
    // source is initialised, else when it becomes so; then one call per sign-in and sign-out.
    // The subscription ends when `context` is destroyed or the connection is disconnected.
    QMetaObject::Connection subscribeAuthState(QObject *context, std::function<void(const std::optional<User> &)> callback);

Q_SIGNALS:
    // One per sign-in and sign-out, and one when the source becomes initialised.
    void authStateChanged(const std::optional<nolv::cloud::User> &user);
};

} // namespace nolv::cloud
