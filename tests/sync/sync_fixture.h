#pragma once

#include "cloud/firestore/firestore.h"
#include "cloud/model/paths.h"
#include "cloud/model/transcript_doc.h"
#include "cloud/storage/storage.h"
#include "store/library.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "support/tcp_gate.h"
#include "sync/cloud_sync.h"

#include "store_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nolv::test {

// The user "alice" against the shared emulators, wiped before each test, with a client of
// her own that writes straight to Firestore ("another computer" that runs no sync), and any
// number of computers that each keep a library in sync.
class SyncTest : public ::testing::Test
{
public:
    static inline const QString kUid = QStringLiteral("alice");

    // One computer of the user: its own data folder, a Firestore client whose connection runs
    // through a gate (its network), and, while open, its library and the sync of it.
    struct Computer
    {
        explicit Computer(const Emulators &emulators, cloud::TokenSource &tokens, cloud::Storage &storage)
            : gate(emulators.firestoreHost.section(u':', -1).toUShort())
            , storage(storage)
        {
            env::Settings settings = emulators.settings();
            settings.emulators.firestore = QStringLiteral("127.0.0.1:%1").arg(gate.port());
            firestore = std::make_unique<cloud::Firestore>(settings, tokens);
            firestore->setReconnectBackoff(std::chrono::milliseconds(50), std::chrono::milliseconds(300));
        }
        ~Computer() { close(); }

        // Opens the library and makes its sync (not started).
        void open()
        {
            store::Library::Options options;
            options.dataDirectory = dir.path();
            options.uid = kUid;
            library = store::Library::open(options);
            sync = std::make_unique<sync::CloudSync>(*library, *firestore, storage);
            sync->setRetryDelays(std::chrono::milliseconds(50), std::chrono::milliseconds(400));
        }
        void openAndStart()
        {
            open();
            sync->start();
        }
        // Sign-out, or the application's end: the sync and the library go (the file stays).
        void close()
        {
            sync.reset();
            library.reset();
        }

        // Started, listed and with nothing left to push.
        bool inSync() const { return sync && sync->state() == sync::CloudSync::State::InSync && library->pendingCount() == 0; }

        QTemporaryDir dir;
        TcpGate gate;
        cloud::Storage &storage;
        std::unique_ptr<cloud::Firestore> firestore;
        std::unique_ptr<store::Library> library;
        std::unique_ptr<sync::CloudSync> sync;
    };

    cloud::Document cloudDocument(const QString &path) { return await(cloud->get(path)); }

    // Whether the library holds the transcript exactly as the cloud has it (both missing counts).
    bool storeEqualsCloud(const store::Library &library, const QString &id)
    {
        const cloud::Document remote = cloudDocument(pathOf(id));
        const std::optional<cloud::FieldMap> local = library.fieldsWithSegments(id);
        return remote.exists ? local == remote.fields : !local.has_value();
    }

protected:
    void SetUp() override
    {
        emulators = Emulators::running();
        emulators.wipe();
        tokens = std::make_unique<cloud::StaticTokenSource>(emulatorIdToken(kUid));
        cloud = std::make_unique<cloud::Firestore>(emulators.settings(), *tokens);
        storage = std::make_unique<cloud::Storage>(emulators.settings(), *tokens);
        // A fresh emulator does not notify listeners that started before its very first write.
        await(cloud->set(QStringLiteral("users/alice/warmup/w"), {}));
        await(cloud->remove(QStringLiteral("users/alice/warmup/w")));
    }

    std::unique_ptr<Computer> computer() { return std::make_unique<Computer>(emulators, *tokens, *storage); }

    static QString pathOf(const QString &id) { return cloud::model::transcriptDocPath(kUid, id); }

    // A transcript saved by a session elsewhere, straight into the cloud; returns its id.
    QString createInCloud(const QString &language = QStringLiteral("en"), int rows = 2)
    {
        const QString id = cloud::Firestore::newDocumentId();
        await(cloud::model::commit(*cloud, cloud::model::newTranscriptCreate(kUid, id, session(language, rows))));
        return id;
    }

    static cloud::model::NewTranscript session(const QString &language, int rows)
    {
        cloud::model::NewTranscript session;
        session.languageCode = language;
        session.sourceId = QStringLiteral("app:firefox");
        for (int i = 0; i < rows; ++i)
            session.rows.append({i * 1000, i * 1000 + 800, QStringLiteral("line %1").arg(i), std::nullopt});
        return session;
    }


    Emulators emulators;
    std::unique_ptr<cloud::StaticTokenSource> tokens;
    std::unique_ptr<cloud::Firestore> cloud;
    std::unique_ptr<cloud::Storage> storage;
};

} // namespace nolv::test
