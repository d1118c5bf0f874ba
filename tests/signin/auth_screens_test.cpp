// The sign-in gate and the login page's rules, driven through the real AuthService on the
// emulators with Google played by a fake.
#include "signin/firebase_auth_error.h"
#include "signin/unsupported_operation_error.h"
#include "signin/auth_gate_state.h"
#include "signin/login_page_state.h"
#include "signin/sign_out_action.h"
#include "service_fixture.h"

using namespace nolv;
using signin::AuthGateState;
using test::await;
using test::waitUntil;

namespace {

const test::FakeGoogle::Account kAda{QStringLiteral("ada"), QStringLiteral("ada@example.com"), QStringLiteral("Ada"), QString()};
const QString kAborted = QStringLiteral("Exception: Sign-in aborted by user");

// Every screen the gate switches to, in order.
struct ScreenLog
{
    explicit ScreenLog(AuthGateState &gate)
    {
        QObject::connect(&gate, &AuthGateState::screenChanged, &gate, [this, &gate] { screens.push_back(gate.screen()); });
    }
    std::vector<AuthGateState::Screen> screens;
};

class AuthScreensTest : public test::AuthServiceFixture
{
protected:
    void SetUp() override { makeService(/*initialize=*/false); }

    // A screen's state object handed the service, as the QML screens hand it.
    template<typename State>
    std::unique_ptr<State> make()
    {
        auto state = std::make_unique<State>();
        state->setAuthService(service.get());
        return state;
    }
};

TEST_F(AuthScreensTest, TheGateWaitsForTheFirstEventThenShowsTheLoginPage)
{
    auto gatePtr = make<AuthGateState>();
    AuthGateState &gate = *gatePtr;
    ScreenLog log(gate);
    EXPECT_EQ(gate.screen(), AuthGateState::Waiting);
    await(auth->initialize());
    ASSERT_TRUE(waitUntil([&] { return gate.screen() != AuthGateState::Waiting; }));
    EXPECT_EQ(log.screens, std::vector{AuthGateState::SignedOut});
}

TEST_F(AuthScreensTest, AUserStillSignedInFromAnEarlierRunGoesStraightHome)
{
    await(auth->initialize());
    signIn(kAda);

    makeService(/*initialize=*/false); // a new run, with the same kept sign-in
    auto gatePtr = make<AuthGateState>();
    AuthGateState &gate = *gatePtr;
    ScreenLog log(gate);
    EXPECT_EQ(gate.screen(), AuthGateState::Waiting);
    await(auth->initialize());
    ASSERT_TRUE(waitUntil([&] { return gate.screen() != AuthGateState::Waiting; }));
    EXPECT_EQ(log.screens, std::vector{AuthGateState::SignedIn}); // never the login page
}

TEST_F(AuthScreensTest, LoginPageCancelRetrySignInAndSignOut)
{
    await(auth->initialize());
    auto gatePtr = make<AuthGateState>();
    AuthGateState &gate = *gatePtr;
    auto page = make<signin::LoginPageState>();
    ASSERT_EQ(gate.screen(), AuthGateState::SignedOut);
    EXPECT_TRUE(page->buttonEnabled());
    EXPECT_FALSE(page->hasError());

    // Cancelling the wait for the browser: the error in the page, the button enabled again.
    page->handleGoogle();
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(page->buttonEnabled());
    EXPECT_TRUE(page->cancelVisible());
    page->cancel();
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    EXPECT_EQ(page->errorText(), std::optional<QString>(kAborted));
    EXPECT_TRUE(page->hasError());
    EXPECT_TRUE(page->buttonEnabled());
    EXPECT_EQ(gate.screen(), AuthGateState::SignedOut);

    // A new attempt clears the error as it starts; choosing an account takes the gate home.
    page->handleGoogle();
    EXPECT_FALSE(page->errorText());
    EXPECT_TRUE(page->busy());
    chooseInBrowser(kAda);
    ASSERT_TRUE(waitUntil([&] { return gate.screen() == AuthGateState::SignedIn; }));
    page.reset(); // the gate drops the login page while the attempt still writes the profile
    ASSERT_TRUE(waitUntil([&] { return userDoc(service->currentUser()->uid).exists; }));

    // Signing out from home shows a fresh login page without error.
    auto signOut = make<signin::SignOutAction>();
    signOut->trigger();
    ASSERT_TRUE(waitUntil([&] { return gate.screen() == AuthGateState::SignedOut; }));
    ASSERT_TRUE(waitUntil([&] { return signOut->enabled(); }));
    auto fresh = make<signin::LoginPageState>();
    EXPECT_FALSE(fresh->hasError());
    EXPECT_TRUE(fresh->buttonEnabled());
}

TEST(LoginPageErrorText, ByKindOfFailure)
{
    const auto shown = [](auto error) { return signin::LoginPageState::errorTextFor(std::make_exception_ptr(error)); };
    EXPECT_EQ(shown(signin::FirebaseAuthError(QStringLiteral("user-disabled"), QStringLiteral("USER_DISABLED"))), std::optional<QString>(QStringLiteral("USER_DISABLED")));
    EXPECT_EQ(shown(signin::FirebaseAuthError(QStringLiteral("internal-error"), QString())), std::nullopt);
    EXPECT_EQ(shown(signin::UnsupportedOperationError(QStringLiteral("No web browser could be opened for the sign-in."))),
              std::optional<QString>(QStringLiteral("No web browser could be opened for the sign-in.")));
    EXPECT_EQ(shown(Exception(QStringLiteral("Sign-in aborted by user"))), std::optional<QString>(kAborted));
    EXPECT_EQ(shown(cloud::CloudError(QStringLiteral("permission-denied"), QStringLiteral("denied"))), std::optional<QString>(QStringLiteral("Exception: denied")));
}

} // namespace
