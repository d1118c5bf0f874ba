#pragma once

#include <QObject>
#include <QPointer>

namespace nolv::auth {

class AuthService;

// The "Sign out" entry of the profile menu. Signing out makes the gate show the login page;
// a failure is logged and leaves the user signed in.
class SignOutAction : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    explicit SignOutAction(QObject *parent = nullptr);
    explicit SignOutAction(AuthService *service, QObject *parent = nullptr);

    static QString text() { return QStringLiteral("Sign out"); }
    bool enabled() const { return !m_running; }

public Q_SLOTS:
    void trigger();

Q_SIGNALS:
    void enabledChanged();

private:
    QPointer<AuthService> m_service;
    bool m_running = false;
};

} // namespace nolv::auth
