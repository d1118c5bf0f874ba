/*
 * Backs the login page. It holds the busy flag, the error text and the sign-in address, and
 * announces every change with one changed() signal. setAuthService() follows the service's address
 * updates and may pick up a sign-out notice. handleGoogle() starts the Google sign-in through
 * startGuarded(), finishAttempt() turns its outcome into page state, and cancel() asks the service
 * to stop a running attempt.
 */
#include "signin/login_page_state.h"

#include "core/guarded_task.h"
#include "signin/auth_service.h"
#include "signin/firebase_auth_error.h"
#include "signin/sign_in_texts.h"
#include "signin/unsupported_operation_error.h"

#include <QClipboard>
#include <QGuiApplication>

namespace nolv::signin {

LoginPageState::LoginPageState(QObject *parent)
    : QObject(parent)
{
}

AuthService *LoginPageState::authService() const
{
    return m_service;
}

bool LoginPageState::buttonEnabled() const
{
    // The button needs a service and no attempt in progress.
    return !m_busy && m_service;
}

void LoginPageState::setAuthService(AuthService *service)
{
    if (service == m_service)
        return;
    // Drops the old service's connection before switching, so its address updates no longer reach
    // this page.
    QObject::disconnect(m_addressConnection);
    m_service = service;
    if (service) {
        m_addressConnection = connect(service, &AuthService::signInAddressChanged, this, &LoginPageState::followAddress);
        // A sign-out notice is shown only when no attempt runs and no error already fills the
        // line.
        if (!m_busy && !m_errorText) {
            const QString notice = service->signOutNotice();
            if (!notice.isEmpty())
                m_errorText = notice;
        }
    }
    // Runs even for a null service, which clears the address.
    followAddress();
}

void LoginPageState::followAddress()
{
    // FullyEncoded keeps the escapes, so the copied text is a complete URL.
    m_address = m_service ? m_service->signInAddress().toString(QUrl::FullyEncoded) : QString();
    m_browserOpened = m_service && m_service->browserOpened();
    Q_EMIT changed();
}

QString LoginPageState::addressIntro() const
{
    const QString intro = signInText(SignInText::OpenAddress);
    // The no-browser hint comes first only when the browser could not be opened.
    return m_browserOpened ? intro : signInText(SignInText::NoBrowser) + u' ' + intro;
}

void LoginPageState::copyAddress()
{
    // Copies only while the address is shown.
    if (addressVisible())
        QGuiApplication::clipboard()->setText(m_address);
}

// Errors from Firebase or for unsupported operations give their bare message, and nullopt when it
// is empty. Any other exception is passed to describeException().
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
    if (!buttonEnabled())
        return; // the button is disabled while an attempt runs
    m_busy = true;
    // The old error is cleared when a new attempt starts.
    m_errorText.reset();
    Q_EMIT changed();

    // After a successful sign-in the gate destroys this page while the attempt still runs;
    // the guard makes sure nothing is applied to it then.
    startGuarded(
        this, m_service->signInWithGoogle(), [this](const cloud::User &) { finishAttempt(std::nullopt); },
        [this](const std::exception_ptr &error) { finishAttempt(errorTextFor(error)); });
}

void LoginPageState::finishAttempt(std::optional<QString> errorText)
{
    // nullopt, after success or an empty-message error, leaves the current error text as it is.
    if (errorText)
        m_errorText = std::move(errorText);
    m_busy = false;
    Q_EMIT changed();
}

void LoginPageState::cancel()
{
    // Acts only while an attempt runs.
    if (m_busy && m_service)
        m_service->cancelSignIn();
}

} // namespace nolv::signin
