// The sign-in gate and the login page's rules, driven through the real AuthService on the
// emulators with Google played by a fake.
#include "signin/firebase_auth_error.h"
#include "signin/unsupported_operation_error.h"
#include "signin/auth_gate_state.h"
#include "signin/login_page_state.h"
#include "signin/sign_out_action.h"
#include "signin/sign_in_texts.h"
#include "signin/avatar_thumb_state.h"
#include "signin/round_image.h"
#include "service_fixture.h"

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QGuiApplication>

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

// The sign-in address on the login page: shown while the attempt waits, whether a browser
// opened or not, copyable, and gone when the attempt ends.
TEST_F(AuthScreensTest, TheLoginPageShowsTheSignInAddressWhileWaiting)
{
    await(auth->initialize());
    for (const bool browserStarts : {true, false}) {
        SCOPED_TRACE(browserStarts ? "a browser opened" : "no browser could be opened");
        browser.canOpen = browserStarts;
        auto page = make<signin::LoginPageState>();
        EXPECT_FALSE(page->addressVisible());
        page->handleGoogle();
        ASSERT_TRUE(waitUntil([&] { return page->addressVisible(); }));
        EXPECT_TRUE(page->busy()) << "the attempt goes on: the user can open the address by hand";
        EXPECT_EQ(QUrl(page->signInAddress()), browser.lastOpened);
        EXPECT_TRUE(page->signInAddress().startsWith(google.authorizationEndpoint().toString()));
        EXPECT_EQ(page->addressIntro(), browserStarts ? QStringLiteral("Open this address in your browser:")
                                                      : QStringLiteral("No web browser could be opened. Open this address in your browser:"));
        page->copyAddress();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), page->signInAddress());

        page->cancel();
        ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
        EXPECT_FALSE(page->addressVisible());
        EXPECT_TRUE(page->signInAddress().isEmpty());
    }
}

// A saved sign-in that the service refuses at start: the login page says why, in words.
TEST_F(AuthScreensTest, ASavedSignInRefusedAtStartIsExplainedOnTheLoginPage)
{
    await(auth->initialize());
    signIn(kAda);
    emulators.wipe(); // the account is gone by the next start

    makeService(/*initialize=*/false);
    auto gate = make<AuthGateState>();
    await(auth->initialize());
    ASSERT_EQ(gate->screen(), AuthGateState::SignedOut);
    auto page = make<signin::LoginPageState>();
    ASSERT_TRUE(page->hasError());
    EXPECT_EQ(page->errorTextOrEmpty(), signin::signInText(signin::SignInText::SavedSignInExpired));
    EXPECT_TRUE(page->buttonEnabled());

    // A new attempt clears it, and after a sign-in and a sign-out the page opens plain again.
    page->handleGoogle();
    EXPECT_FALSE(page->hasError());
    chooseInBrowser(kAda);
    ASSERT_TRUE(waitUntil([&] { return gate->screen() == AuthGateState::SignedIn; }));
    page.reset(); // the gate drops the login page while the attempt still writes the profile
    ASSERT_TRUE(waitUntil([&] { return userDoc(service->currentUser()->uid).exists; }));
    await(service->signOut());
    EXPECT_FALSE(make<signin::LoginPageState>()->hasError());
}

// The avatar: the photo is fetched once, decoded and drawn round; what is not an image shows
// the person square; no address shows the person circle.
TEST_F(AuthScreensTest, TheAvatarShowsThePhotoOnceItLoads)
{
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    google.serve(QStringLiteral("photo.png"), 200, png, "image/png");
    google.serve(QStringLiteral("page.jpg"), 200, "<html>not a photo</html>");

    struct Case
    {
        const char *name;
        QString picture;
        signin::AvatarThumbState::View view;
    };
    const Case cases[] = {
        {"no photo", QString(), signin::AvatarThumbState::PersonCircle},
        {"a photo", google.url(QStringLiteral("/files/photo.png")).toString(), signin::AvatarThumbState::Photo},
        {"a page instead of a photo", google.url(QStringLiteral("/files/page.jpg")).toString(), signin::AvatarThumbState::PersonSquare},
        {"nothing at the address", google.url(QStringLiteral("/files/gone.jpg")).toString(), signin::AvatarThumbState::PersonSquare},
    };
    await(auth->initialize());
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        signIn({QStringLiteral("face%1").arg(n), QStringLiteral("face%1@example.com").arg(n), QStringLiteral("Face"), c.picture});
        auto thumb = make<signin::AvatarThumbState>();
        EXPECT_EQ(thumb->view(), signin::AvatarThumbState::PersonCircle) << "while the address is looked up";
        ASSERT_TRUE(waitUntil([&] { return !thumb->loading(); }));

        // What AvatarThumb.qml does: the round image loads the address, the state follows it.
        signin::RoundImage photo;
        photo.setSize(QSizeF(28, 28));
        const auto follow = [&] {
            thumb->setImageLoaded(photo.status() == signin::RoundImage::Ready);
            thumb->setImageFailed(photo.status() == signin::RoundImage::Error);
        };
        QObject::connect(&photo, &signin::RoundImage::statusChanged, thumb.get(), follow);
        photo.setSource(QUrl(thumb->imageUrl()));
        ASSERT_TRUE(waitUntil([&] { return photo.status() != signin::RoundImage::Loading; }));
        EXPECT_EQ(thumb->view(), c.view);
        if (c.view == signin::AvatarThumbState::Photo) {
            EXPECT_EQ(photo.image().size(), QSize(40, 30));
        }
        await(service->signOut());
    }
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
