// Opening a saved transcription of many rows: the time from the open action until its rows
// are drawn (the first frame after the rows reached the view), on a list drawn like the
// transcript area (time column and wrapping text, scrolled to the end). Prints figures; run
// under a display, e.g.:
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/sidebar/sidebar_open_bench [rows=5000] [runs=20]
#include "player/inline_player.h"
#include "player/media_backend.h"
#include "sidebar/open_transcript_action.h"
#include "transcript/transcript_view.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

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

cloud::FieldMap longTranscript(int rows, int variant)
{
    cloud::FieldArray segments;
    segments.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        cloud::FieldMap row;
        row.emplace(QStringLiteral("startMs"), cloud::FieldValue(qint64(i) * 1800));
        row.emplace(QStringLiteral("endMs"), cloud::FieldValue(qint64(i) * 1800 + 1700));
        row.emplace(QStringLiteral("text"),
                    cloud::FieldValue(QStringLiteral("Run %1, row %2: a sentence of about the length people speak between two pauses.").arg(variant).arg(i)));
        segments.push_back(cloud::FieldValue(std::move(row)));
    }
    cloud::FieldMap fields;
    fields.emplace(QStringLiteral("title"), cloud::FieldValue(QStringLiteral("Long meeting")));
    fields.emplace(QStringLiteral("segments"), cloud::FieldValue(std::move(segments)));
    return fields;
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

    transcript::TranscriptView view;
    player::InlinePlayer player(std::make_unique<SilentBackend>(), {[] { return std::optional<QString>(QStringLiteral("u1")); }, {}});
    sidebar::OpenTranscriptAction action(view, player, {});

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kView, QUrl(QStringLiteral("qrc:/OpenBench.qml")));
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{QStringLiteral("rows"), QVariant::fromValue(static_cast<QObject *>(view.rows()))}, {QStringLiteral("view"), QVariant::fromValue(static_cast<QObject *>(&view))}}));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
    while (!window->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // Where the open action's time goes, for one document.
    {
        const cloud::FieldMap fields = longTranscript(rows, -1);
        QElapsedTimer phase;
        phase.start();
        const cloud::FieldMap copy = fields;
        const double copyMs = phase.nsecsElapsed() / 1e6;
        phase.restart();
        const QList<TranscriptRow> decoded = transcript::rowsOfDocument(fields);
        const double decodeMs = phase.nsecsElapsed() / 1e6;
        std::printf("  one copy of the document's fields %.1f ms; reading its rows %.1f ms (%lld rows)\n", copyMs, decodeMs,
                    qint64(decoded.size() + copy.size() - 1));
    }

    std::vector<double> total, inModel;
    for (int run = 0; run < runs + 1; ++run) {
        const auto fields = std::make_shared<const cloud::FieldMap>(longTranscript(rows, run)); // each run another document
        QElapsedTimer timer;
        timer.start();
        double modelMs = 0;
        auto opening = action.open(QStringLiteral("doc%1").arg(run), fields);
        // The action runs to its end without waiting (no session, no recording).
        modelMs = timer.nsecsElapsed() / 1e6;
        swapped = false;
        window->requestUpdate();
        while (!swapped)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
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
