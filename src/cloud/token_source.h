#pragma once

#include <QCoroTask>
#include <QString>

namespace nolv::cloud {

// Supplies the signed-in user's current Firebase ID token to the Firestore and Storage
// clients. Implementations refresh the token before it expires; an empty token means that
// nobody is signed in (the call then goes out unauthenticated and the rules refuse it).
class TokenSource
{
public:
    virtual ~TokenSource() = default;
    virtual QCoro::Task<QString> idToken() = 0;
    // Called after the service refused a token as expired, so the next idToken() refreshes.
    virtual void invalidateToken() {}
};

// A fixed token, for tests and tools.
class StaticTokenSource : public TokenSource
{
public:
    explicit StaticTokenSource(QString token) : m_token(std::move(token)) {}
    // A copy on purpose: QCoro 0.8 moves from a non-const lvalue named in co_return.
    QCoro::Task<QString> idToken() override { co_return QString(m_token); }
    void setToken(QString token) { m_token = std::move(token); }

private:
    QString m_token;
};

} // namespace nolv::cloud
