#include "auth/login_page.h"

#include "auth/auth_errors.h"
#include "auth/auth_service.h"

#include <QCoroTask>

namespace nolv::auth {
namespace {

// One attempt. Holds the page only through a guard: the gate may destroy the page while
// the attempt runs (after a successful sign-in), and then nothing is left to update.
QCoro::Task<> runAttempt(QPointer<LoginPageState> page, QPointer<AuthService> service, std::function<void(bool, std::optional<QString>)> apply)
{
    std::exception_ptr failure;
    try {
        co_await service->signInWithGoogle();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!page)
        co_return;
    apply(false, failure ? LoginPageState::errorTextFor(failure) : std::optional<QString>());
}

} // namespace

LoginPageState::LoginPageState(QObject *parent)
    : LoginPageState(nullptr, parent)
{
}

LoginPageState::LoginPageState(AuthService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
}

AuthService *LoginPageState::service() const
{
    return m_service ? m_service.data() : AuthService::instance();
}

std::optional<QString> LoginPageState::errorTextFor(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FirebaseAuthError &e) {
        return e.message().isEmpty() ? std::nullopt : std::optional<QString>(e.message());
    } catch (const UnsupportedOperationError &e) {
        return e.message().isEmpty() ? std::nullopt : std::optional<QString>(e.message());
    } catch (...) {
        return describeException(error);
    }
}

void LoginPageState::handleGoogle()
{
    if (m_busy)
        return; // the button is disabled while an attempt runs
    m_busy = true;
    m_errorText.reset();
    Q_EMIT changed();

    QPointer<LoginPageState> self(this);
    runAttempt(self, service(), [self](bool busy, std::optional<QString> errorText) {
        if (errorText)
            self->m_errorText = std::move(errorText);
        self->m_busy = busy;
        Q_EMIT self->changed();
    });
}

void LoginPageState::cancel()
{
    if (m_busy)
        service()->cancelSignIn();
}

} // namespace nolv::auth
