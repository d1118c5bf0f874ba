// The caption overlay's window on a real X server with a window manager that honours "stay on
// top" (openbox): above the watched application's window without taking its focus, where it
// was left after a restart, and showing what the session says. The watched application is
// another X client (xlogo) that fills the screen, as a full-screen video would.
#include "captions/caption_overlay.h"
#include "support/await.h"
#include "support/quick_find.h"
#include "support/x_desktop.h"
#include "transcript/transcript_view.h"

#include <QAccessible>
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

using test::XDesktop;

XDesktop *desktop = nullptr;

class OverlayWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        desktop = new XDesktop;
        ASSERT_TRUE(desktop->startWindowManager()) << "openbox under X (run through ctest)";
        ASSERT_TRUE(desktop->startWatched(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("1280x800+0+0")}, QStringLiteral("xlogo")));
    }
    static void TearDownTestSuite()
    {
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(desktop && desktop->watchedWindow());
        // The watched application has the focus at the start of every case.
        desktop->activateWatched();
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
        ASSERT_TRUE(test::waitUntil([&] { return window->isExposed() && XDesktop::stacking().contains(window->winId()); }, 10s));
    }

    QQuickItem *shown(const char *name) { return test::findVisible<QQuickItem>(window.get(), QString::fromLatin1(name)); }

    QPoint globalCentre(QQuickItem *item)
    {
        return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    static WId focused() { return XDesktop::focusedWindow(); }
    static WId active() { return XDesktop::activeWindow(); }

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
    const WId watched = desktop->watchedWindow();
    EXPECT_TRUE(XDesktop::netWmState(overlayWindow).contains(QLatin1String("_NET_WM_STATE_ABOVE"))) << XDesktop::netWmState(overlayWindow).toStdString();
    EXPECT_TRUE(overlay->noticeText().isEmpty()) << "openbox keeps windows above";
    EXPECT_EQ(active(), watched);
    EXPECT_EQ(focused(), watched);

    // The watched application raised and activated again: the overlay stays above it.
    desktop->activateWatched();
    QTest::qWait(200);
    const QList<WId> order = XDesktop::stacking();
    EXPECT_GT(order.indexOf(overlayWindow), order.indexOf(watched));

    // Its controls work with the mouse alone; the focus stays with the watched application.
    XDesktop::pointerTo(globalCentre(window->contentItem()));
    ASSERT_TRUE(test::waitUntil([&] { return shown("enlargeButton"); }, 5s)) << "controls show while the mouse is over it";
    const int size = overlay->fontSize();
    XDesktop::clickAt(globalCentre(shown("enlargeButton")));
    ASSERT_TRUE(test::waitUntil([&] { return overlay->fontSize() == size + 2; }, 5s));
    XDesktop::clickAt(globalCentre(shown("darkenButton")));
    ASSERT_TRUE(test::waitUntil([&] { return overlay->backgroundOpacity() > 0.8; }, 5s));
    // A press on the captions (the start of a move) does not take the focus either.
    XDesktop::clickAt(globalCentre(shown("captionLines")));
    QTest::qWait(300);
    EXPECT_EQ(active(), watched);
    EXPECT_EQ(focused(), watched);
    EXPECT_FALSE(window->isActive());

    // Away from it, its controls go.
    XDesktop::pointerTo(QPoint(20, 20));
    EXPECT_TRUE(test::waitUntil([&] { return !shown("enlargeButton"); }, 5s));
}

TEST_F(OverlayWindow, RemembersPlaceSizeFontAndBackdropAcrossARestart)
{
    openOverlay();
    // Moved and resized with the mouse, by the window manager.
    const QRect before = window->geometry();
    const QPoint by(-100, -250);
    XDesktop::drag(before.center(), before.center() + by);
    ASSERT_TRUE(test::waitUntil([&] { return window->position() == before.topLeft() + by; }, 5s))
        << window->x() << "," << window->y();
    const QRect moved = window->geometry();
    XDesktop::drag(moved.bottomRight() - QPoint(3, 3), moved.bottomRight() + QPoint(100, 60));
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
    EXPECT_EQ(focused(), desktop->watchedWindow());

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
    EXPECT_TRUE(test::waitUntil([&] { return !XDesktop::stacking().contains(window->winId()); }, 5s));
}
