#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace nolv::update {

// Ed25519 detached signatures (libsodium), as update packages are signed.
class Ed25519PublicKey
{
public:
    static constexpr qsizetype kKeyBytes = 32;
    static constexpr qsizetype kSignatureBytes = 64;

    // A key from its standard Base64 text; nothing when the text is not 32 bytes of Base64.
    static std::optional<Ed25519PublicKey> fromBase64(const QString &text);

    // True when `signature` (64 bytes) signs exactly `message` under this key.
    bool verify(QByteArrayView message, QByteArrayView signature) const;

private:
    explicit Ed25519PublicKey(QByteArray key)
        : m_key(std::move(key))
    {
    }
    QByteArray m_key;
};

// Decodes standard Base64 strictly: nothing for text that is not Base64 at all.
std::optional<QByteArray> decodeBase64Strict(const QString &text);

} // namespace nolv::update
