/*
 * Maps the auth service's state stream onto a screen. Attaching a service drops the old
 * subscription, resets to Waiting, then subscribes. Each event becomes SignedIn with the user's
 * uid, or SignedOut with an empty id.
 */
#include "signin/auth_gate_state.h"

#include "signin/auth_service.h"

namespace nolv::signin {

AuthGateState::AuthGateState(QObject *parent)
    : QObject(parent)
{
}

AuthService *AuthGateState::authService() const
{
    return m_service;
}

void AuthGateState::setAuthService(AuthService *service)
{
    if (service == m_service)
        return;
    // Without this the previous service's events could still move the screen after the switch.
    QObject::disconnect(m_subscription);
    m_service = service;
    show(Waiting, {});
    if (service) {
        m_subscription = service->authStateChanges(this, [this](const std::optional<cloud::User> &user) {
            show(user ? SignedIn : SignedOut, user ? user->uid : QString());
        });
    }
    Q_EMIT authServiceChanged();
}

void AuthGateState::show(Screen screen, const QString &userId)
{
    // Another event with the same user keeps the home screen that is already shown.
    if (screen == m_screen && userId == m_userId)
        return;
    m_screen = screen;
    m_userId = userId;
    Q_EMIT screenChanged();
}

} // namespace nolv::signin
