#pragma once

#include <QObject>
#include <QString>

namespace nolv::auth {

class AuthService;

// The sign-in gate: which screen the auth-state stream calls for. Before the stream's first
// event it is Waiting (a spinner), then SignedOut (the login page) or SignedIn (the home
// screen), following every sign-in and sign-out.
class AuthGate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY screenChanged)

public:
    enum Screen { Waiting, SignedOut, SignedIn };
    Q_ENUM(Screen)

    // Follows AuthService::instance() when `service` is null.
    explicit AuthGate(QObject *parent = nullptr);
    explicit AuthGate(AuthService *service, QObject *parent = nullptr);

    Screen screen() const { return m_screen; }
    QString userId() const { return m_userId; }

Q_SIGNALS:
    void screenChanged();

private:
    Screen m_screen = Waiting;
    QString m_userId;
};

} // namespace nolv::auth
