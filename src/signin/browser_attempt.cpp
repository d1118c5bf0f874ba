/*
 * Wraps one round trip through the user's browser. The constructor builds a loopback listener and
 * a single-shot timer wired to abort(). start() binds the listener, arms the timer and asks the
 * opener to show the page. Whichever comes first of succeed(), fail(), abort() or the timer
 * settles the attempt through settle(); settled() lets a coroutine wait for that moment, after
 * which result() and value() hold the outcome.
 */
#include "signin/browser_attempt.h"

#include "core/exception.h"
#include "signin/sign_in_texts.h"
#include "signin/signin_log.h"

#include <QCoroSignal>

namespace nolv::signin {

BrowserAttempt::BrowserAttempt(LoopbackServer::Handler handler, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_server(new LoopbackServer(std::move(handler), this))
{
    // Single-shot so a timeout calls abort() once; settle() stops the timer on every other
    // outcome.
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeout);
    connect(&m_timeout, &QTimer::timeout, this, &BrowserAttempt::abort);
}

void BrowserAttempt::start(const BrowserOpener &opener, const std::function<QUrl(const QUrl &)> &pageFor)
{
    if (!m_server->listen())
        throw Exception(signInText(SignInText::CannotListen).arg(m_server->errorString()));
    // The timer starts as soon as the port is bound, so the wait is bounded even when no browser
    // opens.
    m_timeout.start();
    m_pageUrl = pageFor(m_server->baseUrl());
    m_browserOpened = opener(m_pageUrl);
    if (!m_browserOpened)
        qCWarning(lcSignIn).noquote() << "[auth] no web browser could be opened; the login page shows the sign-in address";
}

QCoro::Task<> BrowserAttempt::settled()
{
    // Once settled, this returns at once: finished is queued only by the first settle, so waiting
    // for it again would never end.
    if (m_result == Result::Pending)
        co_await qCoro(this, &BrowserAttempt::finished);
}

void BrowserAttempt::succeed(QString value)
{
    settle(Result::Succeeded, std::move(value));
}

void BrowserAttempt::fail(QString message)
{
    settle(Result::Failed, std::move(message));
}

void BrowserAttempt::abort()
{
    settle(Result::Aborted, {});
}

void BrowserAttempt::settle(Result result, QString value)
{
    // The first outcome wins; for example, a timeout after succeed() keeps Succeeded and the
    // stored code.
    if (m_result != Result::Pending)
        return;
    m_result = result;
    m_value = std::move(value);
    m_timeout.stop();
    // Listening ends with the first outcome, whatever it was.
    m_server->stopListening();
    // Settling may happen inside the listener's request handler; the waiting coroutine resumes
    // only after that handler has written its answer.
    QMetaObject::invokeMethod(this, &BrowserAttempt::finished, Qt::QueuedConnection);
}

} // namespace nolv::signin
