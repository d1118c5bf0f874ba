// Opening a saved transcription of many rows from the user's library on this computer: the time
// from the open action until its rows are drawn (the first frame after the rows reached the
// view), on a list drawn like the transcript area (time column and wrapping text, scrolled to
// the end). Each run opens another transcription, so nothing read before is reused. Prints
// figures; run under a display, e.g.:
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/sidebar/sidebar_open_bench [rows=5000] [runs=20]
#include "bench_window.h"
#include "cloud/model/paths.h"
#include "cloud/model/segments.h"
#include "player/inline_player.h"
#include "player/media_backend.h"
#include "sidebar/open_transcript_action.h"
#include "store/library.h"
#include "transcript/transcript_view.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace nolv;

namespace {

// A player that has nothing to play: the document has no recording.
class SilentBackend : public player::MediaBackend
{
public:
    QCoro::Task<> load(QUrl) override { co_return; }
    void play() override {}
    void pause() override {}
    void stop() override {}
    void seek(qint64) override {}
};

cloud::Document longTranscript(int rows, int variant)
{
    QList<TranscriptRow> segments;
    segments.reserve(rows);
    for (int i = 0; i < rows; ++i)
        segments.append({qint64(i) * 1800, qint64(i) * 1800 + 1700,
                         QStringLiteral("Run %1, row %2: a sentence of about the length people speak between two pauses.").arg(variant).arg(i),
                         std::nullopt});
    cloud::Document doc;
    doc.id = QStringLiteral("doc%1").arg(variant + 1, 4, 10, QLatin1Char('0')).leftJustified(20, u'x');
    doc.path = cloud::model::transcriptDocPath(QStringLiteral("u1"), doc.id);
    doc.exists = true;
    doc.fields = {{QStringLiteral("title"), QStringLiteral("Long meeting")},
                  {QStringLiteral("createdAt"), cloud::Timestamp{1'700'000'000 + variant, 0}},
                  {QStringLiteral("segments"), cloud::model::writeSegments(segments)}};
    return doc;
}

const char *kView = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    id: window
    width: 1000; height: 700; visible: true
    required property var rows
    required property var view
    ListView {
        id: list
        anchors.fill: parent
        anchors.margins: 12
        clip: true
        model: window.rows
        delegate: RowLayout {
            id: row
            required property string timeText
            required property string text
            width: ListView.view.width
            spacing: 8
            Label { text: row.timeText; color: "grey"; Layout.preferredWidth: 150; Layout.alignment: Qt.AlignTop }
            Label { text: row.text; wrapMode: Text.Wrap; Layout.fillWidth: true }
        }
        Connections {
            target: window.view
            function onScrollToEndRequested() { list.positionViewAtEnd() }
        }
    }
})";

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;

    // The transcriptions, stored as a first sync stores them.
    QTemporaryDir folder;
    auto library = store::Library::open({folder.path(), QStringLiteral("u1"), store::Library::Mode::Cloud, {}});
    QStringList ids;
    for (int run = -1; run < runs + 1; ++run) {
        const cloud::Document doc = longTranscript(rows, run);
        library->applyRemote({doc});
        ids.append(doc.id);
    }

    transcript::TranscriptView view;
    view.setLibrary(library.get());
    player::InlinePlayer player(std::make_unique<SilentBackend>(), {[] { return std::optional<QString>(QStringLiteral("u1")); }, {}});
    // As on the home screen: a stop of a live session first (none runs here).
    sidebar::OpenTranscriptAction::Hooks hooks;
    hooks.forceStopIfRunning = []() -> QCoro::Task<> { co_return; };
    sidebar::OpenTranscriptAction action(view, player, hooks);

    bench::BenchWindow list(kView, {{QStringLiteral("rows"), QVariant::fromValue(static_cast<QObject *>(view.rows()))},
                                    {QStringLiteral("view"), QVariant::fromValue(static_cast<QObject *>(&view))}});
    if (!list.isShown())
        return 1;

    // Where the open action's time goes, for one transcription.
    {
        QElapsedTimer phase;
        phase.start();
        const std::optional<store::StoredTranscript> read = library->transcript(ids.takeFirst());
        std::printf("  reading a transcription of %lld rows from the library: %.1f ms\n", qint64(read->rows.size()), phase.nsecsElapsed() / 1e6);
    }

    std::vector<double> total, inModel;
    for (int run = 0; run < runs + 1; ++run) {
        QElapsedTimer timer;
        timer.start();
        double modelMs = 0;
        auto opening = action.open(ids.at(run));
        // The action runs to its end without waiting (no session, no recording).
        modelMs = timer.nsecsElapsed() / 1e6;
        list.untilDrawn();
        if (run > 0) { // the first run warms up the engine's delegate cache
            total.push_back(timer.nsecsElapsed() / 1e6);
            inModel.push_back(modelMs);
        }
        if (view.rows()->count() != rows)
            std::fprintf(stderr, "unexpected row count %d\n", view.rows()->count());
    }
    const auto report = [](const char *what, std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        std::printf("  %-40s p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms\n", what, ms[ms.size() / 2],
                    ms[std::min(ms.size() - 1, size_t(ms.size() * 0.95))], ms.back());
    };
    std::printf("opening a transcription of %d rows (%d runs, platform %s):\n", rows, runs, qPrintable(QGuiApplication::platformName()));
    report("open action (rows read, model filled)", inModel);
    report("until the rows are drawn (goal <= 100 ms)", total);
    return 0;
}
