/*
 * Turns a service error message into a CloudError. authServerCode pulls the leading upper-case
 * code out of the message. authErrorFromServer looks that code up in a fixed table of server
 * codes, client codes and readable messages, and any code missing from the table becomes
 * "internal-error". isSignInRevoked names the client codes after which a stored sign-in is
 * dropped.
 */
#include "cloud/auth/firebase_auth_errors.h"

#include <QRegularExpression>

namespace nolv::cloud {
namespace {

// One table row: the code the service sends, the code raised to callers, and the message shown in
// place of the service's own text.
struct KnownError
{
    const char *serverCode;
    const char *code;
    const char *message;
};

constexpr const char *kInvalidCredential = "The supplied auth credential is malformed or has expired.";
constexpr const char *kTokenExpired = "The user's credential is no longer valid. The user must sign in again.";

// Several server codes can share one client code: INVALID_IDP_RESPONSE and
// INVALID_CREDENTIAL_OR_PROVIDER_ID both become "invalid-credential". The lookup is a linear scan
// in which the first equal row wins.
constexpr KnownError kKnownErrors[] = {
    {"INVALID_IDP_RESPONSE", "invalid-credential", kInvalidCredential},
    {"INVALID_CREDENTIAL_OR_PROVIDER_ID", "invalid-credential", kInvalidCredential},
    {"MISSING_OR_INVALID_NONCE", "missing-or-invalid-nonce", "The request does not contain a valid nonce."},
    {"USER_DISABLED", "user-disabled", "The user account has been disabled by an administrator."},
    {"TOKEN_EXPIRED", "user-token-expired", kTokenExpired},
    {"INVALID_REFRESH_TOKEN", "user-token-expired", kTokenExpired},
    {"USER_NOT_FOUND", "user-not-found", "There is no user record corresponding to this identifier. The user may have been deleted."},
    {"INVALID_ID_TOKEN", "invalid-user-token", "This user's credential isn't valid for this project. The user must sign in again."},
    {"FEDERATED_USER_ID_ALREADY_LINKED", "credential-already-in-use", "This credential is already associated with a different user account."},
    {"EMAIL_EXISTS", "email-already-in-use", "The email address is already in use by another account."},
    {"OPERATION_NOT_ALLOWED", "operation-not-allowed", "The given sign-in provider is disabled for this Firebase project."},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests", "We have blocked all requests from this device due to unusual activity. Try again later."},
    {"API_KEY_INVALID", "invalid-api-key", "Your API key is invalid, please check you have copied it correctly."},
    {"PROJECT_NOT_FOUND", "project-not-found", "The Firebase project could not be found."},
};

} // namespace

QString authServerCode(const QString &serverMessage)
{
    // The code must open the message after optional whitespace, start with a capital and stop
    // where no letter or digit follows. "INVALID_IDP_RESPONSE : Unable" captures
    // "INVALID_IDP_RESPONSE", while "Invalid value" has no match because 'n' follows the 'I'.
    static const QRegularExpression leadingCode(QStringLiteral("^\\s*([A-Z][A-Z0-9_]*)(?![A-Za-z0-9])"));
    // This message carries no upper-case code at its start, so it is recognised by its prefix and
    // given the code the table knows.
    if (serverMessage.startsWith(QLatin1String("API key not valid")))
        return QStringLiteral("API_KEY_INVALID");
    const auto match = leadingCode.match(serverMessage);
    return match.hasMatch() ? match.captured(1) : QString();
}

CloudError authErrorFromServer(const QString &serverMessage)
{
    const QString serverCode = authServerCode(serverMessage);
    for (const KnownError &known : kKnownErrors) {
        if (serverCode == QLatin1String(known.serverCode))
            return CloudError(QString::fromLatin1(known.code), QString::fromLatin1(known.message));
    }
    // For an unknown or missing code, the message quotes only the server code in parentheses,
    // never the rest of the server text.
    QString message = QStringLiteral("An internal error has occurred.");
    if (!serverCode.isEmpty())
        message = QStringLiteral("An internal error has occurred (%1).").arg(serverCode);
    return CloudError(QStringLiteral("internal-error"), message);
}

CloudError authNetworkError()
{
    return CloudError(QStringLiteral("network-request-failed"),
                      QStringLiteral("A network error (such as timeout, interrupted connection or unreachable host) has occurred."));
}

// Only these four client codes count as revoked; "invalid-credential" or "network-request-failed"
// leave a stored sign-in in place.
bool isSignInRevoked(const QString &code)
{
    return code == QLatin1String("user-token-expired") || code == QLatin1String("user-disabled")
        || code == QLatin1String("user-not-found") || code == QLatin1String("invalid-user-token");
}

} // namespace nolv::cloud
