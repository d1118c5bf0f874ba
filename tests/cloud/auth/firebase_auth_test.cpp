/*
 * Tests the Firebase sign-in client against running emulators: Google sign-in, auth-state events,
 * ID token refresh, restoring a saved sign-in, an offline start, sign-out failures and the mapping
 * of server errors to codes. The fixture wipes the emulators and starts a log capture for each
 * test. Tests pass every token they see through signIn or remember into m_secrets, and TearDown
 * then fails the test if any of them shows up in a log line. Each client call is driven through
 * await, and tests assert on the returned User, on the list of auth-state events and on what the
 * store holds.
 */
#include "cloud/auth/firebase_auth_errors.h"
#include "cloud/auth/memory_refresh_token_store.h"
#include "cloud/auth/firebase_auth.h"

#include "support/emulator_accounts.h"
#include "support/log_capture.h"
#include "support/await.h"
#include "support/emulators.h"
#include "support/tcp_gate.h"
#include "core/exception.h"

#include <QJsonObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

using namespace nolv;
using namespace nolv::cloud;
using nolv::test::await;
using namespace std::chrono_literals;

namespace {

// The client's log category; refresh counts and the "[auth]" prefix check filter on it.
constexpr auto kCategory = "nolv.cloud.auth";

// A Google account with every profile field set, so a test can check that each one reaches the
// User; googleClaims or unsignedJwt turns it into an ID token.
QJsonObject adaClaims()
{
    return QJsonObject{
        {QStringLiteral("sub"), QStringLiteral("google-sub-ada")},
        {QStringLiteral("email"), QStringLiteral("ada@example.com")},
        {QStringLiteral("name"), QStringLiteral("Ada Lovelace")},
        {QStringLiteral("picture"), QStringLiteral("https://example.com/ada.jpg")},
    };
}

class FirebaseAuthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_emulators = test::Emulators::running();
        m_emulators.wipe();
        // Capturing starts here, so every line the test logs is checked in TearDown.
        m_log = std::make_unique<test::LogCapture>();
    }

    // Every token that passed through a test must stay out of the log.
    void TearDown() override
    {
        // A null category takes lines of every category, so a token logged by any component fails
        // the test.
        const QStringList lines = m_log->lines(nullptr);
        for (const QString &secret : std::as_const(m_secrets)) {
            // Empty strings land here too, since signIn records a default empty access token;
            // these and short values would match by chance.
            if (secret.size() < 8)
                continue;
            // Part of a token is as bad as all of it; the middle of a JWT is its unique payload.
            const QString part = secret.size() >= 40 ? secret.mid(secret.size() / 2 - 10, 20) : secret;
            for (const QString &line : lines)
                EXPECT_FALSE(line.contains(part)) << "a token reached the log: " << line.toStdString();
        }
        for (const QString &line : m_log->lines(kCategory))
            EXPECT_TRUE(line.startsWith(QLatin1String("[auth]"))) << line.toStdString();
        // Restores the previous message handler before the next test starts.
        m_log.reset();
    }

    std::unique_ptr<FirebaseAuth> makeAuth(std::shared_ptr<RefreshTokenStore> store)
    {
        // The store is shared, so the test can still peek at it after the client has saved or
        // cleared the refresh token.
        return std::make_unique<FirebaseAuth>(m_emulators.settings(), std::move(store));
    }

    User signIn(FirebaseAuth &auth, const QString &googleIdToken, const QString &accessToken = {})
    {
        // The credentials are recorded before the call, so they are checked even when the sign-in
        // throws.
        m_secrets << googleIdToken << accessToken;
        const User user = await(auth.signInWithGoogle(googleIdToken, accessToken));
        remember(auth);
        return user;
    }

    // One overload records the current ID token, the other the refresh token held in the store.
    void remember(FirebaseAuth &auth) { m_secrets << await(auth.idToken()); }
    void remember(const MemoryRefreshTokenStore &store) { m_secrets << store.peek(); }

    // Ada signed in on an earlier run of the application: her sign-in is saved in `store`.
    User signedInEarlier(const std::shared_ptr<MemoryRefreshTokenStore> &store)
    {
        // This client is destroyed on return, so only `store` carries the sign-in over to the next
        // client, as across a restart.
        auto auth = makeAuth(store);
        await(auth->initialize());
        const User user = signIn(*auth, test::googleClaims(adaClaims()));
        remember(*store);
        return user;
    }

    test::Emulators m_emulators;
    std::unique_ptr<test::LogCapture> m_log;
    QStringList m_secrets;
};

TEST_F(FirebaseAuthTest, SignInWithGoogleIdTokenFillsTheUser)
{
    // The emulator takes the claims either as strict JSON or as an unsigned JWT.
    for (const QString &idToken : {test::googleClaims(adaClaims()), test::unsignedJwt(adaClaims())}) {
        SCOPED_TRACE(idToken.toStdString());
        // Each form of the token starts from an empty emulator, so the second one creates the
        // account again.
        m_emulators.wipe();
        auto store = std::make_shared<MemoryRefreshTokenStore>();
        auto auth = makeAuth(store);
        await(auth->initialize());

        const User user = signIn(*auth, idToken);
        remember(*store);
        EXPECT_FALSE(user.uid.isEmpty());
        EXPECT_EQ(user.email, QStringLiteral("ada@example.com"));
        EXPECT_EQ(user.displayName, QStringLiteral("Ada Lovelace"));
        EXPECT_EQ(user.photoUrl, QStringLiteral("https://example.com/ada.jpg"));
        EXPECT_EQ(user.providerIds, QStringList{QStringLiteral("google.com")});
        EXPECT_EQ(auth->currentUser(), user);
        EXPECT_FALSE(await(auth->idToken()).isEmpty());
        EXPECT_FALSE(store->peek().isEmpty()) << "the refresh token is kept for the next start";

        // The same Google account signs in to the same Firebase account.
        auto again = makeAuth(std::make_shared<MemoryRefreshTokenStore>());
        await(again->initialize());
        EXPECT_EQ(signIn(*again, idToken).uid, user.uid);
    }
}

TEST_F(FirebaseAuthTest, ValuesTheAccountLacksAreNullNotEmpty)
{
    auto auth = makeAuth(std::make_shared<MemoryRefreshTokenStore>());
    await(auth->initialize());
    // Only the subject: the emulator has no email, name or picture to return.
    const QJsonObject claims{{QStringLiteral("sub"), QStringLiteral("google-sub-bare")}};
    const User user = signIn(*auth, test::googleClaims(claims));
    EXPECT_FALSE(user.uid.isEmpty());
    EXPECT_EQ(user.email, std::nullopt);
    EXPECT_EQ(user.displayName, std::nullopt);
    EXPECT_EQ(user.photoUrl, std::nullopt);
    EXPECT_EQ(user.providerIds, QStringList{QStringLiteral("google.com")});
}

TEST_F(FirebaseAuthTest, AuthStateStreamReportsStartThenSignInAndSignOut)
{
    auto store = std::make_shared<MemoryRefreshTokenStore>();
    auto auth = makeAuth(store);
    QObject context;
    QList<std::optional<User>> early, late;
    auth->subscribeAuthState(&context, [&](const std::optional<User> &user) { early << user; });
    EXPECT_TRUE(early.isEmpty()) << "no event before the saved sign-in has been looked at";

    await(auth->initialize());
    // initialize emits exactly one event; it is null because the store holds no saved sign-in.
    ASSERT_EQ(early.size(), 1);
    EXPECT_EQ(early[0], std::nullopt);

    const User user = signIn(*auth, test::googleClaims(adaClaims()));
    remember(*store);
    ASSERT_EQ(early.size(), 2);
    EXPECT_EQ(early[1], user);

    // A subscription made now gets the current user at once.
    auth->subscribeAuthState(&context, [&](const std::optional<User> &u) { late << u; });
    ASSERT_EQ(late.size(), 1);
    EXPECT_EQ(late[0], user);

    // Sign-out reaches both subscribers, the early one and the one added after sign-in.
    await(auth->signOut());
    ASSERT_EQ(early.size(), 3);
    EXPECT_EQ(early[2], std::nullopt);
    ASSERT_EQ(late.size(), 2);
    EXPECT_EQ(late[1], std::nullopt);
    EXPECT_EQ(auth->currentUser(), std::nullopt);
    EXPECT_TRUE(await(auth->idToken()).isEmpty());
    EXPECT_TRUE(store->peek().isEmpty()) << "sign-out forgets the saved sign-in";

    // Signing out again changes nothing and says nothing.
    await(auth->signOut());
    EXPECT_EQ(early.size(), 3);
}

TEST_F(FirebaseAuthTest, ForcedRefreshIsSharedAndGivesAWorkingToken)
{
    auto store = std::make_shared<MemoryRefreshTokenStore>();
    auto auth = makeAuth(store);
    await(auth->initialize());
    const User user = signIn(*auth, test::googleClaims(adaClaims()));
    remember(*store);

    // Each refresh writes one such line to the log, so counting those lines counts refreshes.
    const auto refreshes = [&] { return m_log->lines(kCategory).filter(QStringLiteral("[auth] ID token refreshed")).size(); };
    EXPECT_EQ(refreshes(), 0);
    await(auth->idToken()); // still fresh: no refresh
    EXPECT_EQ(refreshes(), 0);

    // Makes the next idToken call refresh, even though the token has not expired.
    auth->invalidateToken();
    QString first, second;
    auto a = [&]() -> QCoro::Task<> { first = co_await auth->idToken(); };
    auto b = [&]() -> QCoro::Task<> { second = co_await auth->idToken(); };
    // Both tasks are created before either is awaited, so the two idToken calls overlap; one
    // refresh in the log shows the second caller joined the first.
    auto both = [&]() -> QCoro::Task<> {
        auto ta = a();
        auto tb = b();
        co_await std::move(ta);
        co_await std::move(tb);
    };
    await(both());
    EXPECT_EQ(refreshes(), 1) << "two concurrent callers share one refresh";
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first, second);
    // The refreshed token is recorded for the log check in TearDown.
    m_secrets << first;

    // The refreshed token is accepted by the service.
    EXPECT_EQ(await(auth->reloadUser()).uid, user.uid);
    // reloadUser uses the token that was just refreshed, so the count stays at one.
    EXPECT_EQ(refreshes(), 1);
}

TEST_F(FirebaseAuthTest, TokenIsRefreshedWhenLessThanFiveMinutesRemain)
{
    auto store = std::make_shared<MemoryRefreshTokenStore>();
    auto auth = makeAuth(store);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    QDateTime now = start;
    // The clock reads `now` by reference, so the assignments below move the client's time without
    // waiting.
    auth->setClock([&now] { return now; });
    await(auth->initialize());
    const User user = signIn(*auth, test::googleClaims(adaClaims())); // the emulator's tokens live 3600 s
    remember(*store);
    const auto refreshes = [&] { return m_log->lines(kCategory).filter(QStringLiteral("[auth] ID token refreshed")).size(); };

    // 3600 - 360 = 3240 s after the sign-in leaves 360 s, above the 300 s margin.
    now = start.addSecs(3600 - 6 * 60);
    await(auth->idToken());
    EXPECT_EQ(refreshes(), 0) << "six minutes left: the token is still handed out";

    // 3360 s after the sign-in leaves 240 s, under the 300 s margin.
    now = start.addSecs(3600 - 4 * 60);
    m_secrets << await(auth->idToken());
    EXPECT_EQ(refreshes(), 1) << "four minutes left: refreshed first";
    // The new token has a full lifetime counted from `now`, so no second refresh happens.
    await(auth->idToken());
    EXPECT_EQ(refreshes(), 1) << "the new token counts from the refresh";
    EXPECT_EQ(await(auth->reloadUser()).uid, user.uid);
}

TEST_F(FirebaseAuthTest, SavedSignInIsRestoredAtTheNextStart)
{
    auto store = std::make_shared<MemoryRefreshTokenStore>();
    const User user = signedInEarlier(store);

    auto restarted = makeAuth(store);
    QObject context;
    QList<std::optional<User>> events;
    // Subscribing before initialize lets the test see the very first event.
    restarted->subscribeAuthState(&context, [&](const std::optional<User> &u) { events << u; });
    await(restarted->initialize());
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0], user) << "the first event already carries the restored user";
    EXPECT_EQ(restarted->currentUser(), user);
    remember(*restarted);
    EXPECT_EQ(await(restarted->reloadUser()).uid, user.uid);
    // The restore is logged exactly once.
    EXPECT_EQ(m_log->lines(kCategory).filter(QStringLiteral("[auth] restored the sign-in of ")).size(), 1);
}

// A start without the service: the account saved beside the token, then the service confirms
// it when it answers again, or signs the user out when it refuses.
TEST_F(FirebaseAuthTest, OfflineStartKeepsTheSavedAccountUntilTheServiceAnswers)
{
    for (const bool accountDeletedMeanwhile : {false, true}) {
        SCOPED_TRACE(accountDeletedMeanwhile ? "the account was deleted meanwhile" : "the account is still there");
        // Each case starts from an empty emulator, so the second run of the loop does not find the
        // first one's account.
        m_emulators.wipe();
        auto store = std::make_shared<MemoryRefreshTokenStore>();
        const User user = signedInEarlier(store);
        EXPECT_EQ(store->account(), user) << "the profile is kept beside the token";

        // The Auth emulator behind a gate that drops every connection, as without network.
        env::Settings settings = m_emulators.settings();
        // The gate listens on a port of its own and forwards to the Auth emulator's port while
        // open.
        test::TcpGate gate(QUrl(QStringLiteral("http://") + settings.emulators.auth).port());
        gate.setOpen(false);
        settings.emulators.auth = QStringLiteral("127.0.0.1:%1").arg(gate.port());
        FirebaseAuth offline(settings, store);
        // Short retry delays keep the wait for the service brief once the gate opens.
        offline.setServiceRetryDelays(50ms, 200ms);
        QObject context;
        QList<std::optional<User>> events;
        offline.subscribeAuthState(&context, [&](const std::optional<User> &u) { events << u; });
        await(offline.initialize());
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0], user) << "the home screen shows from the saved profile";
        // The user is known from the saved profile but not yet confirmed by the service.
        EXPECT_TRUE(offline.awaitingService());
        try {
            await(offline.idToken());
            FAIL() << "an ID token without the service";
        } catch (const CloudError &error) {
            EXPECT_EQ(error.code(), QStringLiteral("network-request-failed"));
        }

        // The account is wiped before the gate opens, so the first answer the service gives
        // refuses the saved refresh token.
        if (accountDeletedMeanwhile)
            m_emulators.wipe();
        gate.setOpen(true);
        // waitUntil polls until the client has an answer from the service, whichever it is.
        ASSERT_TRUE(test::waitUntil([&] { return !offline.awaitingService(); }));
        if (accountDeletedMeanwhile) {
            ASSERT_EQ(events.size(), 2);
            EXPECT_EQ(events[1], std::nullopt);
            EXPECT_TRUE(offline.signOutReason().has_value());
            EXPECT_TRUE(store->peek().isEmpty());
            EXPECT_EQ(store->account(), std::nullopt);
        } else {
            EXPECT_EQ(events.size(), 1) << "confirming the sign-in is no new event";
            EXPECT_EQ(offline.currentUser(), user);
            remember(offline);
            EXPECT_FALSE(await(offline.idToken()).isEmpty());
            EXPECT_EQ(offline.signOutReason(), std::nullopt);
        }
    }
}

// A store that cannot forget the token, as a locked or vanished Secret Service.
class StuckTokenStore : public MemoryRefreshTokenStore
{
public:
    // Always throws; the co_return makes the function a coroutine, so the exception is raised when
    // the task is awaited rather than when clear() is called.
    QCoro::Task<> clear() override
    {
        throw Exception(QStringLiteral("The saved sign-in could not be removed from the Secret Service (locked)."));
        co_return;
    }
};

TEST_F(FirebaseAuthTest, ASignOutThatCannotForgetTheTokenSignsOutAndFails)
{
    auto store = std::make_shared<StuckTokenStore>();
    // The client gets the stuck store, so its signOut meets the failing clear.
    auto auth = makeAuth(store);
    await(auth->initialize());
    const User user = signIn(*auth, test::googleClaims(adaClaims()));
    remember(*store);
    QObject context;
    QList<std::optional<User>> events;
    auth->subscribeAuthState(&context, [&](const std::optional<User> &u) { events << u; });
    try {
        await(auth->signOut());
        FAIL() << "the sign-out reported success";
    } catch (const Exception &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("could not be removed")));
    }
    // The local sign-out still happens and the null event is sent, even though the error reaches
    // the caller.
    EXPECT_EQ(auth->currentUser(), std::nullopt);
    EXPECT_EQ(events, (QList<std::optional<User>>{user, std::nullopt})) << "the login page shows all the same";
}

TEST_F(FirebaseAuthTest, SavedSignInOfADeletedAccountIsDropped)
{
    auto store = std::make_shared<MemoryRefreshTokenStore>();
    {
        auto auth = makeAuth(store);
        await(auth->initialize());
        signIn(*auth, test::googleClaims(adaClaims()));
        remember(*store);
    }
    m_emulators.wipe(); // the account is gone

    auto restarted = makeAuth(store);
    QList<std::optional<User>> events;
    QObject context;
    restarted->subscribeAuthState(&context, [&](const std::optional<User> &u) { events << u; });
    await(restarted->initialize());
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0], std::nullopt);
    EXPECT_TRUE(store->peek().isEmpty()) << "a refresh token the service refuses is not kept";
    EXPECT_EQ(store->account(), std::nullopt);
    EXPECT_TRUE(restarted->signOutReason().has_value()) << "the login page can say why";
}

TEST_F(FirebaseAuthTest, RevokedSessionSignsOutOnRefresh)
{
    auto store = std::make_shared<MemoryRefreshTokenStore>();
    auto auth = makeAuth(store);
    await(auth->initialize());
    signIn(*auth, test::googleClaims(adaClaims()));
    remember(*store);
    QList<std::optional<User>> events;
    QObject context;
    auth->subscribeAuthState(&context, [&](const std::optional<User> &u) { events << u; });

    // The wipe deletes the account while the client is signed in; invalidateToken then makes the
    // next idToken call refresh, which the service refuses.
    m_emulators.wipe();
    auth->invalidateToken();
    try {
        await(auth->idToken());
        FAIL() << "a refresh for a deleted account succeeded";
    } catch (const CloudError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("user-token-expired"));
    }
    EXPECT_EQ(auth->currentUser(), std::nullopt);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1], std::nullopt);
    EXPECT_TRUE(store->peek().isEmpty());
}

TEST_F(FirebaseAuthTest, RefusedCredentialsFailWithCloudError)
{
    struct Case
    {
        const char *name;
        QString idToken;
        QString accessToken;
        const char *code;
    };
    const Case cases[] = {
        {"unparsable id token", QStringLiteral("definitely-not-a-google-token"), {}, "invalid-credential"},
        {"id token without a subject", test::googleClaims({{QStringLiteral("email"), QStringLiteral("x@example.com")}}), {}, "invalid-credential"},
        {"access token alone (the emulator wants an id token)", {}, QStringLiteral("ya29.fake-access-token"), "internal-error"},
        {"no token at all", {}, {}, "invalid-credential"},
    };
    auto auth = makeAuth(std::make_shared<MemoryRefreshTokenStore>());
    await(auth->initialize());
    QList<std::optional<User>> events;
    QObject context;
    // Subscribing after initialize gives the one initial null event; the count at the end shows
    // that no failed attempt added another.
    auth->subscribeAuthState(&context, [&](const std::optional<User> &u) { events << u; });

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empty credentials land here too; TearDown skips them by their length.
        m_secrets << c.idToken << c.accessToken;
        try {
            await(auth->signInWithGoogle(c.idToken, c.accessToken));
            ADD_FAILURE() << "the credential was accepted";
        } catch (const CloudError &error) {
            EXPECT_EQ(error.code(), QLatin1String(c.code));
            EXPECT_FALSE(error.message().isEmpty());
            // Only a non-empty token is checked, since every message contains the empty string.
            if (!c.idToken.isEmpty()) {
                EXPECT_FALSE(error.message().contains(c.idToken)) << "the message does not quote the credential";
            }
        }
        EXPECT_EQ(auth->currentUser(), std::nullopt);
    }
    EXPECT_EQ(events.size(), 1) << "failed attempts change no auth state";
}

TEST_F(FirebaseAuthTest, UnreachableServiceIsANetworkError)
{
    env::Settings settings = m_emulators.settings();
    // Port 1 of the loopback address, where the connection is refused at once.
    settings.emulators.auth = QStringLiteral("127.0.0.1:1"); // nothing listens there
    auto store = std::make_shared<MemoryRefreshTokenStore>();
    // A refresh token is saved before the client exists, so initialize tries to restore it and
    // fails for want of a service.
    await(store->save(QStringLiteral("saved-refresh-token-from-an-earlier-run")));
    FirebaseAuth auth(settings, store);

    await(auth.initialize());
    EXPECT_EQ(auth.currentUser(), std::nullopt);
    EXPECT_EQ(store->peek(), QStringLiteral("saved-refresh-token-from-an-earlier-run"))
        << "an unreachable service is no reason to forget the saved sign-in";
    // The saved token was kept, so it is recorded for the log check.
    m_secrets << store->peek();

    try {
        await(auth.signInWithGoogle(test::googleClaims(adaClaims()), {}));
        FAIL() << "signed in without a service";
    } catch (const CloudError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("network-request-failed"));
    }
}

TEST(AuthErrors, ServiceMessagesMapToFirebaseCodes)
{
    const std::pair<const char *, const char *> cases[] = {
        {"INVALID_IDP_RESPONSE : Unable to parse id_token: secret ((details))", "invalid-credential"},
        {"USER_DISABLED", "user-disabled"},
        {"TOKEN_EXPIRED", "user-token-expired"},
        {"INVALID_REFRESH_TOKEN", "user-token-expired"},
        {"USER_NOT_FOUND", "user-not-found"},
        {"API key not valid. Please pass a valid API key.", "invalid-api-key"},
        {"SOMETHING_NEW : whatever", "internal-error"},
        {"", "internal-error"},
    };
    for (const auto &[server, code] : cases) {
        // The first case carries a "secret" detail after the code; the check below makes sure no
        // message repeats the server's text.
        const CloudError error = authErrorFromServer(QString::fromLatin1(server));
        EXPECT_EQ(error.code(), QLatin1String(code)) << server;
        EXPECT_FALSE(error.message().contains(QLatin1String("secret"))) << server;
    }
    // The server code is the text before " : ", here "SOMETHING_NEW".
    EXPECT_EQ(authServerCode(QStringLiteral("SOMETHING_NEW : whatever")), QStringLiteral("SOMETHING_NEW"));
}

} // namespace
