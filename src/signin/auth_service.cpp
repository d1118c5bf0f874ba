/*
 * Implements sign-in in two modes: cloud mode over Firebase auth, Firestore and Storage, and local
 * mode on a LocalProfile. A cloud sign-in gets Google tokens from the chooser, which is made on
 * first use, then signs in to Firebase, writes the profile document and mirrors the photo. A
 * failed write is recorded as pending, and the constructor's subscription retries it on the first
 * auth event of the next run.
 */
#include "signin/auth_service.h"

#include "cloud/auth/firebase_auth.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/user_doc.h"
#include "cloud/storage/storage.h"
#include "signin/firebase_auth_error.h"
#include "signin/local_profile.h"
#include "signin/photo_download.h"
#include "signin/sign_in_texts.h"
#include "signin/signin_log.h"
#include "signin/unsupported_operation_error.h"
#include "core/guarded_task.h"

#include <QTextBoundaryFinder>

namespace nolv::signin {

AuthService::AuthService(cloud::FirebaseAuth &auth, cloud::Firestore &firestore, cloud::Storage &storage, ChooserFactory chooserFactory,
                         QString pendingProfileWrites, QObject *parent)
    : QObject(parent)
    , m_users(auth)
    , m_auth(&auth)
    , m_firestore(&firestore)
    , m_storage(&storage)
    , m_chooserFactory(std::move(chooserFactory))
    , m_pendingProfiles(std::move(pendingProfileWrites))
{
    // The first event is the sign-in restored at start: the moment to finish a profile write
    // that a sign-in of an earlier run left undone.
    auto first = std::make_shared<bool>(true);
    m_auth->subscribeAuthState(this, [this, first](const std::optional<cloud::User> &user) {
        // The flag is on the heap, shared by every copy of the callback. std::exchange reads it
        // and clears it in one step, so only the very first event can start the retry.
        const bool isFirst = std::exchange(*first, false);
        if (isFirst && user && m_pendingProfiles.contains(user->uid))
            writePendingProfile(*user);
    });
}

AuthService::AuthService(LocalProfile &profile, QObject *parent)
    : QObject(parent)
    , m_users(profile)
    , m_profile(&profile)
{
}

QString AuthService::avatarInitial() const
{
    if (!m_profile)
        return QString();
    // The first character as the reader sees it (a letter with its accents, a whole emoji).
    const QString name = m_profile->user().displayName.value_or(QString()).trimmed();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // From the start, toNextBoundary gives the end of the first grapheme. For "élan" with é
    // spelled as e plus a combining accent, end is 2, and left(2).toUpper() gives "É". An empty
    // name has no positive boundary, so the result is empty.
    const qsizetype end = graphemes.toNextBoundary();
    return end > 0 ? name.left(end).toUpper() : QString();
}

void AuthService::writePendingProfile(const cloud::User &user)
{
    qCInfo(lcSignIn).noquote() << "[auth] writing the profile document of" << user.uid << "left from the last sign-in";
    // Only success removes the uid from the pending writes. On failure it stays, so the
    // first-event check at the next start tries again.
    startGuarded(
        this, upsertUserDoc(user),
        [this, uid = user.uid] {
            m_pendingProfiles.remove(uid);
            qCInfo(lcSignIn).noquote() << "[auth] profile document of" << uid << "written";
            Q_EMIT pendingProfileWritten(uid);
        },
        logFailure(lcSignIn(), QStringLiteral("[auth] could not write the profile document of %1 again; next start tries again:").arg(user.uid)));
}

QString AuthService::signOutNotice() const
{
    // Local mode has no m_auth and so never has a notice. Any reason other than the two known
    // codes reads as an expired saved sign-in.
    const std::optional<QString> reason = m_auth ? m_auth->signOutReason() : std::nullopt;
    if (!reason)
        return QString();
    if (*reason == QLatin1String("user-disabled"))
        return signInText(SignInText::AccountDisabled);
    if (*reason == QLatin1String("user-not-found"))
        return signInText(SignInText::AccountGone);
    return signInText(SignInText::SavedSignInExpired);
}

AuthService::~AuthService() = default;

QMetaObject::Connection AuthService::authStateChanges(QObject *context, AuthStateCallback callback)
{
    return m_users.subscribeAuthState(context, std::move(callback));
}

std::optional<cloud::User> AuthService::currentUser() const
{
    return m_users.currentUser();
}

AccountChooser &AuthService::chooser()
{
    // The waiting handler stores the address and the browser flag before it signals, so code
    // reacting to signInAddressChanged already reads the new values.
    if (!m_chooser) {
        m_chooser = m_chooserFactory();
        m_chooser->setWaitingHandler([this](const QUrl &address, bool browserOpened) {
            m_signInAddress = address;
            m_browserOpened = browserOpened;
            Q_EMIT signInAddressChanged();
        });
    }
    return *m_chooser;
}

QCoro::Task<cloud::User> AuthService::signInWithGoogle()
{
    if (m_profile)
        co_return cloud::User(m_profile->user());
    const GoogleTokens tokens = co_await chooser().chooseAccount();
    cloud::User account;
    // Only a CloudError from the Firebase call becomes FirebaseAuthError, keeping its code and
    // message; the chooser's abort above passes through as it is.
    try {
        account = co_await m_auth->signInWithGoogle(tokens.idToken, tokens.accessToken);
    } catch (const cloud::CloudError &error) {
        throw FirebaseAuthError(error.code(), error.message());
    }
    try {
        co_await upsertUserDoc(account);
    } catch (...) {
        // The sign-in itself has happened; the login page is about to go, so the log line and
        // the retry at the next start are what is left of this failure.
        qCWarning(lcSignIn).noquote() << "[auth] could not write the profile document of" << account.uid
                                      << "(written again at the next start):" << describeException(std::current_exception());
        if (!m_pendingProfiles.add(account.uid))
            qCWarning(lcSignIn).noquote() << "[auth] could not remember the profile document of" << account.uid << "for the next start";
        throw;
    }
    // A successful write also clears an entry left by an earlier failed sign-in of the same user.
    m_pendingProfiles.remove(account.uid);
    co_return account;
}

void AuthService::cancelSignIn()
{
    if (m_chooser)
        m_chooser->cancel();
}

QCoro::Task<> AuthService::signOut()
{
    if (m_profile)
        throw UnsupportedOperationError(QStringLiteral("Local mode has no account to sign out of."));
    try {
        co_await chooser().signOut();
    } catch (...) {
        // Forgetting the Google account never stands in the way of the Firebase sign-out.
    }
    co_await m_auth->signOut();
}

QCoro::Task<std::optional<QString>> AuthService::getAvatarUrl()
{
    const std::optional<cloud::User> account = m_users.currentUser();
    // Local mode has no Firestore client, so it always answers none here.
    if (!account || !m_firestore)
        co_return std::nullopt;
    try {
        const QString path = cloud::model::userDocPath(account->uid);
        const cloud::Document doc = co_await m_firestore->get(path);
        // avatarUrl is handed the account's photo address to fall back on. A failure fetching or
        // decoding the document ends at that same address below, which may itself be none.
        co_return cloud::model::UserDoc::decode(doc.fields).avatarUrl(account->photoUrl);
    } catch (...) {
        // The account's own photo is the answer then.
    }
    co_return account->photoUrl;
}

QCoro::Task<> AuthService::upsertUserDoc(cloud::User account)
{
    if (!m_firestore)
        co_return;
    co_await cloud::model::commitUserSignIn(*m_firestore, account);
    // The photo is mirrored only after the document commit succeeded, and only for a non-blank
    // address, which lets mirrorPhoto dereference photoUrl.
    if (account.photoUrl && !account.photoUrl->trimmed().isEmpty())
        co_await mirrorPhoto(account);
}

QCoro::Task<> AuthService::mirrorPhoto(cloud::User account)
{
    // Best effort throughout: a missing photo, a refused download or a storage failure leaves
    // the document without a new mirror and never fails the sign-in.
    if (!m_storage || !m_firestore)
        co_return;
    try {
        const QString object = cloud::model::avatarMirrorPath(account.uid);
        QString downloadUrl;
        bool stored = false;
        // An object that exists and yields a download URL counts as already mirrored. The download
        // is then skipped, and only the document write below is repeated.
        try {
            co_await m_storage->metadata(object);
            downloadUrl = (co_await m_storage->downloadUrl(object)).toString();
            stored = true;
        } catch (...) {
            // Not mirrored yet (or the lookup failed): fetch the account's photo.
        }
        if (!stored) {
            const QUrl photoUrl(account.photoUrl->trimmed());
            const QByteArray photo = co_await downloadPhoto(m_network, photoUrl);
            // An empty download ends quietly: nothing is stored, and the document keeps whatever
            // mirror it had.
            if (photo.isEmpty())
                co_return;
            const QString contentType(cloud::model::avatarContentType);
            co_await m_storage->putData(object, photo, contentType);
            downloadUrl = (co_await m_storage->downloadUrl(object)).toString();
        }
        // The document gets only an address that storage has handed back, and only after the
        // object is known to exist.
        const cloud::model::DocumentWrite mirror = cloud::model::userPhotoMirrorWrite(account.uid, downloadUrl);
        co_await cloud::model::commit(*m_firestore, mirror);
    } catch (...) {
    }
}

} // namespace nolv::signin
