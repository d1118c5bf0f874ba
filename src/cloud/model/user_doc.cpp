/*
 * Reads the user profile document and writes it at sign-in and when an avatar mirror is stored.
 * commitUserSignIn runs signInBody inside a transaction. signInBody reads the document, and
 * userSignInWrite then chooses between a full Set for a first sign-in and an Update of the
 * last-login time and the profile fields the account has. The choice rests on a read taken inside
 * the same transaction, which is re-run on conflicts, so it reflects the document the write lands
 * on.
 */
#include "cloud/model/user_doc.h"

#include "cloud/firestore/firestore.h"
#include "cloud/model/field_readers.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"

namespace nolv::cloud::model {
namespace {

// Run (and re-run on conflicts) inside the transaction; everything by value, since the
// transaction may outlive the caller's frame.
QCoro::Task<> signInBody(Transaction &tx, User account)
{
    const QString path = userDocPath(account.uid);
    const Document doc = co_await tx.get(path);
    // doc.exists picks Set or Update. The write is added to the transaction rather than sent on
    // its own, so it commits only with the read it depends on.
    addTo(tx, userSignInWrite(account, doc.exists));
}

} // namespace

UserDoc UserDoc::decode(const FieldMap &fields)
{
    UserDoc doc;
    doc.email = detail::stringOf(fieldOf(fields, user::email));
    doc.displayName = detail::stringOf(fieldOf(fields, user::displayName));
    doc.photoUrl = detail::stringOf(fieldOf(fields, user::photoUrl));
    doc.provider = detail::stringOf(fieldOf(fields, user::provider));
    doc.createdAt = detail::timestampOf(fieldOf(fields, user::createdAt));
    doc.lastLoginAt = detail::timestampOf(fieldOf(fields, user::lastLoginAt));
    doc.photoMirrorUrl = detail::stringOf(fieldOf(fields, user::photoMirrorUrl));
    return doc;
}

// Example: a mirror of "   " trims to empty, so the account's own photo address is returned.
std::optional<QString> UserDoc::avatarUrl(const std::optional<QString> &accountPhotoUrl) const
{
    if (photoMirrorUrl) {
        const QString mirror = photoMirrorUrl->trimmed();
        if (!mirror.isEmpty())
            return mirror;
    }
    return accountPhotoUrl;
}

DocumentWrite userSignInWrite(const User &account, bool documentExists)
{
    DocumentWrite write;
    write.path = userDocPath(account.uid);
    FieldMap &fields = write.fields;
    if (!documentExists) {
        // Set writes every field, with absent account values as null, so after a first sign-in
        // every profile field exists.
        write.kind = DocumentWrite::Kind::Set;
        fields.emplace(user::email, FieldValue(account.email));
        fields.emplace(user::displayName, FieldValue(account.displayName));
        fields.emplace(user::photoUrl, FieldValue(account.photoUrl));
        // Only the first linked provider id is kept; an account with two providers stores the
        // first.
        fields.emplace(user::provider, account.providerIds.isEmpty() ? QString(user::unknownProvider) : account.providerIds.first());
        fields.emplace(user::createdAt, FieldValue::serverTimestamp());
        fields.emplace(user::lastLoginAt, FieldValue::serverTimestamp());
        return write;
    }
    // An Update never rewrites provider or createdAt. A value the account lacks is left as stored
    // rather than nulled.
    write.kind = DocumentWrite::Kind::Update;
    fields.emplace(user::lastLoginAt, FieldValue::serverTimestamp());
    if (account.displayName)
        fields.emplace(user::displayName, *account.displayName);
    if (account.photoUrl)
        fields.emplace(user::photoUrl, *account.photoUrl);
    if (account.email)
        fields.emplace(user::email, *account.email);
    return write;
}

DocumentWrite userPhotoMirrorWrite(const QString &uid, const QString &downloadUrl)
{
    // A merge of the one field, so the rest of the profile stays as it was.
    return DocumentWrite{DocumentWrite::Kind::Merge, userDocPath(uid), FieldMap{{user::photoMirrorUrl, downloadUrl}}};
}

QCoro::Task<> commitUserSignIn(Firestore &firestore, User account)
{
    // A named body: GCC 12 destroys a temporary argument inside a co_await expression twice.
    std::function<QCoro::Task<>(Transaction &)> body = [account](Transaction &tx) { return signInBody(tx, account); };
    // The transaction may call body more than once. Each call gets the lambda's own copy of
    // account, which lives as long as body.
    co_await firestore.runTransaction(body);
}

} // namespace nolv::cloud::model
