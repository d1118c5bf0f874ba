#pragma once

#include <QByteArray>

namespace nolv::signin {

// A random, URL-safe text of `bytes` random bytes (Base64url without padding), drawn from the
// system's secure random source. Used for the OAuth `state` and the PKCE verifier.
QByteArray randomUrlSafeToken(int bytes = 32);

// Proof Key for Code Exchange (RFC 7636), method S256.
struct Pkce
{
    QByteArray verifier;  // 43 characters from the unreserved set
    QByteArray challenge; // Base64url(SHA-256(verifier)), no padding

    static Pkce generate();
    static QByteArray challengeFor(const QByteArray &verifier);
};

} // namespace nolv::signin
