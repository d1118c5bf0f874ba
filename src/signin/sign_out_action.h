#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace nolv::signin {

class AuthService;

// The "Sign out" entry of the profile menu. Signing out makes the gate show the login page;
// a failure is logged. Never enabled in local mode, which has nothing to sign out of.
class SignOutAction : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("signin/auth_service.h")
    Q_PROPERTY(nolv::signin::AuthService *authService READ authService WRITE setAuthService NOTIFY enabledChanged)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    explicit SignOutAction(QObject *parent = nullptr);

    AuthService *authService() const;
    void setAuthService(AuthService *service);

    static QString text() { return QStringLiteral("Sign out"); }
    bool enabled() const;

public Q_SLOTS:
    void trigger();

Q_SIGNALS:
    void enabledChanged();

private:
    void setRunning(bool running);

    QPointer<AuthService> m_service;
    bool m_running = false;
};

} // namespace nolv::signin
