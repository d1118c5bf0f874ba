#pragma once

#include "cloud/auth/user.h"

#include <QString>

#include <optional>

namespace nolv::cloud {

// The small file kept beside the refresh token: the signed-in account's non-secret profile
// (uid, e-mail, name, photo address, providers; never a token), so that a start without
// network can show the account; or the mark of a sign-out whose token could not be removed,
// so that the next start does not restore it.
class SavedAccountFile
{
public:
    enum class State { None, SignedIn, SignedOut };

    explicit SavedAccountFile(QString path);

    const QString &path() const { return m_path; }

    // What the file says; a missing, unreadable or malformed file is None.
    State state() const;
    // The saved account when the state is SignedIn.
    std::optional<User> account() const;

    // Each replaces the file as a whole (never half written); false when it could not.
    bool writeAccount(const User &account);
    bool writeSignedOut();
    // True when no file is left.
    bool remove();

private:
    bool write(const QByteArray &contents);

    QString m_path;
};

} // namespace nolv::cloud
