#pragma once

#include "cloud/auth/user.h"
#include "signin/account_chooser.h"
#include "signin/pending_profile_writes.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace nolv::cloud {
class FirebaseAuth;
class Firestore;
class Storage;
class UserSource;
} // namespace nolv::cloud

namespace nolv::signin {

class LocalProfile;

// Signs the user in with a Google account through Firebase Authentication, keeps the user's
// profile document "users/<uid>" and the mirror of their photo, reports sign-in and sign-out,
// and signs out. The application's services own the one instance; screens get it handed in.
//
// Local mode (no cloud project) has no account: the service stands on the computer's local
// profile, which is signed in from the start, so the gate opens the home screen at once. There
// is no browser, no profile document, no photo, and nothing to sign out of (canSignOut()).
class AuthService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's services own the authentication service.")

public:
    using AuthStateCallback = std::function<void(const std::optional<cloud::User> &user)>;
    using ChooserFactory = std::function<std::unique_ptr<AccountChooser>()>;

    // The clients must outlive the service. The account chooser is made at its first use.
    // `pendingProfileWrites` names the file that remembers profile documents still to be
    // written (empty: remembered for this run only).
    AuthService(cloud::FirebaseAuth &auth, cloud::Firestore &firestore, cloud::Storage &storage, ChooserFactory chooserFactory,
                QString pendingProfileWrites = {}, QObject *parent = nullptr);
    // Local mode, on `profile` (which must outlive the service).
    explicit AuthService(LocalProfile &profile, QObject *parent = nullptr);
    ~AuthService() override;

    bool isLocal() const { return m_profile != nullptr; }
    // Whether "Sign out" means anything: in local mode it does not (one profile, always
    // signed in; the computer's own login keeps users apart).
    bool canSignOut() const { return !isLocal(); }
    // What the avatar shows where there is no photo: the first letter of the local profile's
    // name; empty in cloud mode, where the person icon stands for a missing photo.
    QString avatarInitial() const;

    // The auth-state stream: `callback` gets the current user (or none) as soon as the
    // persisted sign-in has been restored, then one call per sign-in and sign-out, until
    // `context` is destroyed.
    QMetaObject::Connection authStateChanges(QObject *context, AuthStateCallback callback);
    std::optional<cloud::User> currentUser() const;

    // Lets the user choose a Google account, signs in to Firebase Authentication with its
    // tokens, then writes the profile document (local mode: the local profile, at once). Fails with "Sign-in aborted by user" when no
    // account was chosen; Firebase Authentication's own failures are FirebaseAuthError. A
    // failed profile write fails the sign-in (the user stays signed in); it is logged and
    // written again at the next start.
    QCoro::Task<cloud::User> signInWithGoogle();
    // While a sign-in waits for the browser: the page the user is to open (empty otherwise),
    // and whether a browser could be started for it.
    QUrl signInAddress() const { return m_signInAddress; }
    bool browserOpened() const { return m_browserOpened; }
    // Why the user was signed out without asking, in plain words; empty when they were not.
    QString signOutNotice() const;
    // Ends a sign-in that is waiting for the browser, as aborted by the user.
    void cancelSignIn();
    // Forgets the Google account (a failure there is ignored), then signs out of Firebase; a
    // failure to forget the saved sign-in is passed on (the user is signed out all the same).
    // Local mode: fails with UnsupportedOperationError, and the profile stays signed in.
    QCoro::Task<> signOut();

    // The best picture address for the signed-in user: the mirrored photo, else the account's
    // own photo address; none when nobody is signed in (and always in local mode).
    QCoro::Task<std::optional<QString>> getAvatarUrl();

    // Writes the profile document in one transaction and mirrors the photo (best effort).
    // Part of sign-in; callable on its own for an already signed-in user. Nothing in local mode.
    QCoro::Task<> upsertUserDoc(cloud::User user);

Q_SIGNALS:
    void signInAddressChanged();
    // A profile document that was left to be written has been written.
    void pendingProfileWritten(const QString &uid);

private:
    AccountChooser &chooser();
    void writePendingProfile(const cloud::User &user);
    QCoro::Task<> mirrorPhoto(cloud::User user);

    // Who is signed in: m_auth in cloud mode, m_profile in local mode (the other is null, as
    // are the Firestore and Storage clients in local mode).
    cloud::UserSource &m_users;
    cloud::FirebaseAuth *m_auth = nullptr;
    LocalProfile *m_profile = nullptr;
    cloud::Firestore *m_firestore = nullptr;
    cloud::Storage *m_storage = nullptr;
    ChooserFactory m_chooserFactory;
    std::unique_ptr<AccountChooser> m_chooser;
    QNetworkAccessManager m_network;
    PendingProfileWrites m_pendingProfiles;
    QUrl m_signInAddress;
    bool m_browserOpened = false;
};

} // namespace nolv::signin
