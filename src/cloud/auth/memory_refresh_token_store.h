#pragma once

#include "cloud/auth/refresh_token_store.h"

namespace nolv::cloud {

// Keeps the sign-in in memory only: for tests, and where nothing may be persisted.
class MemoryRefreshTokenStore : public RefreshTokenStore
{
public:
    // A copy on purpose: QCoro 0.8 moves from a non-const lvalue named in co_return.
    QCoro::Task<QString> load() override { co_return QString(m_token); }
    QCoro::Task<> save(QString refreshToken) override
    {
        m_token = std::move(refreshToken);
        co_return;
    }
    QCoro::Task<> clear() override
    {
        m_token.clear();
        m_account.reset();
        co_return;
    }
    std::optional<User> account() const override { return m_account; }
    void saveAccount(const User &account) override { m_account = account; }

    // Lets tests look without going through a coroutine.
    const QString &peek() const { return m_token; }

private:
    QString m_token;
    std::optional<User> m_account;
};

} // namespace nolv::cloud
