// Figures for the caption overlay, beside the main transcript view, on a real X server:
//  - completion -> line drawn: from the moment the UI thread turns a final into a row (what
//    the live session does when a completion arrives) to the end of the first frame of each
//    window that was synchronised after it (the frame that shows the line), p50/p99/max for
//    the main view and the overlay, and how much later the overlay's frame comes;
//  - the overlay at rest: CPU time of the whole process and frames drawn while the overlay
//    shows captions and nothing changes (the main window hidden).
//
//   xvfb-run -a -s "-screen 0 1280x800x24" caption_overlay_bench [finals, default 300] [idle seconds, default 10]
//
// It starts openbox (by PID) on that display, as a desktop keeps the overlay above.
#include "captions/caption_overlay.h"
#include "transcript/transcript_view.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Nolv_CaptionsPlugin)
Q_IMPORT_QML_PLUGIN(Nolv_TranscriptPlugin)

using namespace nolv;

namespace {

QElapsedTimer clock_;

// The frame of one window that shows a change: the first frame synchronised after it.
class FrameProbe
{
public:
    explicit FrameProbe(QQuickWindow *window)
    {
        // Both run on the render thread (or the UI thread with the basic loop).
        QObject::connect(window, &QQuickWindow::afterSynchronizing, window, [this] {
            if (m_armed.load())
                m_synced.store(true);
        }, Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            ++m_frames;
            if (m_synced.load() && m_doneAt.load() < 0)
                m_doneAt.store(clock_.nsecsElapsed());
        }, Qt::DirectConnection);
    }
    void arm()
    {
        m_doneAt.store(-1);
        m_synced.store(false);
        m_armed.store(true);
    }
    qint64 doneAt() const { return m_doneAt.load(); }
    int frames() const { return m_frames.load(); }

private:
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_synced{false};
    std::atomic<qint64> m_doneAt{-1};
    std::atomic<int> m_frames{0};
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QQuickWindow *create(QQmlEngine &engine, const char *qml, const QVariantMap &properties)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("bench.qml")));
    if (!component.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    auto *window = qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties));
    if (!window)
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return window;
}

const char *kMainQml = R"(
import QtQuick
import Nolv.Transcript
Window {
    id: window
    required property TranscriptView view
    width: 1000; height: 700; visible: true
    TranscriptArea { view: window.view; anchors.fill: parent; anchors.margins: 12 }
})";

const char *kOverlayQml = R"(
import Nolv.Captions
CaptionOverlayWindow {}
)";

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int finals = argc > 1 ? std::max(20, atoi(argv[1])) : 300;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    clock_.start();
    QProcess windowManager;
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    windowManager.waitForStarted();
    spin(1000);

    transcript::TranscriptView view;
    captions::CaptionOverlay overlay{captions::CaptionOverlay::Options{}};
    overlay.followTranscript(&view);
    overlay.setSessionState(true, false, false);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    std::unique_ptr<QQuickWindow> main(create(engine, kMainQml, {{QStringLiteral("view"), QVariant::fromValue(&view)}}));
    std::unique_ptr<QQuickWindow> overlayWindow(create(engine, kOverlayQml, {{QStringLiteral("overlay"), QVariant::fromValue(&overlay)}}));
    if (!main || !overlayWindow)
        return 1;
    overlay.open();
    FrameProbe mainFrames(main.get());
    FrameProbe overlayFrames(overlayWindow.get());
    spin(1500); // both windows mapped and drawn once

    std::vector<double> mainMs, overlayMs, beyondMs;
    int missed = 0;
    for (int i = 0; i < finals; ++i) {
        // Partial text first, as the service sends it, then the completion.
        view.appendLiveText(QStringLiteral("and the meeting starts at"));
        spin(30);
        mainFrames.arm();
        overlayFrames.arm();
        const qint64 completion = clock_.nsecsElapsed();
        view.clearLiveText();
        view.appendRow(TranscriptRow{qint64(i) * 1800, qint64(i) * 1800 + 1700,
                                     QStringLiteral("Line %1: and the meeting starts at nine, everyone agreed.").arg(i), std::nullopt});
        view.scrollToEnd();
        QElapsedTimer wait;
        wait.start();
        while ((mainFrames.doneAt() < 0 || overlayFrames.doneAt() < 0) && wait.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (mainFrames.doneAt() < 0 || overlayFrames.doneAt() < 0) {
            ++missed;
            continue;
        }
        const double m = double(mainFrames.doneAt() - completion) / 1e6;
        const double o = double(overlayFrames.doneAt() - completion) / 1e6;
        mainMs.push_back(m);
        overlayMs.push_back(o);
        beyondMs.push_back(o - m);
        spin(20);
    }
    if (mainMs.empty())
        return 1;

    std::printf("caption overlay, %d finals on %s (%s)\n", int(mainMs.size()), qPrintable(QGuiApplication::platformName()),
                qPrintable(QQuickWindow::sceneGraphBackend().isEmpty() ? QStringLiteral("default scene graph") : QQuickWindow::sceneGraphBackend()));
    std::printf("completion -> line drawn, main view: p50 %.2f ms   p99 %.2f ms   max %.2f ms\n", percentile(mainMs, 0.5), percentile(mainMs, 0.99),
                percentile(mainMs, 1.0));
    std::printf("completion -> line drawn, overlay:   p50 %.2f ms   p99 %.2f ms   max %.2f ms\n", percentile(overlayMs, 0.5),
                percentile(overlayMs, 0.99), percentile(overlayMs, 1.0));
    std::printf("overlay beyond the main view, per completion: p50 %.2f ms   p99 %.2f ms   (p99 against p99: %.2f ms)\n",
                percentile(beyondMs, 0.5), percentile(beyondMs, 0.99), percentile(overlayMs, 0.99) - percentile(mainMs, 0.99));
    if (missed)
        std::printf("finals without a frame within 1 s: %d\n", missed);

    // At rest: the overlay shows its lines, the main window is hidden, nothing changes; then,
    // for comparison, the same process with the overlay closed too.
    main->hide();
    spin(1500); // the last move transition ends
    const auto atRest = [&](const char *what) {
        const int framesBefore = overlayFrames.frames();
        const double cpuBefore = cpuSeconds();
        QElapsedTimer idle;
        idle.start();
        QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        const double cpu = cpuSeconds() - cpuBefore;
        const double seconds = double(idle.elapsed()) / 1000.0;
        std::printf("%s, %.0f s: CPU %.3f s (%.3f %% of one core), overlay frames drawn %d\n", what, seconds, cpu, 100.0 * cpu / seconds,
                    overlayFrames.frames() - framesBefore);
    };
    atRest("at rest, overlay shown");
    overlay.close();
    spin(500);
    atRest("at rest, overlay closed (baseline)");
    windowManager.terminate();
    windowManager.waitForFinished(5000);
    return 0;
}
