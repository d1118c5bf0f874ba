#pragma once

#include "cloud/auth/firebase_auth.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "fake_transcription_service.h"
#include "retranscribe/background_retranscriber.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "support/log_capture.h"
#include "two_voices.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nolv::test {

// Hands out the tokens of whichever Firebase client the current test made, so that one
// Firestore client serves the whole test program (gRPC's threads outlive single tests).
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

// A user signed in on the Auth emulator, the cloud clients speaking for them, a fake
// diarizing service, and a re-transcriber with its queue file and downloads in temporary
// directories. Checks read the documents and objects with the owner's token.
class RetranscriberTest : public ::testing::Test
{
protected:
    static constexpr const char *kKey = "sk-test-0123456789-secret";

    static ForwardingTokenSource &userTokens()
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
        static auto *shared = new cloud::Firestore(Emulators::running().settings(), userTokens());
        return *shared;
    }
    static cloud::Firestore &checkFirestore()
    {
        static auto *shared = new cloud::Firestore(Emulators::running().settings(), checkTokens());
        return *shared;
    }

    void SetUp() override
    {
        emulators = Emulators::running();
        emulators.wipe();
        auth = std::make_unique<cloud::FirebaseAuth>(emulators.settings(), std::make_shared<cloud::MemoryRefreshTokenStore>());
        await(auth->initialize());
        userTokens().target = auth.get();
        storage = std::make_unique<cloud::Storage>(emulators.settings(), userTokens());
        storage->setMaxDownloadRetryTime(std::chrono::milliseconds(0));
        checkStorage = std::make_unique<cloud::Storage>(emulators.settings(), checkTokens());
        ASSERT_TRUE(dataDir.isValid() && downloads.isValid() && files.isValid());
    }

    void TearDown() override
    {
        if (retranscriber)
            waitUntil([&] { return !retranscriber->isPumping(); }, std::chrono::seconds(30));
        retranscriber.reset();
        userTokens().target = nullptr;
    }

    QString signIn(const QString &googleId)
    {
        const QJsonObject claims{{QStringLiteral("sub"), googleId}, {QStringLiteral("email"), googleId + QStringLiteral("@example.com")}};
        return await(auth->signInWithGoogle(googleClaims(claims), QString())).uid;
    }

    retranscribe::BackgroundRetranscriber &makeRetranscriber(retranscribe::RetranscriberOptions options = {},
                                                             QString configuredKey = QString::fromLatin1(kKey))
    {
        options.temporaryDirectory = downloads.path();
        retranscriber = std::make_unique<retranscribe::BackgroundRetranscriber>(
            *auth, firestore(), *storage, service.baseUrl(), dataDir.path(), [configuredKey] { return configuredKey; }, options);
        QObject::connect(retranscriber.get(), &retranscribe::BackgroundRetranscriber::jobSettled, retranscriber.get(),
                         [this](const QString &docId, const QString &status) { settled.append({docId, status}); });
        return *retranscriber;
    }

    bool waitSettled(int count, std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        return waitUntil([&] { return settled.size() >= count; }, timeout);
    }

    // A transcript document with two live rows; returns its id.
    QString addTranscript(const QString &uid)
    {
        checkTokens().setToken(emulatorIdToken(uid));
        const cloud::FieldArray rows{cloud::FieldMap{{QStringLiteral("startMs"), 0}, {QStringLiteral("endMs"), 900}, {QStringLiteral("text"), "live one"}},
                                     cloud::FieldMap{{QStringLiteral("startMs"), 900}, {QStringLiteral("endMs"), 1800}, {QStringLiteral("text"), "live two"}}};
        const cloud::FieldMap fields{{QStringLiteral("title"), "Call"}, {QStringLiteral("createdAt"), cloud::FieldValue::serverTimestamp()},
                                     {QStringLiteral("languageCode"), "en"}, {QStringLiteral("segments"), rows}};
        const QString collection = cloud::model::transcriptionsPath(uid);
        return await(checkFirestore().add(collection, fields)).id;
    }

    cloud::FieldMap document(const QString &uid, const QString &docId)
    {
        checkTokens().setToken(emulatorIdToken(uid));
        return await(checkFirestore().get(cloud::model::transcriptDocPath(uid, docId))).fields;
    }

    void upload(const QString &uid, const QString &path, const QString &localFile, const QString &contentType)
    {
        checkTokens().setToken(emulatorIdToken(uid));
        await(checkStorage->putFile(path, localFile, contentType));
    }

    // A recording of two voices (`seed` varies it) uploaded as the user's source recording
    // `name`; returns its storage path.
    QString uploadedRecording(const QString &uid, const QString &name, int seed)
    {
        const QString wav = files.filePath(name);
        writeTwoVoiceWav(wav, 20000, seed);
        const QString path = QStringLiteral("users/%1/recordings_src/%2").arg(uid, name);
        upload(uid, path, wav, QStringLiteral("audio/wav"));
        return path;
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QByteArray queueFile() const { return readAll(dataDir.filePath(QStringLiteral("nolv_retranscribe_queue.json"))); }

    QStringList logLines() const { return log.lines("nolv.retranscribe"); }

    LogCapture log;
    Emulators emulators;
    std::unique_ptr<cloud::FirebaseAuth> auth;
    std::unique_ptr<cloud::Storage> storage;
    std::unique_ptr<cloud::Storage> checkStorage;
    FakeTranscriptionService service;
    QTemporaryDir dataDir;
    QTemporaryDir downloads;
    QTemporaryDir files;
    std::unique_ptr<retranscribe::BackgroundRetranscriber> retranscriber;
    QList<QPair<QString, QString>> settled; // docId, status
};

} // namespace nolv::test
