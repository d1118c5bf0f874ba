// Measures how long a committed write takes to reach a live query's callback, and how long
// the commit itself takes, against the Firestore emulator. Prints p50/p99/max in ms.

#include "cloud/firestore/firestore.h"
#include "emulator_process.h"
#include "support/emulator_accounts.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace nolv;
using namespace nolv::cloud;

namespace {

// Finds the host of an emulator that is already running, read from hosts.env in the directory
// named by NOLV_EMULATOR_STATE. It returns empty when that variable is unset, the file cannot be
// opened, or no FIRESTORE_EMULATOR_HOST= line exists; main then starts its own emulator.
QString runningEmulatorHost()
{
    const QString dir = qEnvironmentVariable("NOLV_EMULATOR_STATE");
    QFile file(dir + QStringLiteral("/hosts.env"));
    if (dir.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // section(u'=', 1) keeps the text after the first '=' up to any second '='.
        if (line.startsWith(QLatin1String("FIRESTORE_EMULATOR_HOST=")))
            return line.section(u'=', 1);
    }
    return {};
}

// Takes values by copy, so sorting leaves the caller's order alone. It rounds to the nearest rank
// over size minus one: with 200 values, p99 gives 0.99 × 199 + 0.5 = 197.51, so index 197, and p50
// gives index 100. values must not be empty.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Both vectors hold rounds entries, and rounds is at least 10, so max_element always has an
// element.
void report(const char *what, const std::vector<double> &values)
{
    std::printf("%-34s n=%zu  p50=%.2f ms  p99=%.2f ms  max=%.2f ms\n", what, values.size(), percentile(values, 0.5), percentile(values, 0.99),
                *std::max_element(values.begin(), values.end()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 200;

    // Holds an emulator only when none was found running, and keeps it alive until main returns.
    std::optional<test::FirestoreEmulatorProcess> own;
    QString host = runningEmulatorHost();
    if (host.isEmpty()) {
        own.emplace();
        own->start();
        host = own->host();
    }
    // A default QProcessEnvironment is empty, so the settings see only these two variables and
    // nothing from the process's own environment.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NOLV_FIREBASE_PROJECT_ID"), QString());
    environment.insert(QStringLiteral("FIRESTORE_EMULATOR_HOST"), host);
    // A fresh uid per run gives an empty collection, so the document count of round i's snapshot
    // is i + 1.
    const QString uid = QStringLiteral("bench-") + Firestore::newDocumentId();
    StaticTokenSource tokens(test::emulatorIdToken(uid));
    Firestore firestore(env::Settings::fromEnvironment(environment), tokens);
    const QString collection = QStringLiteral("users/%1/transcriptions").arg(uid);

    // The emulator does not notify listeners that started before its very first write.
    test::await(firestore.set(QStringLiteral("users/%1/warmup/w").arg(uid), {{"at", FieldValue::serverTimestamp()}}));

    // The live query sees every write; the clock starts just before each commit is sent.
    QElapsedTimer clock;
    clock.start();
    qint64 sentAt = 0;
    int expectedCount = 0;
    std::vector<double> eventLatency, commitLatency;
    bool seenExpected = false;
    auto registration = firestore.listenQuery(
        collection, QStringLiteral("createdAt"), true,
        [&](const std::vector<DocumentChange> &, const QuerySnapshot &snapshot) {
            // The sentAt check skips the first, empty snapshot: its size 0 equals the initial
            // expectedCount 0, but sentAt is still 0. seenExpected allows only one sample per
            // round.
            if (int(snapshot.documents.size()) == expectedCount && !seenExpected && sentAt) {
                eventLatency.push_back(double(clock.nsecsElapsed() - sentAt) / 1e6);
                seenExpected = true;
            }
        },
        [](const CloudError &error) {
            std::fprintf(stderr, "listener failed: %s\n", qPrintable(error.message()));
            std::exit(1);
        });
    // The predicate is never true, so this just runs the event loop for one second while the first
    // snapshot arrives.
    test::waitUntil([&] { return false; }, std::chrono::milliseconds(1000)); // first (empty) snapshot

    for (int i = 0; i < rounds + 5; ++i) {
        expectedCount = i + 1;
        seenExpected = false;
        sentAt = clock.nsecsElapsed();
        const FieldMap fields{{"title", "New Transcription"}, {"createdAt", FieldValue::serverTimestamp()}, {"languageCode", "en"},
                              {"segments", FieldArray{FieldMap{{"startMs", 0}, {"endMs", 1800}, {"text", "hello world"}}}}};
        test::await(firestore.add(collection, fields));
        const double commitMs = double(clock.nsecsElapsed() - sentAt) / 1e6;
        if (!test::waitUntil([&] { return seenExpected; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "no listener event for write %d\n", i);
            return 1;
        }
        // The listener has already pushed this round's latency, since waitUntil succeeded. Popping
        // it and skipping commitLatency leaves both vectors with exactly rounds samples.
        if (i < 5) { // warm-up
            eventLatency.pop_back();
            continue;
        }
        commitLatency.push_back(commitMs);
    }
    std::printf("Firestore emulator at %s, %d writes\n", qPrintable(host), rounds);
    report("add() commit round trip", commitLatency);
    report("write -> listener event", eventLatency);
    return 0;
}
