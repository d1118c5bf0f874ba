/*
 * Keeps a Firebase Authentication session against the Identity Toolkit and Secure Token REST
 * endpoints, or an emulator. It covers sign-in with a Google credential, restoring a saved refresh
 * token at start, refreshing ID tokens near expiry, and sign-out. Every coroutine shares the
 * session, a generation counter that each sign-in, sign-out or restore bumps, and flags for a
 * forced refresh and an unreachable service. Each coroutine notes the generation before awaiting
 * and drops its result if the generation changed. Concurrent refreshes share one RefreshFlight,
 * and a saved account restored while offline is retried with doubling delays.
 */
#include "cloud/auth/firebase_auth.h"

#include "cloud/auth/cloud_auth_log.h"
#include "cloud/auth/firebase_auth_errors.h"
#include "cloud/auth/memory_refresh_token_store.h"
#include "cloud/auth/refresh_flight_p.h"
#include "core/guarded_task.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QUrlQuery>

namespace nolv::cloud {
namespace {

// Set as the transfer timeout on every request in send(): 30 seconds.
constexpr int kRequestTimeoutMs = 30000;
// An ID token with less than this left is refreshed before it is handed out.
constexpr qint64 kRefreshMarginSeconds = 5 * 60;
// Used when the lifetime is missing, unparsable, zero or negative.
constexpr qint64 kDefaultLifetimeSeconds = 3600;

// Absent, null or non-string values give nullopt, so a present empty string stays distinct from no
// value.
std::optional<QString> optionalString(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

qint64 seconds(const QJsonValue &value)
{
    // The service may send a lifetime as a decimal string such as "3600" or as a number. Anything
    // that parses to 0 or less, for example "abc", falls back to 3600.
    const qint64 parsed = value.isString() ? value.toString().toLongLong() : value.toInteger();
    return parsed > 0 ? parsed : kDefaultLifetimeSeconds;
}

User userFromAccount(const QJsonObject &account)
{
    User user;
    user.uid = account.value(QLatin1String("localId")).toString();
    user.email = optionalString(account, QLatin1String("email"));
    user.displayName = optionalString(account, QLatin1String("displayName"));
    user.photoUrl = optionalString(account, QLatin1String("photoUrl"));
    // Provider entries without a providerId are skipped, so providerIds can be shorter than this
    // array.
    const QJsonArray providers = account.value(QLatin1String("providerUserInfo")).toArray();
    for (const QJsonValue &provider : providers) {
        const QString id = provider.toObject().value(QLatin1String("providerId")).toString();
        if (!id.isEmpty())
            user.providerIds.append(id);
    }
    return user;
}

// The method name of an Identity Toolkit or Secure Token URL, for log lines.
QString operationName(const QUrl &url)
{
    // For a path ending in accounts:lookup this gives accounts:lookup. The Secure Token path ends
    // in token, which is logged as token refresh.
    const QString method = url.path().section(u'/', -1);
    return method == QLatin1String("token") ? QStringLiteral("token refresh") : method;
}

} // namespace

FirebaseAuth::FirebaseAuth(env::Settings settings, std::shared_ptr<RefreshTokenStore> store, QObject *parent)
    : UserSource(parent)
    , m_settings(std::move(settings))
    , m_store(store ? std::move(store) : std::make_shared<MemoryRefreshTokenStore>())
{
    m_serviceRetry.setSingleShot(true);
    // The empty handler discards any exception from a retry. retryService schedules the next
    // attempt itself.
    connect(&m_serviceRetry, &QTimer::timeout, this, [this] { startGuarded(this, retryService(), {}, [](const std::exception_ptr &) {}); });
}

void FirebaseAuth::setServiceRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    m_firstRetryDelay = first;
    // The longest delay is never below the first, which bounds the doubling. For example, first 2
    // s and longest 30 s gives 2, 4, 8, 16, 30, 30 s.
    m_longestRetryDelay = std::max(first, longest);
    m_nextRetryDelay = first;
}

FirebaseAuth::~FirebaseAuth() = default;

void FirebaseAuth::setClock(std::function<QDateTime()> now)
{
    // A null function restores the UTC wall clock. Every expiry time is computed against this
    // clock.
    m_now = now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); };
}

std::optional<User> FirebaseAuth::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

// --- start-up ------------------------------------------------------------------------------

QCoro::Task<> FirebaseAuth::initialize()
{
    // A second call while the first is still running returns at once; it does not wait for the
    // first to finish.
    if (m_initialized || m_initializing)
        co_return;
    m_initializing = true;
    QPointer<FirebaseAuth> self(this);
    try {
        co_await restore();
    } catch (...) {
        // restore() reports the service's refusals itself; this keeps start-up from failing.
        if (self)
            qCWarning(lcCloudAuth).noquote() << "[auth] could not restore the saved sign-in:" << describeException(std::current_exception());
    }
    // If the object was destroyed during restore, nothing more is touched.
    if (!self)
        co_return;
    m_initializing = false;
    m_initialized = true;
    // The first authStateChanged comes from here. Sign-in and sign-out emit only after
    // initialization, so listeners see the restored state before any change.
    Q_EMIT authStateChanged(currentUser());
}

QCoro::Task<> FirebaseAuth::restore()
{
    QPointer<FirebaseAuth> self(this);
    // Noted before any await, so a sign-in or sign-out during the load or the exchange makes this
    // restore give up.
    const quint64 generation = m_sessionGeneration;
    // A local copy keeps the store alive across the awaits even if the object is destroyed.
    auto store = m_store;

    const QString refreshToken = co_await store->load();
    // An empty stored token means nothing was saved, so nobody is signed in.
    if (!self || refreshToken.isEmpty() || m_sessionGeneration != generation)
        co_return;

    TokenGrant grant;
    User user;
    std::optional<CloudError> failure;
    try {
        // Both requests must succeed; a CloudError from either ends up in failure.
        grant = co_await exchangeRefreshToken(refreshToken);
        if (!self)
            co_return;
        user = co_await lookup(grant.idToken);
    } catch (const CloudError &error) {
        failure = error;
    }
    if (failure) {
        if (!self || m_sessionGeneration != generation)
            co_return;
        // A refusal makes the saved token useless. The reason is kept and the store cleared, but
        // no session is created and no signal is sent.
        if (isSignInRevoked(failure->code())) {
            qCInfo(lcCloudAuth).noquote() << "[auth] the saved sign-in is no longer valid (" + failure->code() + "); signed out";
            m_signOutReason = failure->code();
            try {
                co_await store->clear();
            } catch (...) {
                qCWarning(lcCloudAuth).noquote() << "[auth] could not remove the saved sign-in:" << describeException(std::current_exception());
            }
            co_return;
        }
        // Kept in the store: the service may well answer later in this run or the next.
        qCWarning(lcCloudAuth).noquote() << "[auth] could not restore the saved sign-in (" + failure->code() + "):" << failure->message();
        // Without a saved account no session is created. The refresh token stays stored for a
        // later attempt.
        const std::optional<User> saved = store->account();
        if (!saved)
            co_return;
        // The account as it was saved, with no ID token until the service confirms it.
        m_session = Session{*saved, QString(), refreshToken, QDateTime()};
        // The ID token is empty, so forcing a refresh makes idToken() ask the service before
        // handing anything out.
        m_forceRefresh = true;
        m_awaitingService = true;
        // Bumping the generation makes any older operation still in flight discard its result.
        ++m_sessionGeneration;
        qCInfo(lcCloudAuth).noquote() << "[auth] restored the saved account of" << saved->uid << "until the service answers";
        scheduleServiceRetry();
        co_return;
    }
    if (!self || m_sessionGeneration != generation)
        co_return; // somebody signed in or out meanwhile; that wins

    m_session = Session{user, grant.idToken, grant.refreshToken, grant.expiresAt};
    ++m_sessionGeneration;
    qCInfo(lcCloudAuth).noquote() << "[auth] restored the sign-in of" << user.uid;
    // The account is saved so that a later start with an unreachable service can still restore it
    // through the path above.
    store->saveAccount(user);
    // Only a rotated refresh token is written back; an unchanged one is already stored.
    if (grant.refreshToken != refreshToken)
        co_await saveRefreshToken(grant.refreshToken);
}

void FirebaseAuth::scheduleServiceRetry()
{
    // Starts the timer with the current delay, then doubles the delay for the next attempt, capped
    // at the longest.
    m_serviceRetry.start(m_nextRetryDelay);
    m_nextRetryDelay = std::min(m_nextRetryDelay * 2, m_longestRetryDelay);
}

QCoro::Task<> FirebaseAuth::retryService()
{
    // Only a session restored while the service was unreachable is retried. A successful refresh
    // or sign-in clears m_awaitingService.
    if (!m_session || !m_awaitingService)
        co_return;
    QPointer<FirebaseAuth> self(this);
    const quint64 generation = m_sessionGeneration;
    try {
        m_forceRefresh = true;
        // Going through refreshShared joins a refresh that idToken() already has in flight,
        // instead of sending a second request.
        co_await refreshShared();
    } catch (const CloudError &) {
        // A refusal has signed the user out already (refreshSession); anything else waits.
    }
    // Reschedules only while still waiting on the same session. Success clears m_awaitingService,
    // and a refusal drops the session, so either one ends the retries.
    if (self && m_session && m_awaitingService && m_sessionGeneration == generation)
        scheduleServiceRetry();
}

// --- sign-in and sign-out ------------------------------------------------------------------

QCoro::Task<User> FirebaseAuth::signInWithGoogle(QString idToken, QString accessToken)
{
    // At least one token is needed; when both are given, both are sent.
    if (idToken.isEmpty() && accessToken.isEmpty())
        throw CloudError(QStringLiteral("invalid-credential"), QStringLiteral("The Google credential carries neither an id token nor an access token."));

    // The credential travels as a form-encoded string inside the JSON body, for example
    // id_token=…&providerId=google.com.
    QStringList postBody;
    if (!idToken.isEmpty())
        postBody << QStringLiteral("id_token=") + QString::fromLatin1(QUrl::toPercentEncoding(idToken));
    if (!accessToken.isEmpty())
        postBody << QStringLiteral("access_token=") + QString::fromLatin1(QUrl::toPercentEncoding(accessToken));
    postBody << QStringLiteral("providerId=google.com");

    QJsonObject request{
        {QStringLiteral("requestUri"), QStringLiteral("http://localhost")},
        {QStringLiteral("postBody"), postBody.join(u'&')},
        {QStringLiteral("returnSecureToken"), true},
        {QStringLiteral("returnIdpCredential"), true},
    };

    QPointer<FirebaseAuth> self(this);
    const QUrl url = identityToolkitUrl(QString::fromLatin1("accounts:signInWithIdp"));
    const QJsonObject answer = co_await postJson(url, request);
    // Destruction is thrown as a CloudError, so callers handle it like any other sign-in failure.
    if (!self)
        throw CloudError(QStringLiteral("internal-error"), QStringLiteral("The authentication client was destroyed."));

    // With returnIdpCredential the service reports some refusals in a successful answer.
    if (answer.contains(QLatin1String("errorMessage"))) {
        const CloudError error = authErrorFromServer(answer.value(QLatin1String("errorMessage")).toString());
        qCWarning(lcCloudAuth).noquote() << "[auth] sign-in refused:" << error.code();
        throw error;
    }
    if (answer.value(QLatin1String("needConfirmation")).toBool()) {
        qCWarning(lcCloudAuth).noquote() << "[auth] sign-in refused: account-exists-with-different-credential";
        throw CloudError(QStringLiteral("account-exists-with-different-credential"),
                         QStringLiteral("An account already exists with the same email address but different sign-in credentials."));
    }
    const QString newIdToken = answer.value(QLatin1String("idToken")).toString();
    const QString newRefreshToken = answer.value(QLatin1String("refreshToken")).toString();
    if (newIdToken.isEmpty() || newRefreshToken.isEmpty()) {
        qCWarning(lcCloudAuth).noquote() << "[auth] sign-in answer carried no tokens";
        throw CloudError(QStringLiteral("internal-error"), QStringLiteral("An internal error has occurred (no tokens in the sign-in answer)."));
    }
    // The expiry is measured from when this answer arrived, before the lookup request.
    const QDateTime expiresAt = m_now().addSecs(seconds(answer.value(QLatin1String("expiresIn"))));

    const User user = co_await lookup(newIdToken);
    if (!self)
        throw CloudError(QStringLiteral("internal-error"), QStringLiteral("The authentication client was destroyed."));

    // A sign-in replaces any session, including one restored while offline, so the offline retry
    // state is cleared too.
    m_session = Session{user, newIdToken, newRefreshToken, expiresAt};
    m_forceRefresh = false;
    m_awaitingService = false;
    m_serviceRetry.stop();
    m_signOutReason.reset();
    // This generation guards the steps after saving. If the user signs out while the token is
    // being saved, the account is not stored and no signal is sent.
    const quint64 generation = ++m_sessionGeneration;
    qCInfo(lcCloudAuth).noquote() << "[auth] signed in as" << user.uid;

    // A failure to save is logged inside and does not fail the sign-in.
    co_await saveRefreshToken(newRefreshToken);
    if (self && m_sessionGeneration == generation)
        m_store->saveAccount(user);
    if (self && m_initialized && m_sessionGeneration == generation)
        Q_EMIT authStateChanged(user);
    co_return user;
}

QCoro::Task<> FirebaseAuth::signOut()
{
    // An explicit sign-out carries no refusal reason.
    m_signOutReason.reset();
    co_await forgetSession(true);
}

QCoro::Task<> FirebaseAuth::forgetSession(bool announce)
{
    // The session is dropped before the first await, so nothing running while the store is cleared
    // can see it.
    const bool hadSession = m_session.has_value();
    m_session.reset();
    m_forceRefresh = false;
    m_awaitingService = false;
    m_serviceRetry.stop();
    // The next offline restore starts again from the first retry delay.
    m_nextRetryDelay = m_firstRetryDelay;
    const quint64 generation = ++m_sessionGeneration;
    if (hadSession)
        qCInfo(lcCloudAuth).noquote() << "[auth] signed out";

    QPointer<FirebaseAuth> self(this);
    auto store = m_store;
    std::exception_ptr failure;
    try {
        co_await store->clear();
    } catch (...) {
        failure = std::current_exception();
        qCWarning(lcCloudAuth).noquote() << "[auth] could not remove the saved sign-in:" << describeException(failure);
    }
    // The signal goes out even when clearing failed, because the in-memory session is gone either
    // way. The failure is rethrown afterwards.
    if (self && announce && hadSession && m_initialized && m_sessionGeneration == generation)
        Q_EMIT authStateChanged(std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> FirebaseAuth::saveRefreshToken(QString refreshToken)
{
    auto store = m_store;
    try {
        co_await store->save(std::move(refreshToken));
    } catch (...) {
        qCWarning(lcCloudAuth).noquote() << "[auth] could not keep the sign-in for the next start:" << describeException(std::current_exception());
    }
}

// --- ID tokens -----------------------------------------------------------------------------

QCoro::Task<QString> FirebaseAuth::idToken()
{
    if (!m_session)
        co_return QString();
    // A token is reused only with more than five minutes left: with 301 s left it is handed out,
    // with 300 s it is refreshed. An invalidated or offline-restored session always refreshes.
    const bool fresh = !m_forceRefresh
        && m_now().secsTo(m_session->expiresAt) > kRefreshMarginSeconds;
    // Copies on purpose: QCoro 0.8 moves from a non-const lvalue named in co_return.
    if (fresh)
        co_return QString(m_session->idToken);

    QPointer<FirebaseAuth> self(this);
    co_await refreshShared();
    // The session may have ended during the refresh, for example through a refusal. An empty
    // string then means signed out.
    if (!self || !m_session)
        co_return QString();
    co_return QString(m_session->idToken);
}

void FirebaseAuth::invalidateToken()
{
    // Without a session there is nothing to refresh, so the flag stays clear.
    if (m_session)
        m_forceRefresh = true;
}

QCoro::Task<> FirebaseAuth::refreshShared()
{
    // A refresh already in flight is joined: this call waits for its settled signal and shares its
    // outcome.
    if (m_refresh) {
        const auto flight = m_refresh; // keeps it alive after the owner has let go
        co_await qCoro(flight.get(), &detail::RefreshFlight::settled);
        if (flight->error)
            std::rethrow_exception(flight->error);
        co_return;
    }

    const auto flight = std::make_shared<detail::RefreshFlight>();
    m_refresh = flight;
    QPointer<FirebaseAuth> self(this);
    try {
        co_await refreshSession();
    } catch (...) {
        flight->error = std::current_exception();
    }
    // The slot is cleared only if no newer flight has replaced it. The emit below still happens
    // after destruction, because waiters hold the flight themselves.
    if (self && m_refresh == flight)
        m_refresh.reset();
    // Emitting before the rethrow wakes every waiter with the same success or error.
    Q_EMIT flight->settled();
    if (flight->error)
        std::rethrow_exception(flight->error);
}

QCoro::Task<> FirebaseAuth::refreshSession()
{
    if (!m_session)
        co_return;
    QPointer<FirebaseAuth> self(this);
    const quint64 generation = m_sessionGeneration;
    // Kept for comparison with the grant, so an unrotated token is not saved again.
    const QString oldRefreshToken = m_session->refreshToken;

    TokenGrant grant;
    std::optional<CloudError> failure;
    try {
        grant = co_await exchangeRefreshToken(oldRefreshToken);
    } catch (const CloudError &error) {
        failure = error;
    }
    if (failure) {
        // Only a refusal for the same session signs out. Network errors, and errors for a session
        // that has since been replaced, just propagate.
        if (self && m_sessionGeneration == generation && isSignInRevoked(failure->code())) {
            qCInfo(lcCloudAuth).noquote() << "[auth] the sign-in is no longer valid (" + failure->code() + ")";
            m_signOutReason = failure->code();
            try {
                co_await forgetSession(true);
            } catch (...) {
                // Logged there; the refusal is what the caller hears about.
            }
        }
        // Thrown in every failure case, so idToken() and retryService see the error.
        throw *failure;
    }
    if (!self || m_sessionGeneration != generation || !m_session)
        co_return; // signed out or in as someone else meanwhile: this grant is stale

    m_session->idToken = grant.idToken;
    m_session->refreshToken = grant.refreshToken;
    m_session->expiresAt = grant.expiresAt;
    m_forceRefresh = false;
    if (m_awaitingService) {
        m_awaitingService = false;
        m_serviceRetry.stop();
        m_nextRetryDelay = m_firstRetryDelay;
        qCInfo(lcCloudAuth).noquote() << "[auth] the service answers again; the sign-in of" << m_session->user.uid << "is confirmed";
    }
    qCInfo(lcCloudAuth).noquote() << "[auth] ID token refreshed";
    if (grant.refreshToken != oldRefreshToken)
        co_await saveRefreshToken(grant.refreshToken);
}

QCoro::Task<FirebaseAuth::TokenGrant> FirebaseAuth::exchangeRefreshToken(QString refreshToken)
{
    // Percent-encoding keeps characters such as + and / intact in the form body.
    const QByteArray form = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken);
    const QJsonObject answer = co_await postForm(secureTokenUrl(), form);

    TokenGrant grant;
    grant.uid = answer.value(QLatin1String("user_id")).toString();
    grant.idToken = answer.value(QLatin1String("id_token")).toString();
    grant.refreshToken = answer.value(QLatin1String("refresh_token")).toString();
    grant.expiresAt = m_now().addSecs(seconds(answer.value(QLatin1String("expires_in"))));
    if (grant.idToken.isEmpty())
        throw CloudError(QStringLiteral("internal-error"), QStringLiteral("An internal error has occurred (no token in the refresh answer)."));
    // When the answer omits a new refresh token, the old one stays in use.
    if (grant.refreshToken.isEmpty())
        grant.refreshToken = refreshToken;
    co_return grant;
}

// --- account lookup ------------------------------------------------------------------------

QCoro::Task<User> FirebaseAuth::lookup(QString idToken)
{
    QJsonObject request;
    request.insert(QLatin1String("idToken"), idToken);
    const QUrl url = identityToolkitUrl(QString::fromLatin1("accounts:lookup"));
    const QJsonObject answer = co_await postJson(url, request);
    const QJsonArray users = answer.value(QLatin1String("users")).toArray();
    // An empty users array is treated as a missing account and mapped like the server's
    // USER_NOT_FOUND.
    if (users.isEmpty())
        throw authErrorFromServer(QString::fromLatin1("USER_NOT_FOUND"));
    co_return userFromAccount(users.first().toObject());
}

QCoro::Task<User> FirebaseAuth::reloadUser()
{
    QPointer<FirebaseAuth> self(this);
    const quint64 generation = m_sessionGeneration;
    // idToken() may refresh first, so the lookup runs with a usable token.
    const QString token = co_await idToken();
    if (token.isEmpty())
        throw CloudError(QStringLiteral("no-current-user"), QStringLiteral("No user is currently signed in."));
    const User user = co_await lookup(token);
    // The looked-up user is returned even if the session changed meanwhile; only the stored
    // session is left untouched.
    if (self && m_session && m_sessionGeneration == generation)
        m_session->user = user;
    co_return user;
}

// --- HTTP ----------------------------------------------------------------------------------

QUrl FirebaseAuth::identityToolkitUrl(const QString &method) const
{
    // With an emulator host set, requests go over plain HTTP to that host, with the service's host
    // name as the first path segment.
    const QString emulator = m_settings.emulators.auth;
    QUrl url(emulator.isEmpty() ? QStringLiteral("https://identitytoolkit.googleapis.com/v1/") + method
                                : QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/%2").arg(emulator, method));
    // The API key travels as the key query parameter on every request.
    url.setQuery(QUrlQuery{{QStringLiteral("key"), m_settings.firebase.apiKey}});
    return url;
}

QUrl FirebaseAuth::secureTokenUrl() const
{
    const QString emulator = m_settings.emulators.auth;
    QUrl url(emulator.isEmpty() ? QStringLiteral("https://securetoken.googleapis.com/v1/token")
                                : QStringLiteral("http://%1/securetoken.googleapis.com/v1/token").arg(emulator));
    url.setQuery(QUrlQuery{{QStringLiteral("key"), m_settings.firebase.apiKey}});
    return url;
}

QCoro::Task<QJsonObject> FirebaseAuth::postJson(QUrl url, QJsonObject body)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    co_return co_await send(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QCoro::Task<QJsonObject> FirebaseAuth::postForm(QUrl url, QByteArray form)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    co_return co_await send(request, form);
}

QCoro::Task<QJsonObject> FirebaseAuth::send(QNetworkRequest request, QByteArray body)
{
    const QString operation = operationName(request.url());
    // Each request is aborted once 30 seconds pass without transfer progress.
    request.setTransferTimeout(kRequestTimeoutMs);
    // QPointer shows whether the reply was deleted while it was awaited. That case is reported as
    // a network error.
    QPointer<QNetworkReply> reply = m_network.post(request, body);
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply)
        throw authNetworkError();
    // On every exit after this point, successful or thrown, the reply is released with
    // deleteLater.
    const auto cleanup = qScopeGuard([&reply] {
        if (reply)
            reply->deleteLater();
    });

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer reached the client at all.
    if (status == 0) {
        // No HTTP answer at all. The reply's own error text quotes the URL: log the kind only.
        qCWarning(lcCloudAuth).noquote() << "[auth]" << operation << "failed: network error" << int(reply->error());
        throw authNetworkError();
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    const QJsonObject answer = document.object();
    // A 2xx answer whose body is not a JSON object falls through and is treated as an error.
    if (status >= 200 && status < 300 && document.isObject())
        co_return answer;

    // The server's message is mapped to a CloudError. The log line adds the HTTP status and, when
    // it is known, the server's raw code, for example "(HTTP 400)" alone when no code can be
    // extracted.
    const QString serverMessage = answer.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
    const CloudError error = authErrorFromServer(serverMessage);
    const QString serverCode = authServerCode(serverMessage);
    qCWarning(lcCloudAuth).noquote() << "[auth]" << operation << "failed:" << error.code()
                                << QStringLiteral("(HTTP %1%2)").arg(status).arg(serverCode.isEmpty() ? QString() : QStringLiteral(", ") + serverCode);
    throw error;
}

} // namespace nolv::cloud
