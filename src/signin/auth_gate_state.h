#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace nolv::signin {

class AuthService;

// The sign-in gate: which screen the auth-state stream calls for. Before the stream's first
// event it is Waiting (a spinner), then SignedOut (the login page) or SignedIn (the home
// screen), following every sign-in and sign-out of `authService`.
class AuthGateState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("signin/auth_service.h")
    Q_PROPERTY(nolv::signin::AuthService *authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY screenChanged)

public:
    enum Screen { Waiting, SignedOut, SignedIn };
    Q_ENUM(Screen)

    explicit AuthGateState(QObject *parent = nullptr);

    AuthService *authService() const;
    // Follows `service` from now on; a different service starts over from Waiting.
    void setAuthService(AuthService *service);

    Screen screen() const { return m_screen; }
    QString userId() const { return m_userId; }

Q_SIGNALS:
    void authServiceChanged();
    void screenChanged();

private:
    void show(Screen screen, const QString &userId);

    QPointer<AuthService> m_service;
    QMetaObject::Connection m_subscription;
    Screen m_screen = Waiting;
    QString m_userId;
};

} // namespace nolv::signin
