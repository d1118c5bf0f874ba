#pragma once

#include "cloud/auth/firebase_auth.h"
#include "cloud/auth/memory_refresh_token_store.h"
#include "cloud/firestore/firestore.h"
#include "cloud/storage/storage.h"
#include "fake_google.h"
#include "signin/auth_service.h"
#include "signin/google_account_chooser.h"
#include "support/await.h"
#include "support/emulators.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nolv::test {

// Hands out the tokens of whichever Firebase client the current test made, so that one
// Firestore client serves the whole test program, as one serves the whole application.
class ForwardingTokenSource : public cloud::TokenSource
{
public:
    cloud::TokenSource *target = nullptr;
    QCoro::Task<QString> idToken() override
    {
        if (!target)
            co_return QString();
        co_return co_await target->idToken();
    }
    void invalidateToken() override
    {
        if (target)
            target->invalidateToken();
    }
};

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
        auth = std::make_unique<cloud::FirebaseAuth>(settings, refreshTokens);
        tokens().target = auth.get();
        // Made once and kept to the end of the program (gRPC's own threads outlive tests).
        static cloud::Firestore *shared = new cloud::Firestore(settings, tokens());
        firestore = shared;
        storage = std::make_unique<cloud::Storage>(settings, tokens());
        service = std::make_unique<signin::AuthService>(*auth, *firestore, *storage, [this] {
            return std::make_unique<signin::GoogleAccountChooser>(
                signin::GoogleAccountChooser::Config{google.authorizationEndpoint(), google.tokenEndpoint(), google.clientId(),
                                                   google.clientSecret(), std::chrono::seconds(60)},
                browser.opener());
        }, stateDir.filePath(QStringLiteral("pending-profile-writes.json")));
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

    static ForwardingTokenSource &tokens()
    {
        static ForwardingTokenSource source;
        return source;
    }
    ~AuthServiceFixture() override
    {
        service.reset();
        storage.reset();
        tokens().target = nullptr;
    }

    Emulators emulators;
    env::Settings settings;
    QTemporaryDir stateDir; // the application's own files, kept across the runs of one test
    FakeGoogle google;
    FakeBrowser browser;
    std::shared_ptr<cloud::MemoryRefreshTokenStore> refreshTokens = std::make_shared<cloud::MemoryRefreshTokenStore>();
    std::unique_ptr<cloud::FirebaseAuth> auth;
    cloud::Firestore *firestore = nullptr;
    std::unique_ptr<cloud::Storage> storage;
    std::unique_ptr<signin::AuthService> service;
};

} // namespace nolv::test
