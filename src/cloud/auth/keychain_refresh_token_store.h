#pragma once

#include "cloud/auth/refresh_token_store.h"
#include "cloud/auth/saved_account_file.h"

namespace nolv::cloud {

// Keeps the refresh token in the desktop's Secret Service through QtKeychain, under service
// "nolv" and one key per Firebase project, and the account's profile in a small file beside
// it (never the token). When no Secret Service is reachable it says so in one log line and
// from then on keeps no token (it never falls back to a plain file).
//
// A sign-out first marks the file as signed out and then removes the token; when the removal
// fails the mark stays, so that no later load() hands out that token, and the next load()
// tries the removal again.
class KeychainRefreshTokenStore : public RefreshTokenStore
{
public:
    // `accountFile` empty: accountFileFor(projectId) in the application's data folder.
    explicit KeychainRefreshTokenStore(const QString &projectId, QString accountFile = {});

    QCoro::Task<QString> load() override;
    QCoro::Task<> save(QString refreshToken) override;
    QCoro::Task<> clear() override;
    std::optional<User> account() const override;
    void saveAccount(const User &account) override;

    // False once the Secret Service turned out to be unreachable.
    bool available() const { return m_available; }

    static QString serviceName();
    static QString keyForProject(const QString &projectId);
    static QString accountFileFor(const QString &projectId);

private:
    void markUnavailable(const QString &reason);
    // Removes the token; the Secret Service's error text when it could not.
    QCoro::Task<std::optional<QString>> removeToken();

    QString m_key;
    SavedAccountFile m_accountFile;
    bool m_available = true;
};

} // namespace nolv::cloud
