/*
 * Signs the user in with Google, records the account in a profile document, and mirrors the
 * account's photo into storage. signInWithGoogle() gets tokens from the account chooser, signs in
 * with Firebase, and turns CloudError into FirebaseAuthError. It then calls upsertUserDoc(), which
 * writes the document inside a transaction and afterwards calls mirrorPhoto(). mirrorPhoto()
 * reuses an already stored object, or downloads the photo and uploads it, and then merges the
 * object's download address into the document. getAvatarUrl() reads that address back and falls
 * back to the account's own photo. The one service lives in a file-level pointer that instance()
 * fills on first use.
 */
#include "auth/auth_service.h"

#include "auth/auth_errors.h"
#include "auth/auth_log.h"
#include "auth/cloud_connection.h"
#include "cloud/auth/firebase_auth.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

namespace nolv::auth {
namespace {

namespace user = cloud::model::user;

// Transfer timeout for the photo download, 30 000 ms. When it runs out the reply ends in an error,
// so downloadPhoto() returns an empty array.
constexpr int kPhotoDownloadTimeoutMs = 30 * 1000;

// The service that instance() hands out. The destructor clears it only while it still points at
// the service being destroyed, so a service installed later is kept.
AuthService *s_installed = nullptr;

// Turns a field-name constant into the QString key that a FieldMap takes.
QString key(QLatin1StringView name)
{
    return QString(name);
}

// The whole document of a first sign-in.
cloud::FieldMap firstSignInFields(const cloud::User &account)
{
    // An account with no provider ids is recorded under the unknown-provider value rather than
    // left without a provider.
    const QString provider = account.providerIds.isEmpty() ? QString(user::unknownProvider) : account.providerIds.first();
    cloud::FieldMap fields;
    fields.emplace(key(user::email), cloud::FieldValue(account.email));
    fields.emplace(key(user::displayName), cloud::FieldValue(account.displayName));
    fields.emplace(key(user::photoUrl), cloud::FieldValue(account.photoUrl));
    fields.emplace(key(user::provider), provider);
    // Both times are server timestamps, not the local clock.
    fields.emplace(key(user::createdAt), cloud::FieldValue::serverTimestamp());
    fields.emplace(key(user::lastLoginAt), cloud::FieldValue::serverTimestamp());
    return fields;
}

// What a later sign-in changes: the time, and each account value that is not null.
cloud::FieldMap laterSignInFields(const cloud::User &account)
{
    cloud::FieldMap fields;
    fields.emplace(key(user::lastLoginAt), cloud::FieldValue::serverTimestamp());
    // A null value is skipped, so a sign-in whose account lacks it keeps what the document already
    // holds instead of clearing it.
    if (account.displayName)
        fields.emplace(key(user::displayName), *account.displayName);
    if (account.photoUrl)
        fields.emplace(key(user::photoUrl), *account.photoUrl);
    if (account.email)
        fields.emplace(key(user::email), *account.email);
    return fields;
}

// The read and the write of the profile document, run (and re-run on conflicts) inside one
// transaction. Takes everything by value: the transaction may outlive the caller's frame.
QCoro::Task<> writeUserDoc(cloud::Transaction &tx, QString path, cloud::User account)
{
    // The read comes first in the transaction. Whether the document exists decides between a
    // partial update and the full first write.
    const cloud::Document doc = co_await tx.get(path);
    if (doc.exists)
        tx.update(path, laterSignInFields(account));
    else
        tx.set(path, firstSignInFields(account));
}

} // namespace

AuthService::AuthService(cloud::FirebaseAuth &auth, cloud::Firestore &firestore, cloud::Storage &storage, ChooserFactory chooserFactory,
                         QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_firestore(firestore)
    , m_storage(storage)
    , m_chooserFactory(std::move(chooserFactory))
{
}

AuthService::~AuthService()
{
    if (s_installed == this)
        s_installed = nullptr;
}

AuthService *AuthService::instance()
{
    // Created on first use from the cloud connection, which must already exist (asserted in debug
    // builds). The connection owns the service it creates.
    if (!s_installed) {
        CloudConnection *cloud = CloudConnection::instance();
        Q_ASSERT_X(cloud, "AuthService::instance", "the cloud connection is not initialised");
        s_installed = cloud->createAuthService();
    }
    return s_installed;
}

// Installs any service, or null so that the next instance() creates one from the connection. The
// service replaced here is not deleted.
void AuthService::setInstance(AuthService *service)
{
    s_installed = service;
}

QMetaObject::Connection AuthService::authStateChanges(QObject *context, AuthStateCallback callback)
{
    return m_auth.subscribeAuthState(context, std::move(callback));
}

std::optional<cloud::User> AuthService::currentUser() const
{
    return m_auth.currentUser();
}

AccountChooser &AuthService::chooser()
{
    // The chooser is made on first use only, so cancelSignIn() before any attempt finds none and
    // does nothing.
    if (!m_chooser)
        m_chooser = m_chooserFactory();
    return *m_chooser;
}

QCoro::Task<cloud::User> AuthService::signInWithGoogle()
{
    // An exception from the chooser propagates unconverted. Only Firebase's CloudError is
    // rewrapped below.
    const GoogleTokens tokens = co_await chooser().chooseAccount();
    cloud::User account;
    try {
        account = co_await m_auth.signInWithGoogle(tokens.idToken, tokens.accessToken);
    } catch (const cloud::CloudError &error) {
        throw FirebaseAuthError(error.code(), error.message());
    }
    // Runs only after the Firebase sign-in succeeded. A failure here still propagates to the
    // caller.
    co_await upsertUserDoc(account);
    co_return account;
}

void AuthService::cancelSignIn()
{
    if (m_chooser)
        m_chooser->cancel();
}

QCoro::Task<> AuthService::signOut()
{
    try {
        // This may create the chooser just to sign it out.
        co_await chooser().signOut();
    } catch (...) {
        // Forgetting the Google account never stands in the way of the Firebase sign-out.
    }
    // Reached whether or not the chooser's sign-out threw.
    co_await m_auth.signOut();
}

QCoro::Task<std::optional<QString>> AuthService::getAvatarUrl()
{
    const std::optional<cloud::User> account = m_auth.currentUser();
    // No signed-in account means no address at all.
    if (!account)
        co_return std::nullopt;
    try {
        const QString path = cloud::model::userDocPath(account->uid);
        const cloud::Document doc = co_await m_firestore.get(path);
        const cloud::FieldValue &mirror = doc.value(key(user::photoMirrorUrl));
        // Only a non-blank string counts. A missing field, another type, blank text or any failure
        // of the read falls through to the account's photo.
        if (mirror.isString()) {
            const QString url = mirror.toString().trimmed();
            if (!url.isEmpty())
                co_return url;
        }
    } catch (...) {
        // The account's own photo is the answer then.
    }
    // This is itself null when the account has no photo.
    co_return account->photoUrl;
}

QCoro::Task<> AuthService::upsertUserDoc(cloud::User account)
{
    // The body below copies path and account, so every run of it, including a re-run of the
    // transaction, works on its own values.
    const QString path = cloud::model::userDocPath(account.uid);
    // A named body: GCC 12 destroys a temporary argument of a coroutine call inside a
    // co_await expression twice.
    std::function<QCoro::Task<>(cloud::Transaction &)> body = [path, account](cloud::Transaction &tx) { return writeUserDoc(tx, path, account); };
    co_await m_firestore.runTransaction(body);
    // Mirroring needs a non-blank photo address, because mirrorPhoto() dereferences photoUrl
    // without checking it.
    if (account.photoUrl && !account.photoUrl->trimmed().isEmpty())
        co_await mirrorPhoto(account);
}

QCoro::Task<> AuthService::mirrorPhoto(cloud::User account)
{
    // Best effort throughout: a missing photo, a refused download or a storage failure leaves
    // the document without a new mirror and never fails the sign-in.
    try {
        const QString object = cloud::model::avatarMirrorPath(account.uid);
        QString downloadUrl;
        bool stored = false;
        try {
            // When the metadata lookup succeeds, an earlier sign-in already stored the object. Its
            // download address is reused and the photo is not fetched again.
            co_await m_storage.metadata(object);
            downloadUrl = (co_await m_storage.downloadUrl(object)).toString();
            stored = true;
        } catch (...) {
            // Not mirrored yet (or the lookup failed): fetch the account's photo.
        }
        if (!stored) {
            const QString photoUrl = account.photoUrl->trimmed();
            const QByteArray photo = co_await downloadPhoto(photoUrl);
            // An empty body ends here without touching the document. That covers a failed request,
            // a status other than 200, or an empty image.
            if (photo.isEmpty())
                co_return;
            const QString contentType(cloud::model::avatarContentType);
            co_await m_storage.putData(object, photo, contentType);
            downloadUrl = (co_await m_storage.downloadUrl(object)).toString();
        }
        cloud::FieldMap mirror;
        mirror.emplace(key(user::photoMirrorUrl), downloadUrl);
        const QString path = cloud::model::userDocPath(account.uid);
        // A merge changes only the mirror field and keeps the fields the transaction wrote.
        co_await m_firestore.merge(path, mirror);
    } catch (...) {
    }
}

QCoro::Task<QByteArray> AuthService::downloadPhoto(QString url)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kPhotoDownloadTimeoutMs);
    // The reply is owned here and deleted when the coroutine ends.
    std::unique_ptr<QNetworkReply> reply(co_await m_network.get(request));
    // Anything but an error-free reply with status 200 gives an empty array, which mirrorPhoto()
    // treats as no photo.
    if (reply->error() != QNetworkReply::NoError || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return QByteArray();
    co_return reply->readAll();
}

} // namespace nolv::auth
