// The Google account choosers against a fake Google and a fake browser: the loopback redirect
// with PKCE and state, the ways an attempt ends as aborted, and the local stand-in's page.
#include "signin/firebase_auth_error.h"
#include "signin/unsupported_operation_error.h"
#include "signin/google_account_chooser.h"
#include "signin/local_account_chooser.h"
#include "signin/pkce.h"
#include "fake_google.h"
#include "support/await.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nolv::signin::GoogleAccountChooser;
using nolv::signin::GoogleTokens;
using nolv::signin::LocalAccountChooser;
using nolv::test::await;
using nolv::test::FakeBrowser;
using nolv::test::FakeGoogle;

namespace {

const FakeGoogle::Account kAda{QStringLiteral("1001"), QStringLiteral("ada@example.com"), QStringLiteral("Ada"), QString()};

// Runs the callable and returns the text of the nolv::Exception it throws, so tests can compare
// failure texts. A run that finishes returns a marker that matches no expected text, so the
// EXPECT_EQ fails visibly. Exceptions of any other type propagate out of the test.
QString abortedText(const std::function<void()> &run)
{
    try {
        run();
    } catch (const nolv::Exception &e) {
        return e.toString();
    }
    return QStringLiteral("(no failure)");
}

class GoogleChooserTest : public ::testing::Test
{
protected:
    // Builds a chooser aimed at the fake's endpoints and client credentials that opens addresses
    // through the fake browser, so browser.lastOpened holds the authorization request. The default
    // 60 s timeout is never reached in these tests; only the no-answer case passes 50 ms to hit
    // it.
    GoogleAccountChooser makeChooser(std::chrono::milliseconds timeout = 60s)
    {
        return GoogleAccountChooser({google.authorizationEndpoint(), google.tokenEndpoint(), google.clientId(), google.clientSecret(), timeout},
                                    browser.opener());
    }
    // Reports whether anything still accepts TCP connections at the URL's host and port, waiting
    // up to 2000 ms. It is used to check that the loopback listener has closed.
    static bool listening(const QUrl &url)
    {
        QTcpSocket socket;
        socket.connectToHost(url.host(), url.port());
        return socket.waitForConnected(2000);
    }

    // A fresh fake Google and fake browser exist for each test, because gtest builds a new fixture
    // for every test.
    FakeGoogle google;
    FakeBrowser browser;
};

TEST_F(GoogleChooserTest, ChoosingAnAccountExchangesTheCodeWithItsVerifier)
{
    auto chooser = makeChooser();
    // The assertion right after this call requires chooseAccount to have opened the browser
    // exactly once before anything is awaited.
    auto attempt = chooser.chooseAccount();
    ASSERT_EQ(browser.opened, 1);
    const QUrlQuery request(browser.lastOpened);
    EXPECT_EQ(browser.lastOpened.toString(QUrl::RemoveQuery), google.authorizationEndpoint().toString());
    EXPECT_EQ(request.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), QStringLiteral("openid email profile"));
    const QUrl redirectUri(request.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    EXPECT_EQ(redirectUri.host(), QStringLiteral("127.0.0.1"));
    EXPECT_GT(redirectUri.port(), 0);

    // The fake plays the user choosing kAda. It turns the opened request into the redirect
    // carrying a code and the same state. The browser fetching that redirect is what wakes the
    // attempt, and the listener answers with a page telling the user to close it.
    const auto answer = await(browser.get(google.redirectAfterChoosing(browser.lastOpened, kAda)));
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body.contains(QStringLiteral("You can close this window")));

    // The attempt is awaited only after the redirect was served. Its tokens come from the fake
    // token endpoint, whose last request must be an authorization-code grant.
    const GoogleTokens tokens = await(std::move(attempt));
    EXPECT_EQ(tokens.idToken, FakeGoogle::idTokenFor(kAda));
    EXPECT_EQ(tokens.accessToken, QStringLiteral("ya29.fake-access-token"));
    EXPECT_EQ(google.lastTokenRequest.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    // The listener is gone once the answer came.
    EXPECT_FALSE(listening(redirectUri));
}

TEST_F(GoogleChooserTest, ARedirectWithAForgedStateIsRefusedAndTheWaitGoesOn)
{
    auto chooser = makeChooser();
    auto attempt = chooser.chooseAccount();
    // A real redirect whose state is replaced with a freshly generated random token, so it cannot
    // equal the state the chooser sent.
    QUrl forged = google.redirectAfterChoosing(browser.lastOpened, kAda);
    QUrlQuery query(forged);
    query.removeAllQueryItems(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(nolv::signin::randomUrlSafeToken()));
    forged.setQuery(query);
    // A mismatched state is answered with 400 and must not end the attempt.
    EXPECT_EQ(await(browser.get(forged)).status, 400);
    query.removeAllQueryItems(QStringLiteral("state")); // no state at all
    forged.setQuery(query);
    EXPECT_EQ(await(browser.get(forged)).status, 400);

    // The genuine redirect, rebuilt from the same opened request, still gets 200. This shows the
    // listener stayed open through both refusals.
    EXPECT_EQ(await(browser.get(google.redirectAfterChoosing(browser.lastOpened, kAda))).status, 200);
    EXPECT_EQ(await(std::move(attempt)).idToken, FakeGoogle::idTokenFor(kAda));
}

TEST_F(GoogleChooserTest, EveryWayOfNotChoosingEndsAsAbortedByUser)
{
    // All three cases must end with exactly this text, the toString of a plain nolv::Exception.
    const QString aborted = QStringLiteral("Exception: Sign-in aborted by user");
    {
        SCOPED_TRACE("the user denies access on Google's page");
        auto chooser = makeChooser();
        auto attempt = chooser.chooseAccount();
        const QUrlQuery request(browser.lastOpened);
        // Google reports a denial by redirecting with error=access_denied and the original state.
        // The listener still answers 200, but the attempt ends as aborted.
        QUrl denied(request.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        denied.setQuery(QUrlQuery{{QStringLiteral("error"), QStringLiteral("access_denied")},
                                  {QStringLiteral("state"), request.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)}});
        EXPECT_EQ(await(browser.get(denied)).status, 200);
        EXPECT_EQ(abortedText([&] { await(std::move(attempt)); }), aborted);
    }
    {
        SCOPED_TRACE("the user cancels the wait in the application");
        auto chooser = makeChooser();
        auto attempt = chooser.chooseAccount();
        // The cancel is posted through a zero-delay timer, so it runs from the event loop rather
        // than before await begins.
        QTimer::singleShot(0, [&] { chooser.cancel(); });
        EXPECT_EQ(abortedText([&] { await(std::move(attempt)); }), aborted);
    }
    {
        SCOPED_TRACE("the browser never answers");
        // With a 50 ms timeout and no redirect, the attempt times out and reports the same abort.
        // No token request reaches the fake, so its last request stays empty.
        auto chooser = makeChooser(50ms);
        auto attempt = chooser.chooseAccount();
        EXPECT_EQ(abortedText([&] { await(std::move(attempt)); }), aborted);
        EXPECT_EQ(google.lastTokenRequest.toString(), QString());
    }
}

TEST_F(GoogleChooserTest, TokenEndpointAndGoogleErrorsPassOnWithTheirText)
{
    // The fake token endpoint answers with this error code. The chooser's failure text carries the
    // code together with the text the endpoint sent.
    google.tokenError = QStringLiteral("invalid_client");
    auto chooser = makeChooser();
    auto attempt = chooser.chooseAccount();
    await(browser.get(google.redirectAfterChoosing(browser.lastOpened, kAda)));
    EXPECT_EQ(abortedText([&] { await(std::move(attempt)); }), QStringLiteral("Exception: Google token exchange failed: invalid_client (fake)"));

    // The same chooser starts a second attempt after the failed one. A redirect error other than
    // access_denied is reported as a sign-in failure naming its code, not as aborted.
    auto second = chooser.chooseAccount();
    const QUrlQuery request(browser.lastOpened);
    QUrl failed(request.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    failed.setQuery(QUrlQuery{{QStringLiteral("error"), QStringLiteral("invalid_scope")},
                              {QStringLiteral("state"), request.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)}});
    await(browser.get(failed));
    EXPECT_EQ(abortedText([&] { await(std::move(second)); }), QStringLiteral("Exception: Google sign-in failed: invalid_scope"));
}

TEST(Pkce, ChallengeIsTheBase64UrlSha256OfTheVerifier)
{
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(nolv::signin::Pkce::challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // A generated verifier has 43 characters, and two generations give different verifiers.
    const auto pkce = nolv::signin::Pkce::generate();
    EXPECT_EQ(pkce.verifier.size(), 43);
    EXPECT_NE(pkce.verifier, nolv::signin::Pkce::generate().verifier);
}

class LocalChooserTest : public ::testing::Test
{
protected:
    // Builds an address on the local chooser's own server from the last opened address, replacing
    // its path and query. The page's state is added unless the caller passed a state, which lets a
    // test send a wrong one.
    QUrl page(const QString &path, QUrlQuery query)
    {
        QUrl url = browser.lastOpened;
        const QString state = QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        if (!query.hasQueryItem(QStringLiteral("state")))
            query.addQueryItem(QStringLiteral("state"), state);
        url.setPath(path);
        url.setQuery(query);
        return url;
    }

    FakeBrowser browser;
    // Declared after browser, so browser is already constructed when its opener is taken. The
    // attempt times out after 60 s.
    LocalAccountChooser chooser{browser.opener(), 60s};
};

TEST_F(LocalChooserTest, ThePageHandsBackTheChosenAccountsIdToken)
{
    auto attempt = chooser.chooseAccount();
    // Fetching the opened address returns the chooser's form.
    const auto form = await(browser.get(browser.lastOpened));
    EXPECT_EQ(form.status, 200);
    EXPECT_TRUE(form.body.contains(QStringLiteral("Choose an account")));
    // Enter in a field submits with the form's first submit button: that must be Continue.
    const QString firstButton = form.body.section(QStringLiteral("<button"), 1, 1).section(QStringLiteral("</button>"), 0, 0);
    EXPECT_TRUE(firstButton.endsWith(QStringLiteral(">Continue"))) << firstButton.toStdString();
    // The first button must submit to the form's own action, not to a separate target.
    EXPECT_FALSE(firstButton.contains(QStringLiteral("formaction")));

    // Submitting /choose with the page's state and an empty picture finishes the attempt.
    const auto done = await(browser.get(page(QStringLiteral("/choose"), {{QStringLiteral("name"), QStringLiteral("Ada Lovelace")},
                                                                         {QStringLiteral("email"), QStringLiteral("Ada@Example.com")},
                                                                         {QStringLiteral("picture"), QString()}})));
    EXPECT_EQ(done.status, 200);
    const GoogleTokens tokens = await(std::move(attempt));
    // The local chooser's id token is plain JSON claims, so it is parsed directly.
    const QJsonObject claims = QJsonDocument::fromJson(tokens.idToken.toUtf8()).object();
    EXPECT_EQ(claims.value(QStringLiteral("email")).toString(), QStringLiteral("Ada@Example.com"));
    EXPECT_EQ(claims.value(QStringLiteral("name")).toString(), QStringLiteral("Ada Lovelace"));
    // An empty picture field leaves no picture claim in the token.
    EXPECT_FALSE(claims.contains(QStringLiteral("picture")));
    // The same address, whatever its case, is the same account.
    EXPECT_EQ(claims.value(QStringLiteral("sub")),
              QJsonDocument::fromJson(LocalAccountChooser::idTokenFor(QStringLiteral("ada@example.com"), {}, {}).toUtf8()).object().value(QStringLiteral("sub")));
    // The local chooser issues no access token.
    EXPECT_TRUE(tokens.accessToken.isEmpty());
}

// The page's form arrives as a browser encodes it (application/x-www-form-urlencoded).
TEST_F(LocalChooserTest, TheFormIsDecodedAsBrowsersEncodeIt)
{
    // encodedName goes into the query exactly as written; name is what the id token must hold
    // after decoding.
    struct Case
    {
        const char *encodedName;
        QString name;
    };
    const Case cases[] = {
        {"Ada+Tester", QStringLiteral("Ada Tester")},
        {"Ada%2BTester", QStringLiteral("Ada+Tester")},
        {"Ada%20Tester", QStringLiteral("Ada Tester")},
        {"+Ada++Tester+", QStringLiteral("Ada  Tester")}, // inner spaces kept, ends trimmed
        {"Ren%C3%A9e+M%C3%BCller", QStringLiteral("Ren\u00E9e M\u00FCller")},
        {"%E5%B1%B1%E7%94%B0+%F0%9F%8E%A7", QStringLiteral("\u5C71\u7530 \U0001F3A7")},
        {"100%25+sure", QStringLiteral("100% sure")},
    };
    // Each case starts a new attempt on the same chooser and reads the new state from the freshly
    // opened address.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encodedName);
        auto attempt = chooser.chooseAccount();
        const QString state = QUrlQuery(browser.lastOpened).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        QUrl submit = browser.lastOpened;
        submit.setPath(QStringLiteral("/choose"));
        // The whole query is set as one pre-encoded string in StrictMode, so "+" and "%XX" reach
        // the page exactly as a browser sends them, without QUrlQuery re-encoding them.
        submit.setQuery(QStringLiteral("state=") + state + QStringLiteral("&name=") + QString::fromLatin1(c.encodedName)
                            + QStringLiteral("&email=ada%2Btag%40example.com&picture="),
                        QUrl::StrictMode);
        EXPECT_EQ(await(browser.get(submit)).status, 200);
        const QJsonObject claims = QJsonDocument::fromJson(await(std::move(attempt)).idToken.toUtf8()).object();
        EXPECT_EQ(claims.value(QStringLiteral("name")).toString(), c.name);
        EXPECT_EQ(claims.value(QStringLiteral("email")).toString(), QStringLiteral("ada+tag@example.com"));
    }
}

TEST_F(LocalChooserTest, ThePageEscapesWhatItEchoesAndChecksItsState)
{
    auto attempt = chooser.chooseAccount();
    // The echoed value contains a quote, angle brackets and a script tag.
    const QString hostile = QStringLiteral("\"><script>alert(1)</script>");
    const auto refused = await(browser.get(page(QStringLiteral("/choose"), {{QStringLiteral("name"), hostile}, {QStringLiteral("email"), hostile}})));
    // This email is refused with 400. The error page echoes the submitted value only in
    // HTML-escaped form.
    EXPECT_EQ(refused.status, 400);
    EXPECT_FALSE(refused.body.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(refused.body.contains(QStringLiteral("&quot;&gt;&lt;script&gt;")));

    // A state passed by the caller replaces the page's own, so the chooser sees a wrong state and
    // answers 400 even though the email is plausible.
    const auto wrongState = await(browser.get(page(QStringLiteral("/choose"), {{QStringLiteral("state"), QStringLiteral("guess")},
                                                                              {QStringLiteral("email"), QStringLiteral("eve@example.com")}})));
    EXPECT_EQ(wrongState.status, 400);

    // /cancel answers 200 and ends the still-pending attempt as aborted. This also shows that
    // neither refused submission ended it.
    EXPECT_EQ(await(browser.get(page(QStringLiteral("/cancel"), {}))).status, 200);
    EXPECT_EQ(abortedText([&] { await(std::move(attempt)); }), QStringLiteral("Exception: Sign-in aborted by user"));
}

} // namespace
