/*
 * Runs Google's authorization-code flow for a desktop app. chooseAccount() makes a state token and
 * a PKCE pair, then starts a BrowserAttempt whose handler checks each redirect and settles the
 * attempt. It waits for the outcome and passes the code to exchangeCode(), which posts it to the
 * token endpoint and reads the tokens from the JSON answer. m_attempt points at the waiting
 * attempt so that cancel() and signOut() can abort it; m_tokens keeps the last tokens until
 * signOut().
 */
#include "signin/google_account_chooser.h"

#include "core/exception.h"

#include "signin/browser_attempt.h"
#include "signin/browser_page.h"
#include "signin/form_query.h"
#include "signin/pkce.h"
#include "signin/sign_in_texts.h"
#include "signin/signin_log.h"
#include "signin/unsupported_operation_error.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QUrlQuery>

namespace nolv::signin {
namespace {

// Requested scopes, space-separated in one query value.
constexpr auto kScopes = "openid email profile";
// Transfer timeout for the token POST (30 000 ms); the wait for the browser uses the config's own
// timeout.
constexpr int kTokenExchangeTimeoutMs = 30 * 1000;

QString exchangeFailure(const QString &detail)
{
    return signInText(SignInText::TokenExchangeFailed).arg(detail);
}

} // namespace

GoogleAccountChooser::GoogleAccountChooser(Config config, BrowserOpener opener)
    : m_config(std::move(config))
    , m_opener(std::move(opener))
{
}

GoogleAccountChooser::~GoogleAccountChooser() = default;

QCoro::Task<GoogleTokens> GoogleAccountChooser::chooseAccount()
{
    cancel(); // at most one attempt waits for the browser
    // With no client id there is no flow to run; the login page shows this error type's message as
    // it is.
    if (m_config.clientId.isEmpty())
        throw UnsupportedOperationError(signInText(SignInText::GoogleNotConfigured));

    // Google sends state back on the redirect; the handler keeps its own copy and compares every
    // request against it.
    const QString state = QString::fromLatin1(randomUrlSafeToken());
    const Pkce pkce = Pkce::generate();

    // The handler reads m_attempt on each call instead of capturing the attempt: the QPointer
    // clears when the attempt is destroyed, so a late request gets a 404 instead of touching a
    // freed object.
    auto handler = [this, state](const QUrl &target) -> LoopbackServer::Response {
        BrowserAttempt *attempt = m_attempt;
        // The redirect URI ends in "/", so the root path is the only one that can carry the
        // answer.
        if (target.path() != QLatin1String("/") || !attempt)
            return {404, browserPage(QStringLiteral("Not found"), QString())};
        // Anything on this machine can reach the listener: only the answer that carries the
        // state we sent is taken, every other request is refused and the wait goes on.
        if (formValue(target, u"state") != state) {
            qCWarning(lcSignIn).noquote() << "[auth] refused a sign-in answer with a wrong state";
            return {400, browserPage(QStringLiteral("Sign-in not accepted"),
                                    QStringLiteral("<p>This answer does not belong to the sign-in that nolv is waiting for.</p>"))};
        }
        const QString error = formValue(target, u"error");
        const QString code = formValue(target, u"code");
        // access_denied means the user declined in Google's page; this counts as a cancel, not a
        // failure.
        if (error == QLatin1String("access_denied")) {
            attempt->abort();
            return {200, browserPage(QStringLiteral("Sign-in cancelled"), QStringLiteral("<p>You can close this window and return to nolv.</p>"))};
        }
        // Any other error, or an answer with neither error nor code, fails with the error name;
        // for example, error=invalid_scope puts "invalid_scope" into the GoogleFailed text.
        if (!error.isEmpty() || code.isEmpty()) {
            attempt->fail(signInText(SignInText::GoogleFailed).arg(error.isEmpty() ? QStringLiteral("no authorization code") : error));
            return {200, browserPage(QStringLiteral("Sign-in failed"), QStringLiteral("<p>You can close this window and return to nolv.</p>"))};
        }
        attempt->succeed(code);
        return {200, browserPage(QStringLiteral("Signed in"), QStringLiteral("<p>You can close this window and return to nolv.</p>"))};
    };

    // The attempt belongs to this coroutine frame; it is destroyed at reset() below, or with the
    // frame if the coroutine is dropped.
    auto attempt = std::make_unique<BrowserAttempt>(handler, m_config.timeout);
    m_attempt = attempt.get();
    QString redirectUri;
    // The lambda runs inside start() once the port is bound, so redirectUri is set before the
    // browser opens and is sent unchanged to the token endpoint later.
    attempt->start(m_opener, [&](const QUrl &base) {
        redirectUri = base.toString() + QLatin1Char('/');
        QUrl url = m_config.authorizationEndpoint;
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("client_id"), m_config.clientId);
        query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("scope"), QString::fromLatin1(kScopes));
        query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(pkce.challenge));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        query.addQueryItem(QStringLiteral("state"), state);
        query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("select_account"));
        // QUrlQuery leaves "+" and a few others as they are; encode them for the server.
        url.setQuery(query.toString(QUrl::FullyEncoded).replace(u'+', QStringLiteral("%2B")), QUrl::StrictMode);
        return url;
    });
    qCInfo(lcSignIn).noquote() << "[auth] waiting for Google sign-in in the browser";

    // Shows the address on the login page; the guard clears it on every exit, including exceptions
    // and a destroyed coroutine.
    reportWaiting(attempt->pageUrl(), attempt->browserOpened());
    const auto stopWaiting = qScopeGuard([this] { reportWaiting(QUrl(), false); });
    co_await attempt->settled();
    // Copies are taken first because value() refers into the attempt that reset() destroys.
    const auto result = attempt->result();
    const QString value = attempt->value();
    // Destroying the attempt also clears m_attempt through the QPointer, so a later cancel() has
    // nothing to abort.
    attempt.reset();

    switch (result) {
    case BrowserAttempt::Result::Aborted:
    // Pending is listed so the switch covers every enumerator.
    case BrowserAttempt::Result::Pending:
        throw Exception(signInText(SignInText::Aborted));
    case BrowserAttempt::Result::Failed:
        throw Exception(value);
    case BrowserAttempt::Result::Succeeded:
        break;
    }
    // m_tokens changes only when the exchange succeeds; a thrown error leaves the earlier tokens
    // in place.
    m_tokens = co_await exchangeCode(value, redirectUri, pkce.verifier);
    co_return GoogleTokens(m_tokens); // a copy: QCoro 0.8 moves from a member named in co_return
}

QCoro::Task<GoogleTokens> GoogleAccountChooser::exchangeCode(QString code, QString redirectUri, QByteArray verifier)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code);
    form.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    form.addQueryItem(QStringLiteral("client_id"), m_config.clientId);
    // The client secret is sent only when one is configured.
    if (!m_config.clientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), m_config.clientSecret);
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));

    QNetworkRequest request(m_config.tokenEndpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kTokenExchangeTimeoutMs);
    // Same '+' handling as in the authorization URL: a literal plus would otherwise be read as a
    // space by the form decoder.
    QByteArray body = form.toString(QUrl::FullyEncoded).replace('+', "%2B").toUtf8();

    QNetworkReply *reply = co_await m_network.post(request, body);
    // Resumed inside the reply's finished signal: deleting it here would be too early.
    const auto cleanup = qScopeGuard([reply] { reply->deleteLater(); });
    const QByteArray answer = reply->readAll();
    // A body that is not a JSON object gives an empty object, so only the network error decides.
    const QJsonObject json = QJsonDocument::fromJson(answer).object();
    // The detail shown prefers error_description, then the error code, then Qt's error string.
    if (reply->error() != QNetworkReply::NoError || json.contains(QLatin1String("error"))) {
        QString detail = json.value(QLatin1String("error_description")).toString();
        if (detail.isEmpty())
            detail = json.value(QLatin1String("error")).toString();
        if (detail.isEmpty())
            detail = reply->errorString();
        throw Exception(exchangeFailure(detail));
    }
    GoogleTokens tokens{json.value(QLatin1String("id_token")).toString(), json.value(QLatin1String("access_token")).toString()};
    // The access token may be empty; the id token is required.
    if (tokens.idToken.isEmpty())
        throw Exception(exchangeFailure(QStringLiteral("the answer holds no id token")));
    co_return tokens;
}

// Aborting settles the waiting attempt, and chooseAccount() then throws the Aborted text.
void GoogleAccountChooser::cancel()
{
    if (m_attempt)
        m_attempt->abort();
}

QCoro::Task<> GoogleAccountChooser::signOut()
{
    // A desktop client's Google session is the tokens it holds; signing out forgets them.
    // (Revoking the grant would be a "disconnect", which sign-out is not.)
    cancel();
    // Forgets the held tokens; no request is made.
    m_tokens = {};
    co_return;
}

} // namespace nolv::signin
