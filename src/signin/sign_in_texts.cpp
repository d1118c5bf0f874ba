/*
 * Maps each SignInText to its fixed English text. CannotListen, GoogleFailed and
 * TokenExchangeFailed contain "%1", which the caller fills with QString::arg.
 */
#include "signin/sign_in_texts.h"

namespace nolv::signin {

QString signInText(SignInText text)
{
    switch (text) {
    case SignInText::Aborted:
        return QStringLiteral("Sign-in aborted by user");
    case SignInText::CannotListen:
        return QStringLiteral("Could not wait for the sign-in answer: %1");
    case SignInText::GoogleNotConfigured:
        return QStringLiteral("Google sign-in is not configured (NOLV_GOOGLE_CLIENT_ID is empty).");
    case SignInText::GoogleFailed:
        return QStringLiteral("Google sign-in failed: %1");
    case SignInText::TokenExchangeFailed:
        return QStringLiteral("Google token exchange failed: %1");
    case SignInText::OpenAddress:
        return QStringLiteral("Open this address in your browser:");
    case SignInText::NoBrowser:
        return QStringLiteral("No web browser could be opened.");
    case SignInText::SavedSignInExpired:
        return QStringLiteral("Your saved sign-in has expired or was withdrawn. Please sign in again.");
    case SignInText::AccountDisabled:
        return QStringLiteral("Your account has been disabled, so you were signed out.");
    case SignInText::AccountGone:
        return QStringLiteral("Your account no longer exists, so you were signed out. Sign in to start again.");
    }
    // Every enumerator returns above and there is no default, so compilers' switch warnings flag
    // any new enumerator that lacks a case; only a value outside the enum reaches this line.
    Q_UNREACHABLE();
}

} // namespace nolv::signin
