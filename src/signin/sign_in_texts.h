#pragma once

#include <QString>

namespace nolv::signin {

// Every text about signing in that reaches the user, in one table. Texts with "%1" take one
// argument (QString::arg).
enum class SignInText {
    Aborted,             // the user chose no account (shown as "Exception: " + text)
    CannotListen,        // %1: why no loopback port could be bound
    GoogleNotConfigured, // no OAuth client id in the deployment settings
    GoogleFailed,        // %1: the error Google redirected with
    TokenExchangeFailed, // %1: the token endpoint's description of the failure
    OpenAddress,         // before the address of the sign-in page
    NoBrowser,           // the page could not be opened in a browser
    SavedSignInExpired,  // the saved sign-in was refused at start or later: expired or revoked
    AccountDisabled,     // the account was disabled
    AccountGone,         // the account no longer exists
};

QString signInText(SignInText text);

} // namespace nolv::signin
