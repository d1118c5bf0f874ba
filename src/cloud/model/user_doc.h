#pragma once

#include "cloud/auth/user.h"
#include "cloud/firestore/field_value.h"
#include "cloud/model/document_write.h"

#include <QCoroTask>

#include <optional>

namespace nolv::cloud::model {

// The user document "users/<uid>": the profile kept up to date at every sign-in.
struct UserDoc
{
    std::optional<QString> email;
    std::optional<QString> displayName;
    std::optional<QString> photoUrl;
    std::optional<QString> provider;
    std::optional<Timestamp> createdAt;
    std::optional<Timestamp> lastLoginAt;
    std::optional<QString> photoMirrorUrl;

    // Each field as stored when it has its type; none when missing, null or of another type.
    static UserDoc decode(const FieldMap &fields);

    // The picture to show: the mirror's address trimmed of white space when that is not
    // empty, else the account's own photo address (which may be none).
    std::optional<QString> avatarUrl(const std::optional<QString> &accountPhotoUrl) const;
};

// The sign-in write of the user document, made inside the transaction that read it. A first
// sign-in (no document yet) sets it whole: "email", "displayName", "photoURL" (null when the
// account has none), "provider" (the first linked provider, "unknown" when none), "createdAt"
// and "lastLoginAt" as server time stamps. A later sign-in updates "lastLoginAt" and only
// those of "displayName", "photoURL" and "email" that the account has.
DocumentWrite userSignInWrite(const User &account, bool documentExists);

// The whole sign-in write: one transaction that reads the user document and sets or updates
// it as above. Its failure is the caller's (it fails the sign-in).
QCoro::Task<> commitUserSignIn(Firestore &firestore, User account);

// Merges "photoMirrorUrl" (the avatar mirror's download address) into the user document.
DocumentWrite userPhotoMirrorWrite(const QString &uid, const QString &downloadUrl);

} // namespace nolv::cloud::model
