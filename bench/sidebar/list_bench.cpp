// The sidebar with many saved transcriptions: how long one change of the live query takes to
// reach the list model (controller: items, sort, publication; model: incremental changes), and
// what the items cost in memory. Prints figures.
//
//   build/bench/sidebar/sidebar_list_bench [transcripts=10000] [rows per transcript=20] [changes=400]
#include "cloud/auth/firebase_auth.h"
#include "cloud/auth/refresh_token_store.h"
#include "cloud/firestore/firestore.h"
#include "sidebar/sidebar_controller.h"
#include "sidebar/transcription_list_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace nolv;
using namespace nolv::sidebar;

namespace {

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

cloud::Document document(int n, qint64 seconds, int rows, const QString &title)
{
    cloud::FieldArray segments;
    segments.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        cloud::FieldMap row;
        row.emplace(QStringLiteral("startMs"), cloud::FieldValue(qint64(i) * 1800));
        row.emplace(QStringLiteral("endMs"), cloud::FieldValue(qint64(i) * 1800 + 1700));
        row.emplace(QStringLiteral("text"), cloud::FieldValue(QStringLiteral("A sentence of about sixty characters spoken in one segment %1").arg(i)));
        segments.push_back(cloud::FieldValue(std::move(row)));
    }
    cloud::Document doc;
    doc.id = QStringLiteral("doc%1xxxxxxxxxxxxxx").arg(n, 5, 10, QLatin1Char('0')).left(20);
    doc.exists = true;
    doc.fields.emplace(QStringLiteral("title"), cloud::FieldValue(title));
    doc.fields.emplace(QStringLiteral("createdAt"), cloud::FieldValue(cloud::Timestamp{seconds, 0}));
    doc.fields.emplace(QStringLiteral("languageCode"), cloud::FieldValue(QStringLiteral("en")));
    doc.fields.emplace(QStringLiteral("sourceId"), cloud::FieldValue(QStringLiteral("app:42")));
    doc.fields.emplace(QStringLiteral("segments"), cloud::FieldValue(std::move(segments)));
    return doc;
}

cloud::DocumentChange change(cloud::DocumentChange::Type type, cloud::Document doc)
{
    cloud::DocumentChange c;
    c.type = type;
    c.document = std::move(doc);
    return c;
}

struct Figures
{
    std::vector<double> ms;
    void print(const char *what)
    {
        if (ms.empty())
            return;
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
        std::printf("  %-34s n=%4zu  p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, ms.size(), at(0.5), at(0.95), ms.back());
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 20;
    const int changes = argc > 3 ? std::atoi(argv[3]) : 400;

    // Clients that are never asked anything: the controller is fed directly.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NOLV_FIREBASE_PROJECT_ID"), QString());
    environment.insert(QStringLiteral("FIRESTORE_EMULATOR_HOST"), QStringLiteral("127.0.0.1:9"));
    environment.insert(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST"), QStringLiteral("127.0.0.1:9"));
    const env::Settings settings = env::Settings::fromEnvironment(environment);
    cloud::FirebaseAuth auth(settings, std::make_shared<cloud::MemoryRefreshTokenStore>());
    cloud::Firestore firestore(settings, auth);

    const long baseKiB = rssKiB();
    auto controller = std::make_unique<SidebarController>(auth, firestore);
    auto model = std::make_unique<TranscriptionListModel>();
    model->setController(controller.get());
    int applied = 0;
    QObject::connect(controller.get(), &SidebarController::published, model.get(), [&] { ++applied; });

    // Waits until the model has the list of the last publication.
    const auto deliver = [&] {
        const int target = applied + 1;
        while (applied < target)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    };

    qint64 newest = 1'700'000'000;
    QElapsedTimer timer;
    {
        std::vector<cloud::DocumentChange> first;
        first.reserve(count);
        for (int i = 0; i < count; ++i)
            first.push_back(change(cloud::DocumentChange::Type::Added, document(i, newest - i * 60, rows, QStringLiteral("Transcript %1").arg(i))));
        timer.start();
        controller->onSnapshot(first);
        deliver();
    }
    const double firstMs = timer.nsecsElapsed() / 1e6;
    const long loadedKiB = rssKiB();

    std::printf("sidebar list: %d transcripts of %d rows each\n", count, rows);
    std::printf("  first snapshot (all added)           %8.1f ms\n", firstMs);
    std::printf("  memory of the items                  %8.1f MiB (%.0f bytes per transcript)\n", (loadedKiB - baseKiB) / 1024.0,
                (loadedKiB - baseKiB) * 1024.0 / count);

    Figures retitle, added, moved, removed;
    int next = count;
    for (int k = 0; k < changes; ++k) {
        std::vector<cloud::DocumentChange> one;
        Figures *figures = nullptr;
        const int victim = (k * 7919) % count;
        switch (k % 4) {
        case 0: // a rename: same place
            one.push_back(change(cloud::DocumentChange::Type::Modified, document(victim, newest - victim * 60, rows, QStringLiteral("Renamed %1").arg(k))));
            figures = &retitle;
            break;
        case 1: // a new transcription at the top
            one.push_back(change(cloud::DocumentChange::Type::Added, document(next++, ++newest + 1'000'000, rows, QStringLiteral("New"))));
            figures = &added;
            break;
        case 2: // a creation time that moves a row far down
            one.push_back(change(cloud::DocumentChange::Type::Modified, document(victim, 1'600'000'000 - k, rows, QStringLiteral("Moved"))));
            figures = &moved;
            break;
        case 3: // a deletion
            one.push_back(change(cloud::DocumentChange::Type::Removed, document(next - 1, 0, 0, QString())));
            figures = &removed;
            break;
        }
        timer.start();
        controller->onSnapshot(one);
        deliver();
        figures->ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("one change of the query, to the model updated (goal <= 20 ms):\n");
    retitle.print("rename (row stays)");
    added.print("new transcription (insert)");
    moved.print("creation time changed (move)");
    removed.print("deletion (remove)");
    std::printf("  model rows at the end: %d\n", model->rowCount());
    return 0;
}
