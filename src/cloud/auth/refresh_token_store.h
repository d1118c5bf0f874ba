#pragma once

#include <QCoroTask>
#include <QString>

namespace nolv::cloud {

// Where the Firebase refresh token is kept between runs. Implementations never write the token
// to a plain file and never log it.
class RefreshTokenStore
{
public:
    virtual ~RefreshTokenStore() = default;
    // The stored token, or an empty string when none is stored or the store is unreachable.
    virtual QCoro::Task<QString> load() = 0;
    // Best effort: a store that cannot keep the token drops it.
    virtual QCoro::Task<> save(QString refreshToken) = 0;
    virtual QCoro::Task<> clear() = 0;
};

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
