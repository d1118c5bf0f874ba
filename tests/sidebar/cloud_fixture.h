#pragma once

// Clients of the Auth, Firestore and Storage emulators for the sidebar tests: the application's
// clients speak for whoever is signed in on the Auth emulator; the "check" clients read and
// write as any user the test names, to set up and inspect what is stored.
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"

#include "cloud/auth/firebase_auth.h"
#include "cloud/auth/refresh_token_store.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace nolv::test {

// Hands out the tokens of the client the current test chose, so that one Firestore client
// serves the whole program (gRPC's threads outlive single tests).
class ForwardingTokenSource : public cloud::TokenSource
{
public:
    cloud::TokenSource *target = nullptr;
    QCoro::Task<QString> idToken() override
    {
        if (!target)
            co_return QString();
        co_return co_await target->idToken();
    }
    void invalidateToken() override
    {
        if (target)
            target->invalidateToken();
    }
};

class CloudTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulators = Emulators::running();
        emulators.wipe();
        auth = std::make_unique<cloud::FirebaseAuth>(emulators.settings(), std::make_shared<cloud::MemoryRefreshTokenStore>());
        await(auth->initialize());
        appTokens().target = auth.get();
        storage = std::make_unique<cloud::Storage>(emulators.settings(), appTokens());
        checkStorage = std::make_unique<cloud::Storage>(emulators.settings(), checkTokens());
        // A fresh emulator does not notify listeners that started before its very first write.
        as(QStringLiteral("warmup"));
        await(checkFirestore().set(QStringLiteral("users/warmup/transcriptions/w"), {}));
        await(checkFirestore().remove(QStringLiteral("users/warmup/transcriptions/w")));
    }

    void TearDown() override { appTokens().target = nullptr; }

    static ForwardingTokenSource &appTokens()
    {
        static auto *tokens = new ForwardingTokenSource;
        return *tokens;
    }
    static cloud::StaticTokenSource &checkTokens()
    {
        static auto *tokens = new cloud::StaticTokenSource(QString());
        return *tokens;
    }
    static cloud::Firestore &firestore()
    {
        static auto *shared = new cloud::Firestore(Emulators::running().settings(), appTokens());
        return *shared;
    }
    static cloud::Firestore &checkFirestore()
    {
        static auto *shared = new cloud::Firestore(Emulators::running().settings(), checkTokens());
        return *shared;
    }

    // Signs the application in as the Google account `googleId`; returns the user's uid.
    QString signIn(const QString &googleId)
    {
        const QJsonObject claims{{QStringLiteral("sub"), googleId}, {QStringLiteral("email"), googleId + QStringLiteral("@example.com")}};
        return await(auth->signInWithGoogle(googleClaims(claims), QString())).uid;
    }
    void signOut() { await(auth->signOut()); }

    // The check clients act as `uid` from now on.
    void as(const QString &uid) { checkTokens().setToken(emulatorIdToken(uid)); }

    // Writes a transcript document as its owner; returns its id.
    void putTranscript(const QString &uid, const QString &docId, const cloud::FieldMap &fields)
    {
        as(uid);
        await(checkFirestore().set(cloud::model::transcriptDocPath(uid, docId), fields));
    }
    void putObject(const QString &uid, const QString &path)
    {
        as(uid);
        await(checkStorage->putData(path, QByteArray("RIFF....WAVE"), QStringLiteral("audio/wav")));
    }
    bool objectExists(const QString &uid, const QString &path)
    {
        as(uid);
        try {
            await(checkStorage->metadata(path));
            return true;
        } catch (const cloud::CloudError &error) {
            EXPECT_EQ(error.code(), QStringLiteral("object-not-found")) << path.toStdString();
            return false;
        }
    }
    bool documentExists(const QString &uid, const QString &path)
    {
        as(uid);
        return await(checkFirestore().get(path)).exists;
    }

    Emulators emulators;
    std::unique_ptr<cloud::FirebaseAuth> auth;
    std::unique_ptr<cloud::Storage> storage;
    std::unique_ptr<cloud::Storage> checkStorage;
};

} // namespace nolv::test
