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
    }
    Q_UNREACHABLE();
}

} // namespace nolv::signin
