/*
 * Checks update signatures with libsodium. A key is built only from strict Base64 that decodes to
 * exactly 32 bytes, and verify() checks a 64-byte detached signature over the whole message.
 */
#include "update/ed25519.h"

#include <sodium.h>

namespace nolv::update {
namespace {

bool sodiumReady()
{
    // The static local runs sodium_init() once, on first use. Later calls reuse the result, so a
    // failed init makes every verify() return false.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

std::optional<QByteArray> decodeBase64Strict(const QString &text)
{
    // Surrounding whitespace is ignored, but any other character outside Base64 makes the decode
    // fail instead of being skipped.
    const auto result = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromBase64(const QString &text)
{
    auto key = decodeBase64Strict(text);
    if (!key || key->size() != kKeyBytes)
        return std::nullopt;
    return Ed25519PublicKey(std::move(*key));
}

bool Ed25519PublicKey::verify(QByteArrayView message, QByteArrayView signature) const
{
    // Wrong lengths are refused here, before libsodium reads a fixed number of bytes from either
    // buffer.
    if (!sodiumReady() || signature.size() != kSignatureBytes || m_key.size() != kKeyBytes)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.data()),
                                       reinterpret_cast<const unsigned char *>(message.data()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char *>(m_key.constData()))
        == 0;
}

} // namespace nolv::update
