/*
 * Tokens are system-random bytes encoded as unpadded Base64url. A Pkce pair uses a 32-byte token
 * as its verifier, and the verifier's SHA-256 digest, encoded the same way, as its challenge.
 */
#include "signin/pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace nolv::signin {
namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

QByteArray randomUrlSafeToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    // 32 random bytes encode to 43 characters, since 32 × 4 / 3 rounds up to 43 once padding is
    // omitted.
    return raw.toBase64(kBase64Url);
}

Pkce Pkce::generate()
{
    Pkce pkce;
    pkce.verifier = randomUrlSafeToken(32);
    pkce.challenge = challengeFor(pkce.verifier);
    return pkce;
}

QByteArray Pkce::challengeFor(const QByteArray &verifier)
{
    // The SHA-256 digest is 32 bytes, so the challenge is also 43 characters.
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

} // namespace nolv::signin
