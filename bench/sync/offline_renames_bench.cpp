// 1,000 renames made offline (100 transcripts, each renamed several times, the last hundred
// renames all of one), then the network returns: how long until the cloud has acknowledged
// them all, pushing consecutive entries together (up to 500 writes a commit) and one entry per
// commit. Against a Firestore emulator (its own one unless NOLV_EMULATOR_STATE names running
// emulators); the network is a TCP gate in front of it. The time runs from the gate's opening
// and so includes the client's reconnection (gRPC's back-off, at most 2 s here).
//
//   offline_renames_bench [rounds]     # default 3

#include "cloud/firestore/firestore.h"
#include "cloud/model/transcript_doc.h"
#include "cloud/storage/storage.h"
#include "emulator_process.h"
#include "store/library.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "support/tcp_gate.h"
#include "sync/cloud_sync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::cloud::model;

namespace {

constexpr int kTranscripts = 100;
constexpr int kRenames = 1000;

env::Settings settingsFor(const QString &firestoreHost)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NOLV_FIREBASE_PROJECT_ID"), QString());
    environment.insert(QStringLiteral("FIRESTORE_EMULATOR_HOST"), firestoreHost);
    environment.insert(QStringLiteral("FIREBASE_STORAGE_EMULATOR_HOST"), QStringLiteral("127.0.0.1:9"));
    return env::Settings::fromEnvironment(environment);
}

// One round: returns the milliseconds from the network's return to an empty queue.
double round(const QString &emulatorHost, int maxWritesPerCommit)
{
    const QString uid = QStringLiteral("bench-") + Firestore::newDocumentId();
    StaticTokenSource tokens(test::emulatorIdToken(uid));
    Firestore direct(settingsFor(emulatorHost), tokens);
    test::await(direct.set(QStringLiteral("users/%1/warmup/w").arg(uid), {}));
    QStringList ids;
    WriteBatch batch = direct.batch();
    for (int i = 0; i < kTranscripts; ++i) {
        ids.append(Firestore::newDocumentId());
        addTo(batch, newTranscriptCreate(uid, ids.last(), NewTranscript{QStringLiteral("en"), std::nullopt, {{0, 900, QStringLiteral("hello"), std::nullopt}}, std::nullopt}));
    }
    test::await(batch.commit());

    test::TcpGate gate(emulatorHost.section(u':', -1).toUShort());
    const env::Settings settings = settingsFor(QStringLiteral("127.0.0.1:%1").arg(gate.port()));
    Firestore firestore(settings, tokens);
    firestore.setReconnectBackoff(std::chrono::milliseconds(50), std::chrono::milliseconds(300));
    Storage storage(settings, tokens);
    QTemporaryDir dir;
    store::Library::Options options;
    options.dataDirectory = dir.path();
    options.uid = uid;
    auto library = store::Library::open(options);
    sync::CloudSync sync(*library, firestore, storage);
    sync.setMaxWritesPerCommit(maxWritesPerCommit);
    sync.start();
    if (!test::waitUntil([&] { return sync.state() == sync::CloudSync::State::InSync && library->summaries().size() == kTranscripts; },
                         std::chrono::seconds(60)))
        throw std::runtime_error("the library did not get the transcripts");

    gate.setOpen(false);
    for (int i = 0; i < kRenames; ++i) {
        const QString &id = i < kRenames - 100 ? ids[i % kTranscripts] : ids[0];
        library->write({transcriptTitleWrite(uid, id, QStringLiteral("Rename %1").arg(i))});
    }
    test::waitUntil([] { return false; }, std::chrono::milliseconds(500));

    QElapsedTimer clock;
    clock.start();
    gate.setOpen(true);
    sync.retryNow();
    if (!test::waitUntil([&] { return library->pendingCount() == 0; }, std::chrono::minutes(5)))
        throw std::runtime_error("the renames were not all pushed");
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const Document last = test::await(direct.get(transcriptDocPath(uid, ids[0])));
    if (last.value(QStringLiteral("title")) != FieldValue(QStringLiteral("Rename %1").arg(kRenames - 1)))
        throw std::runtime_error("the last rename did not win");
    sync.stop();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    std::optional<test::FirestoreEmulatorProcess> own;
    QString host;
    try {
        host = test::Emulators::running().firestoreHost;
    } catch (const std::exception &) {
        // none running: start one of our own
    }
    if (host.isEmpty()) {
        own.emplace();
        own->start();
        host = own->host();
    }
    try {
        for (const int writes : {500, 1}) {
            std::vector<double> times;
            for (int r = 0; r < rounds; ++r)
                times.push_back(round(host, writes));
            std::sort(times.begin(), times.end());
            std::printf("%d offline renames pushed after the network returned, %s: median %.0f ms, best %.0f ms, worst %.0f ms (%d rounds)\n",
                        kRenames, writes > 1 ? "up to 500 writes a commit" : "one entry a commit", times[times.size() / 2], times.front(),
                        times.back(), rounds);
            std::fflush(stdout);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "offline_renames_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
