#pragma once

#include "auth/auth_service.h"
#include "auth/google_account_chooser.h"
#include "cloud/auth/firebase_auth.h"
#include "cloud/firestore/firestore.h"
#include "cloud/storage/storage.h"
#include "fake_google.h"
#include "support/await.h"
#include "support/emulators.h"

#include <gtest/gtest.h>

namespace nolv::test {

// An AuthService on the real emulators, with Google played by FakeGoogle and the browser by
// FakeBrowser. Every test starts from empty emulators.
class AuthServiceFixture : public ::testing::Test
{
protected:
    AuthServiceFixture()
        : emulators(Emulators::running())
        , settings(emulators.settings())
    {
        emulators.wipe();
    }

    // A service whose Firebase client has (or has not yet) restored its sign-in.
    void makeService(bool initialize = true)
    {
        service.reset();
        storage.reset();
        firestore.reset();
        auth = std::make_unique<cloud::FirebaseAuth>(settings, refreshTokens);
        firestore = std::make_unique<cloud::Firestore>(settings, *auth);
        storage = std::make_unique<cloud::Storage>(settings, *auth);
        service = std::make_unique<auth::AuthService>(*auth, *firestore, *storage, [this] {
            return std::make_unique<auth::GoogleAccountChooser>(
                auth::GoogleAccountChooser::Config{google.authorizationEndpoint(), google.tokenEndpoint(), google.clientId(),
                                                   google.clientSecret(), std::chrono::seconds(60)},
                browser.opener());
        });
        if (initialize)
            await(auth->initialize());
    }

    void SetUp() override { makeService(); }

    // Picks `account` in the browser that the sign-in in progress opened.
    void chooseInBrowser(const FakeGoogle::Account &account)
    {
        const auto answer = await(browser.get(google.redirectAfterChoosing(browser.lastOpened, account)));
        ASSERT_EQ(answer.status, 200);
    }

    cloud::User signIn(const FakeGoogle::Account &account)
    {
        auto attempt = service->signInWithGoogle();
        chooseInBrowser(account);
        return await(std::move(attempt));
    }

    cloud::Document userDoc(const QString &uid) { return await(firestore->get(QStringLiteral("users/") + uid)); }

    Emulators emulators;
    env::Settings settings;
    FakeGoogle google;
    FakeBrowser browser;
    std::shared_ptr<cloud::MemoryRefreshTokenStore> refreshTokens = std::make_shared<cloud::MemoryRefreshTokenStore>();
    std::unique_ptr<cloud::FirebaseAuth> auth;
    std::unique_ptr<cloud::Firestore> firestore;
    std::unique_ptr<cloud::Storage> storage;
    std::unique_ptr<auth::AuthService> service;
};

} // namespace nolv::test
