#pragma once

#include "cloud/auth/memory_refresh_token_store.h"
#include "cloud/auth/user.h"
#include "cloud/auth/user_source.h"
#include "cloud/token_source.h"
#include "env/settings.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nolv::cloud {

namespace detail {
class RefreshFlight;
}

// Firebase Authentication over its REST API (Identity Toolkit and Secure Token), or the Auth
// emulator when FIREBASE_AUTH_EMULATOR_HOST is set.
//
// Life cycle: construct, then run initialize() once; it restores the sign-in kept in the
// refresh-token store (refresh, then account lookup). Until it has finished no auth-state
// event is delivered; its end delivers the first one (the restored user or none, or the user
// of a sign-in that completed meanwhile: a sign-in or sign-out always wins over the restore).
// When the service cannot be reached the account saved beside the token is restored as it
// was, without an ID token; the token is refreshed when the service answers again (retried
// with a growing pause, and at every idToken() call), and a refusal then signs the user out.
//
// Failures are CloudError with Firebase's error codes ("invalid-credential", "user-disabled",
// "user-token-expired", "network-request-failed", "internal-error", ...).
class FirebaseAuth : public UserSource, public TokenSource
{
    Q_OBJECT

public:
    FirebaseAuth(env::Settings settings, std::shared_ptr<RefreshTokenStore> store, QObject *parent = nullptr);
    ~FirebaseAuth() override;

    // Restores the persisted sign-in. Never throws: a sign-in that cannot be restored leaves
    // nobody signed in (an expired or revoked one is also removed from the store). Running it
    // a second time does nothing.
    QCoro::Task<> initialize();
    bool isInitialized() const override { return m_initialized; }

    std::optional<User> currentUser() const override;

    // Signs in with a Google credential (an OpenID id token and/or an OAuth access token) via
    // accounts:signInWithIdp, then reads the account via accounts:lookup.
    QCoro::Task<User> signInWithGoogle(QString idToken, QString accessToken);

    // Forgets the tokens here and in the store; the auth-state stream then reports none. Throws
    // when the store could not remove the token (the user is signed out all the same, and the
    // next start does not restore that sign-in).
    QCoro::Task<> signOut();

    // Why the last session ended without the user signing out: the service's refusal code
    // ("user-token-expired", "user-disabled", "user-not-found", "invalid-user-token"); none
    // after a sign-in or a sign-out the user asked for.
    std::optional<QString> signOutReason() const { return m_signOutReason; }
    // Whether the current user was restored from the saved profile and the service has not yet
    // confirmed the sign-in.
    bool awaitingService() const { return m_awaitingService; }

    // The current ID token, refreshed first when it expires in less than five minutes; empty
    // when nobody is signed in. Concurrent calls share one refresh. A refresh that the service
    // refuses for good ("user-token-expired", "user-disabled") signs the user out and throws.
    QCoro::Task<QString> idToken() override;
    // Makes the next idToken() refresh.
    void invalidateToken() override;

    // The auth-state stream (UserSource::subscribeAuthState, authStateChanged): its first event
    // comes when initialize() has finished.

    // The account as the service knows it now (accounts:lookup with the current ID token).
    QCoro::Task<User> reloadUser();

    // Replaces the wall clock that token expiry is measured against (tests); null restores it.
    void setClock(std::function<QDateTime()> now);
    // The pauses between attempts to reach the service after an offline start: `first`,
    // doubled after each failure up to `longest`.
    void setServiceRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest);

private:
    struct Session
    {
        User user;
        QString idToken;
        QString refreshToken;
        QDateTime expiresAt; // UTC
    };

    // What the Secure Token service hands out for a refresh token.
    struct TokenGrant
    {
        QString uid;
        QString idToken;
        QString refreshToken;
        QDateTime expiresAt; // UTC
    };

    QCoro::Task<> restore();
    QCoro::Task<> refreshShared();
    QCoro::Task<> refreshSession();
    QCoro::Task<TokenGrant> exchangeRefreshToken(QString refreshToken);
    QCoro::Task<User> lookup(QString idToken);
    QCoro::Task<QJsonObject> postJson(QUrl url, QJsonObject body);
    QCoro::Task<QJsonObject> postForm(QUrl url, QByteArray form);
    QCoro::Task<QJsonObject> send(QNetworkRequest request, QByteArray body);
    QUrl identityToolkitUrl(const QString &method) const;
    QUrl secureTokenUrl() const;
    QCoro::Task<> saveRefreshToken(QString refreshToken);
    // Ends the session; throws what the store's clear() throws, after the announcement.
    QCoro::Task<> forgetSession(bool announce);
    void scheduleServiceRetry();
    QCoro::Task<> retryService();

    env::Settings m_settings;
    std::shared_ptr<RefreshTokenStore> m_store;
    QNetworkAccessManager m_network;
    std::optional<Session> m_session;
    std::shared_ptr<detail::RefreshFlight> m_refresh; // the refresh in progress, if any
    bool m_initialized = false;
    bool m_initializing = false;
    bool m_forceRefresh = false;
    quint64 m_sessionGeneration = 0; // bumped at every sign-in and sign-out
    std::optional<QString> m_signOutReason;
    bool m_awaitingService = false;
    QTimer m_serviceRetry;
    std::chrono::milliseconds m_firstRetryDelay{2000};
    std::chrono::milliseconds m_longestRetryDelay{60000};
    std::chrono::milliseconds m_nextRetryDelay{2000};
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace nolv::cloud
