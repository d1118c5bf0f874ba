#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

namespace nolv::signin {

class AuthService;

// State and rules of the login page: one sign-in attempt at a time, its busy state and the
// error text of the last failed attempt. A page made after the user was signed out without
// asking (a saved sign-in refused at start, say) opens with the reason as its error text.
// The QML page only shows these and forwards clicks.
class LoginPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("signin/auth_service.h")
    Q_PROPERTY(nolv::signin::AuthService *authService READ authService WRITE setAuthService NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorTextOrEmpty NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(bool cancelVisible READ cancelVisible NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString buttonText READ buttonText CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(QString logoSource READ logoSource CONSTANT)
    Q_PROPERTY(bool addressVisible READ addressVisible NOTIFY changed)
    Q_PROPERTY(QString addressIntro READ addressIntro NOTIFY changed)
    Q_PROPERTY(QString signInAddress READ signInAddress NOTIFY changed)
    Q_PROPERTY(QString copyText READ copyText CONSTANT)

public:
    explicit LoginPageState(QObject *parent = nullptr);

    AuthService *authService() const;
    void setAuthService(AuthService *service);

    bool busy() const { return m_busy; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    QString errorTextOrEmpty() const { return m_errorText.value_or(QString()); }
    bool hasError() const { return m_errorText && !m_errorText->isEmpty(); }
    bool buttonEnabled() const;
    bool cancelVisible() const { return m_busy; }
    static QString title() { return QStringLiteral("NOLV"); }
    static QString buttonText() { return QStringLiteral("Continue with Google"); }
    static QString cancelText() { return QStringLiteral("Cancel sign-in"); }
    static QString logoSource() { return QStringLiteral("qrc:/assets/logo.webp"); }

    // While an attempt waits for the browser, the page's address is shown as selectable text
    // with a copy button: the browser may not have opened, or opened somewhere else. When no
    // browser could be started the introduction says so.
    bool addressVisible() const { return m_busy && !m_address.isEmpty(); }
    QString addressIntro() const;
    QString signInAddress() const { return m_busy ? m_address : QString(); }
    static QString copyText() { return QStringLiteral("Copy address"); }

    // The text a failed attempt shows: Firebase Authentication's and unsupported-operation
    // errors by their message (none when they carry none), anything else by its full text.
    static std::optional<QString> errorTextFor(const std::exception_ptr &error);

public Q_SLOTS:
    // Runs one sign-in attempt; the gate, not this page, moves on to the home screen.
    void handleGoogle();
    // Gives up the attempt that waits for the browser; it ends as aborted by the user.
    void cancel();
    // Puts the sign-in address on the clipboard.
    void copyAddress();

Q_SIGNALS:
    void changed();

private:
    void finishAttempt(std::optional<QString> errorText);
    void followAddress();

    QPointer<AuthService> m_service;
    QMetaObject::Connection m_addressConnection;
    QString m_address;
    bool m_browserOpened = false;
    bool m_busy = false;
    std::optional<QString> m_errorText;
};

} // namespace nolv::signin
