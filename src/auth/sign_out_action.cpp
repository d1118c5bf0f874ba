/*
 * Runs a sign-out in the background for the profile menu and disables the action while it runs.
 * trigger() starts run() with guarded pointers. The callback re-enables the action only if it
 * still exists. A failure is logged, not thrown.
 */
#include "auth/sign_out_action.h"

#include "auth/auth_log.h"
#include "auth/auth_service.h"
#include "core/exception.h"

#include <QCoroTask>

namespace nolv::auth {
namespace {

QCoro::Task<> run(QPointer<AuthService> service, QPointer<SignOutAction> action, std::function<void()> done)
{
    try {
        if (service)
            co_await service->signOut();
    } catch (...) {
        qCWarning(lcAuth).noquote() << "[auth] sign-out failed:" << describeException(std::current_exception());
    }
    if (action)
        done();
}

} // namespace

SignOutAction::SignOutAction(QObject *parent)
    : SignOutAction(nullptr, parent)
{
}

SignOutAction::SignOutAction(AuthService *service, QObject *parent)
    : QObject(parent)
    , m_service(service ? service : AuthService::instance())
{
}

void SignOutAction::trigger()
{
    // A second trigger while one is running is ignored.
    if (m_running)
        return;
    m_running = true;
    Q_EMIT enabledChanged();
    QPointer<SignOutAction> self(this);
    run(m_service, self, [self] {
        self->m_running = false;
        Q_EMIT self->enabledChanged();
    });
}

} // namespace nolv::auth
