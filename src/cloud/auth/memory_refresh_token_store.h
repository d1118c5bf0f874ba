#pragma once

#include "cloud/auth/refresh_token_store.h"

namespace nolv::cloud {

// Keeps the token in memory only: for tests, and where nothing may be persisted.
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
        co_return;
    }

    // Lets tests look without going through a coroutine.
    const QString &peek() const { return m_token; }

private:
    QString m_token;
};

} // namespace nolv::cloud
