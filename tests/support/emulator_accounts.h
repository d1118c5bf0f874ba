#pragma once

#include "support/emulators.h"

#include <QJsonObject>
#include <QString>

// Identities the local emulators accept without Google: they check no signature.
namespace nolv::test {

// A Google id token as the Auth emulator's signInWithIdp accepts it: the claims as strict JSON...
QString googleClaims(const QJsonObject &claims);

// ...or as an unsigned JWT carrying them.
QString unsignedJwt(const QJsonObject &claims);

// A Firebase ID token for `uid` as the Firestore emulator's rules read it (request.auth.uid).
QString emulatorIdToken(const QString &uid, const QString &projectId = QStringLiteral("demo-nolv"));

// A Google account signed in on the Auth emulator.
struct SignedInUser
{
    QString uid;
    QString idToken;
};

// Signs in (creating the account on first use) the Google account `googleId` through
// accounts:signInWithIdp, as the application does after the account chooser.
SignedInUser signInWithGoogle(const Emulators &emulators, const QString &googleId);

} // namespace nolv::test
