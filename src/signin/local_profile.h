#pragma once

#include "cloud/auth/user_source.h"

namespace nolv::signin {

// Local mode's one profile: the person using this computer account, signed in from the start
// and never signed out. It has the uid "local", the computer user's name, no e-mail and no
// photo. Each computer account has a data folder of its own, so the operating system's login
// is what keeps two people's local libraries apart.
class LocalProfile : public cloud::UserSource
{
    Q_OBJECT

public:
    static constexpr auto kUid = cloud::kLocalProfileUid;

    // Named after the computer's user (computerUserName()).
    explicit LocalProfile(QObject *parent = nullptr);
    // Named `displayName` (tests); an empty name falls back as computerUserName() does.
    explicit LocalProfile(const QString &displayName, QObject *parent = nullptr);

    std::optional<cloud::User> currentUser() const override { return m_user; }
    bool isInitialized() const override { return true; }
    const cloud::User &user() const { return m_user; }

    // The name of the user this process runs as: the full name of their passwd entry, else
    // their login name (displayNameFrom()). Never empty.
    static QString computerUserName();
    // The name for a passwd entry: the first comma-separated part of its GECOS field (the
    // full name; the rest is room and telephone numbers), trimmed; else the login name;
    // else "User".
    static QString displayNameFrom(const QString &gecos, const QString &login);

private:
    cloud::User m_user;
};

} // namespace nolv::signin
