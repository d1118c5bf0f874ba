// The application's start-up and screens as QML, on the emulators (the development backend):
// the error window when the cloud cannot be reached, then login page -> home -> login page.
#include "app_services.h"
#include "cloud/auth/memory_refresh_token_store.h"
#include "fake_google.h"
#include "signin/login_page_state.h"
#include "home/home_state.h"
#include "startup.h"
#include "support/await.h"
#include "support/emulators.h"
#include "support/quick_find.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace nolv;
using test::await;
using test::findVisible;
using test::waitUntil;

namespace {

// Each test builds the services, the startup and the QML engine as main() wires them, with refresh
// tokens kept in memory and sign-in pages opened in the fake browser.
class AppUiTest : public ::testing::Test
{
protected:
    // Starts the application on `settings` as main() does.
    void start(const env::Settings &settings)
    {
        services = std::make_unique<app::AppServices>(settings, std::make_shared<cloud::MemoryRefreshTokenStore>(), browser.opener());
        startup = std::make_unique<app::Startup>(*services);
        // Blocks until startup has finished, so the tests can look at the screens or the error
        // window right after start().
        await(startup->run(engine));
    }

    QObject *root() { return engine.rootObjects().isEmpty() ? nullptr : engine.rootObjects().first(); }
    QObject *shown(const char *name) { return findVisible(root(), QString::fromLatin1(name)); }

    test::FakeBrowser browser;
    std::unique_ptr<app::AppServices> services;
    std::unique_ptr<app::Startup> startup;
    QQmlApplicationEngine engine; // after the services: the screens go first
};

TEST_F(AppUiTest, AnUnreachableCloudShowsWhyInsteadOfTheApplication)
{
    env::Settings settings = test::Emulators::running().settings();
    // All three emulator addresses point to loopback port 1, so the start-up check fails and the
    // error window has to explain why.
    settings.emulators = {QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1:1")}; // nothing answers there
    start(settings);
    ASSERT_TRUE(shown("startupError"));
    EXPECT_FALSE(shown("loginPage"));
    EXPECT_TRUE(findVisible(root(), QStringLiteral("startupErrorReason"))->property("text").toString().contains(QStringLiteral("does not answer")));
}

TEST_F(AppUiTest, LocalModeSignsInThroughTheLocalChooserAndSignsOut)
{
    const auto emulators = test::Emulators::running();
    // Clears the emulator data so the test starts from an empty backend.
    emulators.wipe();
    start(emulators.settings());
    ASSERT_TRUE(waitUntil([&] { return shown("loginPage"); }));
    EXPECT_FALSE(shown("homePage"));
    EXPECT_FALSE(shown("loginError"));
    ASSERT_TRUE(waitUntil([&] { return !shown("logoPlaceholder"); })); // the WebP logo loads
    EXPECT_TRUE(shown("googleButton")->property("enabled").toBool());

    auto *page = shown("loginPage")->findChild<signin::LoginPageState *>();
    ASSERT_TRUE(page);
    page->handleGoogle();
    // After handleGoogle the page shows a spinner and a cancel button, and disables the Google
    // button while the browser sign-in is pending.
    ASSERT_TRUE(waitUntil([&] { return shown("googleButtonSpinner") && shown("cancelSignIn"); }));
    EXPECT_FALSE(shown("googleButton")->property("enabled").toBool());

    // Loads the page the application opened in the fake browser, as a user's browser would, before
    // the chooser is used.
    ASSERT_EQ(await(browser.get(browser.lastOpened)).status, 200);
    // Builds the chooser's /choose request on the same host and query, adding a name and e-mail so
    // that the local chooser signs in as that user.
    QUrl choose = browser.lastOpened;
    QUrlQuery query(choose);
    query.addQueryItem(QStringLiteral("name"), QStringLiteral("Ada"));
    query.addQueryItem(QStringLiteral("email"), QStringLiteral("ada@example.com"));
    choose.setPath(QStringLiteral("/choose"));
    choose.setQuery(query);
    ASSERT_EQ(await(browser.get(choose)).status, 200);
    ASSERT_TRUE(waitUntil([&] { return shown("homePage"); }));
    EXPECT_FALSE(shown("loginPage"));

    auto *home = shown("homePage")->property("home").value<home::HomeState *>();
    ASSERT_TRUE(home);
    // Signing out through the profile menu entry must bring back the login page, with the Google
    // button enabled again and no error shown.
    home->selectProfileEntry(QStringLiteral("signout"));
    ASSERT_TRUE(waitUntil([&] { return shown("loginPage"); }));
    EXPECT_FALSE(shown("homePage"));
    EXPECT_FALSE(shown("loginError"));
    EXPECT_TRUE(shown("googleButton")->property("enabled").toBool());
}

} // namespace
