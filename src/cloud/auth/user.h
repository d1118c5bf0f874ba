#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace nolv::cloud {

// The uid of local mode's one profile (no cloud project: the library on this computer is all).
inline constexpr auto kLocalProfileUid = "local";

// The signed-in Firebase account as the Identity Toolkit reports it. A value the account does
// not have is std::nullopt (not an empty string), so callers can tell "no value" apart from
// "an empty value".
struct User
{
    QString uid;
    std::optional<QString> email;
    std::optional<QString> displayName;
    std::optional<QString> photoUrl;
    QStringList providerIds; // providerUserInfo[].providerId, in the account's order

    friend bool operator==(const User &, const User &) = default;
};

} // namespace nolv::cloud

Q_DECLARE_METATYPE(nolv::cloud::User)
Q_DECLARE_METATYPE(std::optional<nolv::cloud::User>)
