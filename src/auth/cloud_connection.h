#pragma once

#include "auth/account_chooser.h"
#include "env/settings.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace nolv::cloud {
class FirebaseAuth;
class Firestore;
class Storage;
class RefreshTokenStore;
} // namespace nolv::cloud

namespace nolv::auth {

class AuthService;

// The default connection to the cloud project: its Firebase Authentication, Cloud Firestore
// and Firebase Storage clients, made from the deployment settings (or the local emulators in
// local mode). Start-up initialises it before any screen is shown.
class CloudConnection : public QObject
{
    Q_OBJECT

public:
    // `refreshTokens` keeps the sign-in between runs; `browser` opens the sign-in pages.
    CloudConnection(env::Settings settings, std::shared_ptr<cloud::RefreshTokenStore> refreshTokens, BrowserOpener browser,
                    QObject *parent = nullptr);
    ~CloudConnection() override;

    // Checks that the project can be reached as configured (in local mode: that the emulators
    // answer) and starts restoring the persisted sign-in, whose end is the first auth-state
    // event. Throws nolv::Exception with a reason the user can act on.
    QCoro::Task<> initialize();

    const env::Settings &settings() const { return m_settings; }
    cloud::FirebaseAuth &auth() { return *m_auth; }
    cloud::Firestore &firestore() { return *m_firestore; }
    cloud::Storage &storage() { return *m_storage; }

    // How long an account chooser waits for the browser (tests shorten it).
    void setChooserTimeout(std::chrono::milliseconds timeout) { m_chooserTimeout = timeout; }
    // The account chooser for these settings: the local one in local mode, else Google's.
    std::unique_ptr<AccountChooser> createAccountChooser() const;
    // A new authentication service on these clients, owned by this connection.
    AuthService *createAuthService();

    // The connection start-up made; null before.
    static CloudConnection *instance();
    static void setInstance(CloudConnection *connection);

private:
    env::Settings m_settings;
    BrowserOpener m_browser;
    std::chrono::milliseconds m_chooserTimeout = kDefaultChooserTimeout;
    std::unique_ptr<cloud::FirebaseAuth> m_auth;
    std::unique_ptr<cloud::Firestore> m_firestore;
    std::unique_ptr<cloud::Storage> m_storage;
};

} // namespace nolv::auth
