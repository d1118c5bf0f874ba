/*
 * trigger starts AuthService::signOut as a guarded task and marks the action running until the
 * task ends, whether it succeeds or fails. enabled combines the service, its canSignOut and the
 * running flag. enabledChanged is the only notification, for the authService property as well.
 */
#include "signin/sign_out_action.h"

#include "core/guarded_task.h"
#include "signin/auth_service.h"
#include "signin/signin_log.h"

namespace nolv::signin {

SignOutAction::SignOutAction(QObject *parent)
    : QObject(parent)
{
}

AuthService *SignOutAction::authService() const
{
    return m_service;
}

bool SignOutAction::enabled() const
{
    // The QPointer turns null if the service is destroyed, which disables the action.
    return m_service && m_service->canSignOut() && !m_running;
}

void SignOutAction::setAuthService(AuthService *service)
{
    if (service == m_service)
        return;
    m_service = service;
    Q_EMIT enabledChanged();
}

void SignOutAction::trigger()
{
    // A second click while a sign-out is running, or when signing out is not possible, does
    // nothing.
    if (!enabled())
        return;
    setRunning(true);
    // The logger is built once, before the task starts, and the failure handler captures it by
    // value.
    const FailureHandler logged = logFailure(lcSignIn(), QStringLiteral("[auth] sign-out failed:"));
    startGuarded(
        this, m_service->signOut(), [this] { setRunning(false); },
        [this, logged](const std::exception_ptr &error) {
            logged(error);
            setRunning(false);
        });
}

void SignOutAction::setRunning(bool running)
{
    // The signal is sent even when the value is unchanged, since canSignOut may also have changed.
    m_running = running;
    Q_EMIT enabledChanged();
}

} // namespace nolv::signin
