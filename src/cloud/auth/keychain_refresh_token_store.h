#pragma once

#include "cloud/auth/refresh_token_store.h"

namespace nolv::cloud {

// Keeps the refresh token in the desktop's Secret Service through QtKeychain, under service
// "nolv" and one key per Firebase project. When no Secret Service is reachable it says so in
// one log line and from then on keeps nothing (it never falls back to a plain file).
class KeychainRefreshTokenStore : public RefreshTokenStore
{
public:
    explicit KeychainRefreshTokenStore(const QString &projectId);

    QCoro::Task<QString> load() override;
    QCoro::Task<> save(QString refreshToken) override;
    QCoro::Task<> clear() override;

    // False once the Secret Service turned out to be unreachable.
    bool available() const { return m_available; }

    static QString serviceName();
    static QString keyForProject(const QString &projectId);

private:
    void markUnavailable(const QString &reason);

    QString m_key;
    bool m_available = true;
};

} // namespace nolv::cloud
