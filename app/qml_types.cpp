/*
 * Registers the sign-in state classes under the QML module "Nolv.Auth", version 1.0, each under
 * its QML name; for example, auth::AuthGate is created in QML as AuthGateState.
 */
#include "qml_types.h"

#include "auth/auth_gate.h"
#include "auth/avatar_thumb.h"
#include "auth/login_page.h"
#include "auth/sign_out_action.h"

#include <QQmlEngine>

namespace nolv::app {

void registerQmlTypes()
{
    constexpr auto uri = "Nolv.Auth";
    qmlRegisterType<auth::AuthGate>(uri, 1, 0, "AuthGateState");
    qmlRegisterType<auth::LoginPageState>(uri, 1, 0, "LoginPageState");
    qmlRegisterType<auth::AvatarThumbState>(uri, 1, 0, "AvatarThumbState");
    qmlRegisterType<auth::SignOutAction>(uri, 1, 0, "SignOutAction");
}

} // namespace nolv::app
