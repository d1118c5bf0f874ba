#pragma once

#include "cloud/auth/firebase_auth.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "core/document_id.h"
#include "fake_transcription_service.h"
#include "retranscribe/background_retranscriber.h"
#include "store/library_hub.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "support/log_capture.h"
#include "support/test_library.h"
#include "two_voices.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nolv::test {

// A user signed in on the Auth emulator with their library on this computer (opened at sign-in,
// as the application does), the Storage client speaking for them, a fake diarizing service,
// and a re-transcriber with its queue file and downloads in temporary directories.
// Transcripts are put into and read from the owner's library as the cloud's sync would; objects
// are read with the owner's token.
class RetranscriberTest : public ::testing::Test
{
protected:
    static constexpr const char *kKey = "sk-test-0123456789-secret";

    static cloud::StaticTokenSource &checkTokens()
    {
        static auto *tokens = new cloud::StaticTokenSource(QString());
        return *tokens;
    }
    void SetUp() override
    {
        emulators = Emulators::running();
        emulators.wipe();
        auth = std::make_unique<cloud::FirebaseAuth>(emulators.settings(), std::make_shared<cloud::MemoryRefreshTokenStore>());
        libraries = std::make_unique<store::LibraryHub>(store::LibraryHub::Options{dataDir.path(), store::Library::Mode::Cloud, {}});
        auth->subscribeAuthState(libraries.get(), [this](const std::optional<cloud::User> &user) {
            libraries->follow(user ? std::optional<QString>(user->uid) : std::nullopt);
        });
        await(auth->initialize());
        storage = std::make_unique<cloud::Storage>(emulators.settings(), *auth);
        storage->setMaxDownloadRetryTime(std::chrono::milliseconds(0));
        checkStorage = std::make_unique<cloud::Storage>(emulators.settings(), checkTokens());
        ASSERT_TRUE(dataDir.isValid() && downloads.isValid() && files.isValid());
    }

    void TearDown() override
    {
        if (retranscriber)
            waitUntil([&] { return !retranscriber->isPumping(); }, std::chrono::seconds(30));
        retranscriber.reset();
        others.clear();
        libraries.reset();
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
        store::LibraryHub *hub = libraries.get();
        retranscriber = std::make_unique<retranscribe::BackgroundRetranscriber>(
            *auth, [hub](const QString &uid) { return hub->libraryOf(uid); }, *storage, service.baseUrl(), dataDir.path(),
            [configuredKey] { return configuredKey; }, options);
        QObject::connect(retranscriber.get(), &retranscribe::BackgroundRetranscriber::jobSettled, retranscriber.get(),
                         [this](const QString &docId, const QString &status) { settled.append({docId, status}); });
        return *retranscriber;
    }

    bool waitSettled(int count, std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        return waitUntil([&] { return settled.size() >= count; }, timeout);
    }

    // The user's library: the open one while they are signed in, else their file opened here.
    store::Library &library(const QString &uid)
    {
        if (store::Library *open = libraries->libraryOf(uid))
            return *open;
        std::unique_ptr<store::Library> &other = others[uid];
        if (!other)
            other = store::Library::open({dataDir.path(), uid, store::Library::Mode::Cloud, {}});
        return *other;
    }

    // A transcript with two live rows in the user's library; returns its id.
    QString addTranscript(const QString &uid)
    {
        const cloud::FieldArray rows{cloud::FieldMap{{QStringLiteral("startMs"), 0}, {QStringLiteral("endMs"), 900}, {QStringLiteral("text"), "live one"}},
                                     cloud::FieldMap{{QStringLiteral("startMs"), 900}, {QStringLiteral("endMs"), 1800}, {QStringLiteral("text"), "live two"}}};
        const cloud::FieldMap fields{{QStringLiteral("title"), "Call"}, {QStringLiteral("createdAt"), cloud::Timestamp::fromDateTime(QDateTime::currentDateTimeUtc())},
                                     {QStringLiteral("languageCode"), "en"}, {QStringLiteral("segments"), rows}};
        const QString docId = newDocumentId();
        storeAsRemote(library(uid), docId, fields);
        return docId;
    }
    // Fields of the transcript changed in the cloud (by another computer), as sync stores that.
    void updateRemote(const QString &uid, const QString &docId, const cloud::FieldMap &changed)
    {
        cloud::FieldMap fields = document(uid, docId);
        for (const auto &[key, value] : changed)
            fields.insert_or_assign(key, value);
        storeAsRemote(library(uid), docId, fields);
    }
    // The transcript deleted in the cloud (elsewhere), as sync stores that.
    void removeRemote(const QString &uid, const QString &docId) { storeAsRemote(library(uid), docId, std::nullopt); }

    // While on, the user's library cannot write to its transcripts (a full disk).
    void failWrites(const QString &uid, bool failing) { setWritesFailing(library(uid).filePath(), QStringLiteral("transcripts"), failing); }

    // The writes the user's library keeps for the cloud, in order.
    QList<cloud::model::DocumentWrite> queuedWrites(const QString &uid)
    {
        QList<cloud::model::DocumentWrite> writes;
        for (const store::PendingWrite &entry : library(uid).pendingWrites())
            writes += entry.writes;
        return writes;
    }

    // The transcript as the user's library holds it (and pushes it to the cloud); empty when gone.
    cloud::FieldMap document(const QString &uid, const QString &docId)
    {
        return library(uid).fieldsWithSegments(docId).value_or(cloud::FieldMap{});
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
    std::unique_ptr<store::LibraryHub> libraries;
    std::map<QString, std::unique_ptr<store::Library>> others; // of users not signed in
    std::unique_ptr<retranscribe::BackgroundRetranscriber> retranscriber;
    QList<QPair<QString, QString>> settled; // docId, status
};

} // namespace nolv::test
