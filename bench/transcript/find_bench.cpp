// Find in a transcript of 20,000 rows, on screen: from a keystroke in the find field until the
// frame that marks the first match has been drawn. Prints p50/p95/max over typed queries.
//   QT_QPA_PLATFORM=offscreen build/bench/transcript/transcript_find_bench [rows]
#include "transcript/transcript_view.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace nolv;

// Builds a transcript of rowCount rows, shows it through TranscriptArea, opens find, then times
// each typed character until the next frame swap and prints percentiles over all keystrokes.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int rowCount = argc > 1 ? std::atoi(argv[1]) : 20000;
    const QStringList words{"the", "meeting", "budget", "tomorrow", "review", "customer", "project", "schedule", "design", "question",
                            "answer", "number", "planning", "release", "feature", "problem", "solution", "report", "morning", "decision"};
    // A fixed seed gives the same text on every run, so timings compare between runs.
    QRandomGenerator random(7);
    QList<TranscriptRow> rows;
    rows.reserve(rowCount);
    for (int i = 0; i < rowCount; ++i) {
        QStringList text;
        for (int w = 0; w < 16; ++w)
            text << words[random.bounded(int(words.size()))];
        // Each row holds 16 random words; rows start 3000 ms apart and last 2800 ms, so row 2
        // spans 6000 to 8800.
        rows.append(TranscriptRow{i * 3000LL, i * 3000LL + 2800, text.join(u' '), std::nullopt});
    }
    transcript::TranscriptView view;
    view.rows()->replaceAll(rows);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The QML reaches the view through viewState, which is set before create() so TranscriptArea's
    // binding resolves.
    engine.rootContext()->setContextProperty(QStringLiteral("viewState"), &view);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Nolv.Transcript
        Window {
            width: 900; height: 700; visible: true
            TranscriptArea { anchors.fill: parent; view: viewState }
        })", QUrl(QStringLiteral("qrc:/FindBench.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "no window: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->requestActivate();
    QTest::qWaitForWindowActive(window);
    // Ctrl+F opens find first, so the key clicks below go into the find field.
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);

    QList<double> ms;
    QElapsedTimer timer;
    bool drawn = false;
    // The loop below blocks on events until this sets drawn, so each sample covers input handling,
    // the search and the render.
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
    for (const QString &query : {"schedule", "decision", "planning", "customer", "tomorrow", "solution", "question", "morning"}) {
        for (int n = 1; n <= query.size(); ++n) {
            drawn = false;
            timer.start();
            QTest::keyClick(window, query.at(n - 1).toLatin1());
            while (!drawn)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            ms << timer.nsecsElapsed() / 1e6;
        }
        // Backspaces clear the field between queries, and the 50 ms wait lets their frames pass
        // untimed.
        for (int n = 0; n < query.size(); ++n)
            QTest::keyClick(window, Qt::Key_Backspace);
        QTest::qWait(50);
    }
    std::sort(ms.begin(), ms.end());
    // The index p times the count is capped at the last element; with 63 samples (seven 8-letter
    // queries and one of 7), p50 is index 31 and p95 is index 59.
    const auto at = [&](double p) { return ms[std::min<qsizetype>(ms.size() - 1, qsizetype(p * ms.size()))]; };
    std::printf("find in %d rows, keystroke to frame drawn over %lld keystrokes: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", rowCount,
                static_cast<long long>(ms.size()), at(0.5), at(0.95), ms.constLast());
    return 0;
}
