#include "auth/auth_gate.h"

#include "auth/auth_service.h"

namespace nolv::auth {

AuthGate::AuthGate(QObject *parent)
    : AuthGate(nullptr, parent)
{
}

AuthGate::AuthGate(AuthService *service, QObject *parent)
    : QObject(parent)
{
    if (!service)
        service = AuthService::instance();
    service->authStateChanges(this, [this](const std::optional<cloud::User> &user) {
        const Screen screen = user ? SignedIn : SignedOut;
        const QString userId = user ? user->uid : QString();
        // Another event with a user keeps the home screen that is already shown.
        if (screen == m_screen && (screen != SignedIn || userId == m_userId))
            return;
        m_screen = screen;
        m_userId = userId;
        Q_EMIT screenChanged();
    });
}

} // namespace nolv::auth
