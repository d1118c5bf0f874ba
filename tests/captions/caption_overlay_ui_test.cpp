// The caption overlay's window on a real X server with a window manager that honours "stay on
// top" (openbox): above the watched application's window without taking its focus, where it
// was left after a restart, and showing what the session says. The watched application is
// another X client (xlogo) that fills the screen, as a full-screen video would.
#include "captions/caption_overlay.h"
#include "support/await.h"
#include "support/quick_find.h"
#include "transcript/transcript_view.h"

#include <QAccessible>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Nolv_CaptionsPlugin)

using namespace nolv;
using namespace nolv::captions;
using namespace std::chrono_literals;

namespace {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// xdotool prints window ids in decimal.
WId xdotoolWindow(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments).toULongLong();
}

// The managed windows, bottom to top, as the window manager stacks them.
QList<WId> stacking()
{
    const QString line = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-notype"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QList<WId> windows;
    const qsizetype at = line.indexOf(QLatin1Char('#'));
    if (at < 0)
        return windows;
    for (const QString &id : line.mid(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        windows << id.trimmed().toULongLong(nullptr, 16);
    return windows;
}

QString netWmState(WId window)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE")});
}

// Processes of the whole suite: the window manager and the watched application, started
// and stopped by their own PIDs.
struct Desktop
{
    QProcess windowManager;
    QProcess watched;
    WId watchedWindow = 0;

    bool start()
    {
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!windowManager.waitForStarted()
            || !test::waitUntil([] { return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}).contains(QLatin1String("window id")); }, 20s))
            return false;
        watched.start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("1280x800+0+0")});
        if (!watched.waitForStarted())
            return false;
        test::waitUntil([this] {
            watchedWindow = xdotoolWindow({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("xlogo")});
            return watchedWindow != 0;
        }, 20s);
        return watchedWindow != 0;
    }

    void stop()
    {
        for (QProcess *process : {&watched, &windowManager}) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
        }
    }
};

Desktop *desktop = nullptr;

class OverlayWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        desktop = new Desktop;
        ASSERT_TRUE(desktop->start()) << "openbox and xlogo under X (run through ctest)";
    }
    static void TearDownTestSuite()
    {
        desktop->stop();
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(desktop && desktop->watchedWindow);
        // The watched application has the focus at the start of every case.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(desktop->watchedWindow)});
        makeWindow();
    }
    void TearDown() override { closeWindow(); }

    void makeWindow()
    {
        CaptionOverlay::Options options;
        options.settings = &settings;
        options.hideDelay = 1500ms;
        overlay = std::make_unique<CaptionOverlay>(std::move(options));
        overlay->followTranscript(&view);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Nolv/Captions/CaptionOverlayWindow.qml")));
        window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("overlay"), QVariant::fromValue(overlay.get())}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
    }
    void closeWindow()
    {
        window.reset();
        overlay.reset();
    }

    // Opens the overlay and waits until the window manager has it on screen.
    void openOverlay()
    {
        overlay->open();
        ASSERT_TRUE(test::waitUntil([&] { return window->isExposed() && stacking().contains(window->winId()); }, 10s));
    }

    QQuickItem *shown(const char *name) { return test::findVisible<QQuickItem>(window.get(), QString::fromLatin1(name)); }

    QPoint globalCentre(QQuickItem *item)
    {
        return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    // A real pointer on the X server: move, press, move, release.
    static void xdotool(const QStringList &arguments) { run(QStringLiteral("xdotool"), arguments); }
    static void pointerTo(QPoint at) { xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}); }
    void clickAt(QPoint at)
    {
        pointerTo(at);
        QTest::qWait(150);
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }
    void drag(QPoint from, QPoint to)
    {
        pointerTo(from);
        QTest::qWait(150);
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        QTest::qWait(150);
        // In steps, as a hand does; the window manager follows the pointer.
        for (int step = 1; step <= 5; ++step) {
            pointerTo(from + (to - from) * step / 5);
            QTest::qWait(60);
        }
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    WId focused() { return xdotoolWindow({QStringLiteral("getwindowfocus")}); }
    WId active() { return xdotoolWindow({QStringLiteral("getactivewindow")}); }

    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat};
    transcript::TranscriptView view;
    QQmlEngine engine;
    std::unique_ptr<CaptionOverlay> overlay;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

TEST_F(OverlayWindow, StaysAboveTheWatchedWindowAndNeverTakesItsFocus)
{
    openOverlay();
    const WId overlayWindow = window->winId();
    const WId watched = desktop->watchedWindow;
    EXPECT_TRUE(netWmState(overlayWindow).contains(QLatin1String("_NET_WM_STATE_ABOVE"))) << netWmState(overlayWindow).toStdString();
    EXPECT_TRUE(overlay->noticeText().isEmpty()) << "openbox keeps windows above";
    EXPECT_EQ(active(), watched);
    EXPECT_EQ(focused(), watched);

    // The watched application raised and activated again: the overlay stays above it.
    xdotool({QStringLiteral("windowraise"), QString::number(watched)});
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(watched)});
    QTest::qWait(200);
    const QList<WId> order = stacking();
    EXPECT_GT(order.indexOf(overlayWindow), order.indexOf(watched));

    // Its controls work with the mouse alone; the focus stays with the watched application.
    pointerTo(globalCentre(window->contentItem()));
    ASSERT_TRUE(test::waitUntil([&] { return shown("enlargeButton"); }, 5s)) << "controls show while the mouse is over it";
    const int size = overlay->fontSize();
    clickAt(globalCentre(shown("enlargeButton")));
    ASSERT_TRUE(test::waitUntil([&] { return overlay->fontSize() == size + 2; }, 5s));
    clickAt(globalCentre(shown("darkenButton")));
    ASSERT_TRUE(test::waitUntil([&] { return overlay->backgroundOpacity() > 0.8; }, 5s));
    // A press on the captions (the start of a move) does not take the focus either.
    clickAt(globalCentre(shown("captionLines")));
    QTest::qWait(300);
    EXPECT_EQ(active(), watched);
    EXPECT_EQ(focused(), watched);
    EXPECT_FALSE(window->isActive());

    // Away from it, its controls go.
    pointerTo(QPoint(20, 20));
    EXPECT_TRUE(test::waitUntil([&] { return !shown("enlargeButton"); }, 5s));
}

TEST_F(OverlayWindow, RemembersPlaceSizeFontAndBackdropAcrossARestart)
{
    openOverlay();
    // Moved and resized with the mouse, by the window manager.
    const QRect before = window->geometry();
    const QPoint by(-100, -250);
    drag(before.center(), before.center() + by);
    ASSERT_TRUE(test::waitUntil([&] { return window->position() == before.topLeft() + by; }, 5s))
        << window->x() << "," << window->y();
    const QRect moved = window->geometry();
    drag(moved.bottomRight() - QPoint(3, 3), moved.bottomRight() + QPoint(100, 60));
    ASSERT_TRUE(test::waitUntil([&] { return window->width() >= moved.width() + 90; }, 5s)) << window->width();
    QTest::qWait(300); // the last motion of the resize
    const QRect placed = window->geometry();
    overlay->setFontSize(44);
    overlay->lighten();
    const double opacity = overlay->backgroundOpacity();

    closeWindow();
    makeWindow();
    openOverlay();
    EXPECT_EQ(window->geometry(), placed);
    EXPECT_EQ(overlay->fontSize(), 44);
    EXPECT_DOUBLE_EQ(overlay->backgroundOpacity(), opacity);
}

TEST_F(OverlayWindow, ShowsTheLiveLineTheLastFinalsAndTheSessionStateThenHidesAfterTheSession)
{
    overlay->setSessionState(true, false, false);
    openOverlay();
    EXPECT_TRUE(shown("captionHint"));
    view.appendLiveText(QStringLiteral("the first words"));
    ASSERT_TRUE(test::waitUntil([&] { return shown("captionLive"); }, 5s));
    EXPECT_EQ(shown("captionLive")->property("text").toString(), QStringLiteral("the first words"));
    EXPECT_FALSE(shown("captionHint"));
    for (const char *line : {"One: the meeting starts at nine.", "Two: everyone agreed.", "Three: the slides follow."}) {
        view.clearLiveText();
        view.appendRow(TranscriptRow{0, 1000, QString::fromUtf8(line), std::nullopt});
    }
    view.appendLiveText(QStringLiteral("and then"));
    QStringList finals;
    ASSERT_TRUE(test::waitUntil([&] {
        finals.clear();
        for (QQuickItem *item : shown("captionLines")->childItems())
            if (item->objectName() == QLatin1String("captionFinal") && item->isVisible())
                finals << item->property("text").toString();
        return finals.size() == 2;
    }, 5s));
    EXPECT_EQ(finals, QStringList({QStringLiteral("Two: everyone agreed."), QStringLiteral("Three: the slides follow.")}));
    EXPECT_EQ(shown("captionLive")->property("text").toString(), QStringLiteral("and then"));
    // A screen reader finds the captions as a text whose name is the last final line (a new
    // line is a name change it is told about), while the focus stays where it was.
    QAccessibleInterface *region = QAccessible::queryAccessibleInterface(shown("captionLines"));
    ASSERT_TRUE(region);
    EXPECT_EQ(region->role(), QAccessible::StaticText);
    EXPECT_EQ(region->text(QAccessible::Name), QStringLiteral("Three: the slides follow."));
    EXPECT_EQ(region->text(QAccessible::Description), QStringLiteral("Live captions"));
    EXPECT_EQ(focused(), desktop->watchedWindow);

    overlay->setSessionState(true, true, false);
    ASSERT_TRUE(test::waitUntil([&] { return shown("captionStatus"); }, 5s));
    EXPECT_EQ(shown("captionStatus")->findChild<QQuickItem *>()->property("text").toString(), QStringLiteral("Paused"));
    overlay->setSessionState(true, false, true);
    ASSERT_TRUE(test::waitUntil([&] {
        return shown("captionStatus") && shown("captionStatus")->childItems().value(0)->property("text").toString() == QStringLiteral("Reconnecting\u2026");
    }, 5s));
    overlay->setSessionState(true, false, false);
    EXPECT_TRUE(test::waitUntil([&] { return !shown("captionStatus"); }, 5s));

    // The session stops: the last line stays a while, then the overlay leaves the screen.
    view.clearLiveText();
    overlay->setSessionState(false, false, false);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return !window->isVisible(); }, 10s));
    EXPECT_TRUE(test::waitUntil([&] { return !stacking().contains(window->winId()); }, 5s));
}
