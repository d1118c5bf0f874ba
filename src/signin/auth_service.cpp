#include "signin/auth_service.h"

#include "cloud/auth/firebase_auth.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/user_doc.h"
#include "cloud/storage/storage.h"
#include "signin/firebase_auth_error.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>

namespace nolv::signin {
namespace {

constexpr int kPhotoDownloadTimeoutMs = 30 * 1000;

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

AuthService::~AuthService() = default;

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
    if (!m_chooser)
        m_chooser = m_chooserFactory();
    return *m_chooser;
}

QCoro::Task<cloud::User> AuthService::signInWithGoogle()
{
    const GoogleTokens tokens = co_await chooser().chooseAccount();
    cloud::User account;
    try {
        account = co_await m_auth.signInWithGoogle(tokens.idToken, tokens.accessToken);
    } catch (const cloud::CloudError &error) {
        throw FirebaseAuthError(error.code(), error.message());
    }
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
        co_await chooser().signOut();
    } catch (...) {
        // Forgetting the Google account never stands in the way of the Firebase sign-out.
    }
    co_await m_auth.signOut();
}

QCoro::Task<std::optional<QString>> AuthService::getAvatarUrl()
{
    const std::optional<cloud::User> account = m_auth.currentUser();
    if (!account)
        co_return std::nullopt;
    try {
        const QString path = cloud::model::userDocPath(account->uid);
        const cloud::Document doc = co_await m_firestore.get(path);
        co_return cloud::model::UserDoc::decode(doc.fields).avatarUrl(account->photoUrl);
    } catch (...) {
        // The account's own photo is the answer then.
    }
    co_return account->photoUrl;
}

QCoro::Task<> AuthService::upsertUserDoc(cloud::User account)
{
    co_await cloud::model::commitUserSignIn(m_firestore, account);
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
            co_await m_storage.metadata(object);
            downloadUrl = (co_await m_storage.downloadUrl(object)).toString();
            stored = true;
        } catch (...) {
            // Not mirrored yet (or the lookup failed): fetch the account's photo.
        }
        if (!stored) {
            const QString photoUrl = account.photoUrl->trimmed();
            const QByteArray photo = co_await downloadPhoto(photoUrl);
            if (photo.isEmpty())
                co_return;
            const QString contentType(cloud::model::avatarContentType);
            co_await m_storage.putData(object, photo, contentType);
            downloadUrl = (co_await m_storage.downloadUrl(object)).toString();
        }
        const cloud::model::DocumentWrite mirror = cloud::model::userPhotoMirrorWrite(account.uid, downloadUrl);
        co_await cloud::model::commit(m_firestore, mirror);
    } catch (...) {
    }
}

QCoro::Task<QByteArray> AuthService::downloadPhoto(QString url)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kPhotoDownloadTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(co_await m_network.get(request));
    if (reply->error() != QNetworkReply::NoError || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return QByteArray();
    co_return reply->readAll();
}

} // namespace nolv::signin
