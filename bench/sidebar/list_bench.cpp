// The sidebar with many saved transcriptions, read from the user's library on this computer.
// Prints:
//  - the first frame from the store: from opening the library file until the sidebar pane has
//    drawn its first frame with the whole list (the pane already on screen with no library, as
//    at sign-in), and where that time goes;
//  - what a listed transcription costs in memory (the controller's items and the model's rows);
//  - one change committed to the library (rename, new transcription, move, deletion) until the
//    list model has applied it, and a new transcription until the pane has drawn it.
// Runs the real SidebarPane under a display, e.g.:
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/sidebar/sidebar_list_bench [transcripts=10000] [rows=20] [changes=400] [runs=10]
//
// The library file is built first in a temporary folder (through the library's remote path, as
// a first sync fills it); its pages are then in the system's cache, as after any earlier run.
#include "bench_window.h"
#include "cloud/model/paths.h"
#include "cloud/model/segments.h"
#include "cloud/model/transcript_doc.h"
#include "sidebar/sidebar.h"
#include "store/library.h"

#include "bench_figures.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(Nolv_SidebarPlugin)

using namespace nolv;

namespace {

const QString kUid = QStringLiteral("bench");

using bench::Figures;
using bench::msSince;

size_t heapBytes()
{
    return mallinfo2().uordblks;
}

QString docId(int n)
{
    return QStringLiteral("doc%1").arg(n, 6, 10, QLatin1Char('0')).leftJustified(20, u'x');
}

cloud::Document transcript(int n, qint64 createdSeconds, int rowCount)
{
    QList<TranscriptRow> rows;
    rows.reserve(rowCount);
    for (int i = 0; i < rowCount; ++i)
        rows.append({i * 1800, i * 1800 + 1700, QStringLiteral("A sentence of about sixty characters spoken in one segment %1").arg(i), std::nullopt});
    cloud::Document doc;
    doc.id = docId(n);
    doc.path = cloud::model::transcriptDocPath(kUid, doc.id);
    doc.exists = true;
    doc.fields = {
        {QStringLiteral("title"), QStringLiteral("Weekly meeting %1").arg(n)},
        {QStringLiteral("createdAt"), cloud::Timestamp{createdSeconds, 0}},
        {QStringLiteral("languageCode"), QStringLiteral("en")},
        {QStringLiteral("sourceId"), QStringLiteral("app:42")},
        {QStringLiteral("segments"), cloud::model::writeSegments(rows)},
    };
    return doc;
}

std::unique_ptr<store::Library> openLibrary(const QString &folder)
{
    return store::Library::open({folder, kUid, store::Library::Mode::Cloud, {}});
}

const char *kPane = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nolv.Sidebar
ApplicationWindow {
    id: window
    width: 1000; height: 700; visible: true
    Material.theme: Material.Light
    required property Sidebar sidebar
    SidebarPane { sidebar: window.sidebar; anchors.top: parent.top; anchors.bottom: parent.bottom }
})";

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 20;
    const int changes = argc > 3 ? std::atoi(argv[3]) : 400;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 10;

    QTemporaryDir folder;
    qint64 newest = 1'700'000'000;
    {
        auto library = openLibrary(folder.path());
        std::vector<cloud::Document> batch;
        for (int n = 0; n < count; ++n) {
            batch.push_back(transcript(n, newest - qint64(n) * 60, rows));
            if (batch.size() == 200 || n == count - 1) {
                library->applyRemote(batch);
                batch.clear();
            }
        }
    }
    std::printf("sidebar list: %d transcripts of %d rows each in the library\n", count, rows);

    // Memory: the sidebar's state (controller items and model rows) for the whole list.
    {
        auto library = openLibrary(folder.path());
        malloc_trim(0);
        const size_t before = heapBytes();
        sidebar::Sidebar state;
        int published = 0;
        QObject::connect(state.controller(), &sidebar::SidebarController::published, &state, [&] { ++published; });
        state.setLibrary(library.get());
        while (published == 0)
            QCoreApplication::processEvents();
        const double perTranscript = double(heapBytes() - before) / count;
        std::printf("  memory of the listed transcriptions         %8.2f MiB, %.0f bytes per transcript (goal <= 2048)\n",
                    double(heapBytes() - before) / (1024.0 * 1024.0), perTranscript);
        state.controller()->dispose();
    }

    sidebar::Sidebar state;
    bench::BenchWindow pane(kPane, {{QStringLiteral("sidebar"), QVariant::fromValue(&state)}});
    if (!pane.isShown())
        return 1;
    int applied = 0;
    QObject::connect(state.controller(), &sidebar::SidebarController::published, &state, [&] { ++applied; });
    sidebar::TranscriptionListModel &model = *state.model();

    // The first frame from the store, as at sign-in: the file opened, the list read, the pane drawn.
    Figures opened, listed, drawn;
    std::unique_ptr<store::Library> library;
    for (int run = 0; run < runs + 1; ++run) {
        state.setLibrary(nullptr);
        library.reset();
        pane.untilDrawn();
        QElapsedTimer timer;
        timer.start();
        library = openLibrary(folder.path());
        const double openMs = msSince(timer);
        state.setLibrary(library.get());
        while (model.count() != count)
            QCoreApplication::processEvents();
        const double listMs = msSince(timer);
        pane.untilDrawn();
        if (run == 0)
            continue; // the first run warms the engine's delegate cache
        opened.add(openMs);
        listed.add(listMs);
        drawn.add(msSince(timer));
    }
    std::printf("first frame from the store (%d runs, platform %s):\n", runs, qPrintable(QGuiApplication::platformName()));
    opened.print("library file opened");
    listed.print("list read, published and in the model");
    drawn.print("pane drawn with the list (goal <= 300 ms)");

    // One change at a time, committed to the library as the screens and sync commit them.
    Figures renamed, added, moved, removed, addedDrawn;
    int next = count;
    for (int k = 0; k < changes; ++k) {
        const int victim = (k * 7919) % count;
        const int target = applied + 1;
        QElapsedTimer timer;
        timer.start();
        Figures *figures = nullptr;
        switch (k % 4) {
        case 0: // a rename here: the row stays in place
            library->write({cloud::model::transcriptTitleWrite(kUid, docId(victim), QStringLiteral("Renamed %1").arg(k))});
            figures = &renamed;
            break;
        case 1: // a new transcription from the cloud, at the top
            library->applyRemote({transcript(next++, ++newest + 1'000'000, rows)});
            figures = &added;
            break;
        case 2: // a creation time that moves a row far down
            library->applyRemote({transcript(victim, 1'600'000'000 - k, rows)});
            figures = &moved;
            break;
        case 3: // a deletion here
            library->write({{cloud::model::DocumentWrite::Kind::Delete, cloud::model::transcriptDocPath(kUid, docId(--next)), {}}});
            figures = &removed;
            break;
        }
        while (applied < target)
            QCoreApplication::processEvents();
        figures->add(msSince(timer));
        if (figures == &added) {
            pane.untilDrawn();
            addedDrawn.add(msSince(timer));
        }
    }
    std::printf("one change committed to the library, until the list model has it (goal <= 5 ms):\n");
    renamed.print("rename (row stays)");
    added.print("new transcription (insert at the top)");
    moved.print("creation time changed (move)");
    removed.print("deletion (remove)");
    addedDrawn.print("new transcription until drawn at the top");
    std::printf("  model rows at the end: %d\n", model.count());
    state.setLibrary(nullptr);
    return 0;
}
