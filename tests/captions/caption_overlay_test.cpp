// The caption overlay's rules: which lines it shows and when, the status and hint texts, the
// font size and backdrop within their bounds and kept in the preferences, hiding after a
// session, the notice where the desktop will not keep it above, and where it opens.
#include "captions/caption_lines_model.h"
#include "captions/caption_overlay.h"
#include "captions/overlay_geometry.h"
#include "support/await.h"
#include "transcript/transcript_view.h"

#include <QAbstractItemModelTester>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::captions;
using namespace std::chrono_literals;

namespace {

// A transcript row carrying `text`; the tests read only its text back, so the other fields stay
// fixed.
TranscriptRow row(const QString &text)
{
    return TranscriptRow{0, 1000, text, std::nullopt};
}

// Every overlay made through make() shares this fixture's preferences file and transcript view, so
// an overlay made later reads what an earlier one stored.
class Overlay : public ::testing::Test
{
protected:
    std::unique_ptr<CaptionOverlay> make(StayOnTopSupport support = {})
    {
        CaptionOverlay::Options options;
        options.settings = &settings;
        // Counts each query of stay-on-top support; the notice test expects none before the first
        // open and one across two opens.
        options.stayOnTop = [this, support] {
            ++stayOnTopAsked;
            return support;
        };
        // Two screens side by side, 1920x1040 at the origin and 1280x1024 from x 1920; the
        // geometry cases are worked out against these.
        options.screens = [] { return QList<QRect>{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)}; };
        // Short delays let the hide and notice timers run out within the tests' waits; qWait(120)
        // outlasts both, so an overlay still shown after it was not hidden by a timer.
        options.hideDelay = 50ms;
        options.noticeDuration = 50ms;
        auto overlay = std::make_unique<CaptionOverlay>(std::move(options));
        overlay->followTranscript(&view);
        return overlay;
    }

    QTemporaryDir dir;
    // Built from `dir`, declared first and so already made; each test gets a fresh, empty
    // preferences file.
    QSettings settings{dir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat};
    transcript::TranscriptView view;
    int stayOnTopAsked = 0;
};

} // namespace

// With room for two lines, the third append drops the front row through rowsRemoved rather than a
// reset; the tester fails at once on any inconsistent signal.
TEST(CaptionLines, KeepsTheLastLinesMovingOneOutAtTheFrontForEachNewOne)
{
    CaptionLinesModel model(2);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.append(QStringLiteral("one"));
    model.append(QStringLiteral("two"));
    model.append(QStringLiteral("three"));
    EXPECT_EQ(model.lines(), QStringList({QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_EQ(inserted.size(), 3);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(removed[0][2].toInt(), 0);
    EXPECT_EQ(model.index(1).data(CaptionLinesModel::TextRole).toString(), QStringLiteral("three"));
    model.clear();
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(reset.size(), 0);
}

TEST_F(Overlay, ShowsTheLiveLineAndTheLastTwoFinalsOfTheRunningSessionOnly)
{
    auto overlay = make();
    // The rows of an opened transcription are no captions.
    view.showRows({});
    view.appendRow(row(QStringLiteral("from before")));
    EXPECT_EQ(overlay->lines()->count(), 0);

    overlay->setSessionState(true, false, false);
    view.appendLiveText(QStringLiteral("hello"));
    view.appendLiveText(QStringLiteral(" wor"));
    EXPECT_EQ(overlay->liveText(), QStringLiteral("hello wor"));
    // Four finals, each after the live text is cleared: the blank one is skipped and the padded
    // one trimmed, so of first, second and third only the last two stay.
    for (const char *text : {"first line", "  second line ", "", "third line"}) {
        view.clearLiveText();
        view.appendRow(row(QString::fromUtf8(text)));
    }
    EXPECT_EQ(overlay->lines()->lines(), QStringList({QStringLiteral("second line"), QStringLiteral("third line")}));
    EXPECT_EQ(overlay->lastLine(), QStringLiteral("third line"));
    EXPECT_EQ(overlay->liveText(), QString());

    // The next session starts with its own captions.
    overlay->setSessionState(false, false, false);
    overlay->setSessionState(true, false, false);
    EXPECT_EQ(overlay->lines()->count(), 0);
    EXPECT_EQ(overlay->lastLine(), QString());
}

TEST_F(Overlay, StatusAndHintFollowTheSession)
{
    auto overlay = make();
    // Paused wins over reconnecting, and with no session running the reconnecting flag is ignored
    // and the idle hint shows.
    struct Case
    {
        bool running, paused, reconnecting;
        QString status, hint;
    };
    const QString listening = QStringLiteral("Listening\u2026");
    const QString idle = QStringLiteral("Captions show here while a transcription runs.");
    const Case cases[] = {
        {false, false, false, QString(), idle},
        {true, false, false, QString(), listening},
        {true, true, false, QStringLiteral("Paused"), QString()},
        {true, false, true, QStringLiteral("Reconnecting\u2026"), QString()},
        {true, true, true, QStringLiteral("Paused"), QString()}, // paused by the user: the reason for silence
        {false, false, true, QString(), idle},
    };
    for (const Case &c : cases) {
        overlay->setSessionState(c.running, c.paused, c.reconnecting);
        EXPECT_EQ(overlay->statusText(), c.status) << c.running << c.paused << c.reconnecting;
        EXPECT_EQ(overlay->hintText(), c.hint) << c.running << c.paused << c.reconnecting;
    }
    // While running, the Listening hint lasts only until live text arrives.
    overlay->setSessionState(true, false, false);
    view.appendLiveText(QStringLiteral("words"));
    EXPECT_EQ(overlay->hintText(), QString());
}

TEST_F(Overlay, FontSizeAndBackdropStayWithinTheirBoundsAndAreKept)
{
    {
        // The scope ends before the next make(), so later values come from the preferences file,
        // not a live overlay.
        auto overlay = make();
        EXPECT_EQ(overlay->fontSize(), 28);
        EXPECT_DOUBLE_EQ(overlay->backgroundOpacity(), 0.75);
        // At 2 points a step, as the window test expects, 22 steps take 28 to the ceiling of 72;
        // 40 proves the cap holds.
        for (int i = 0; i < 40; ++i)
            overlay->enlarge();
        EXPECT_EQ(overlay->fontSize(), 72);
        EXPECT_FALSE(overlay->canEnlarge());
        overlay->setFontSize(5);
        EXPECT_EQ(overlay->fontSize(), 18);
        EXPECT_FALSE(overlay->canShrink());
        overlay->setFontSize(40);
        // Twenty lightens pin the opacity at its floor of 0.2; three darkens then reach 0.5, so
        // each step is 0.1.
        for (int i = 0; i < 20; ++i)
            overlay->lighten();
        EXPECT_DOUBLE_EQ(overlay->backgroundOpacity(), 0.2);
        EXPECT_FALSE(overlay->canLighten());
        for (int i = 0; i < 3; ++i)
            overlay->darken();
        EXPECT_DOUBLE_EQ(overlay->backgroundOpacity(), 0.5);
        overlay->setBackgroundOpacity(std::numeric_limits<double>::quiet_NaN());
        EXPECT_DOUBLE_EQ(overlay->backgroundOpacity(), 0.5);
    }
    // A new overlay (the next run) reads them back.
    auto again = make();
    EXPECT_EQ(again->fontSize(), 40);
    EXPECT_DOUBLE_EQ(again->backgroundOpacity(), 0.5);

    // Values edited by hand: clamped, or the default when unreadable.
    settings.setValue(QStringLiteral("captionOverlay/fontSize"), 500);
    settings.setValue(QStringLiteral("captionOverlay/backgroundOpacity"), QStringLiteral("dark"));
    auto edited = make();
    EXPECT_EQ(edited->fontSize(), 72);
    EXPECT_DOUBLE_EQ(edited->backgroundOpacity(), 0.75);
}

TEST_F(Overlay, HidesOnceTheLastLineHasShownAfterTheSessionStopsAndReturnsWithTheNext)
{
    auto overlay = make();
    // Opened while idle: it shows (with its hint) and stays.
    overlay->open();
    EXPECT_TRUE(overlay->shown());
    // 120 ms outlasts the 50 ms hide delay, so no hide runs after a plain open while idle.
    QTest::qWait(120);
    EXPECT_TRUE(overlay->shown());

    overlay->setSessionState(true, false, false);
    overlay->setSessionState(true, true, false); // pause and resume do not hide it
    overlay->setSessionState(true, false, false);
    view.appendRow(row(QStringLiteral("last words")));
    // Stopping starts the hide delay; the last line stays readable until it runs out.
    overlay->setSessionState(false, false, false);
    EXPECT_TRUE(overlay->shown()) << "the last line stays for a while";
    EXPECT_EQ(overlay->lastLine(), QStringLiteral("last words"));
    ASSERT_TRUE(test::waitUntil([&] { return !overlay->shown(); }, 5s));

    overlay->setSessionState(true, false, false);
    EXPECT_TRUE(overlay->shown()) << "the next session brings it back";

    // Closed by the user, it stays closed, through the next session too.
    overlay->toggle();
    EXPECT_FALSE(overlay->shown());
    overlay->setSessionState(false, false, false);
    overlay->setSessionState(true, false, false);
    EXPECT_FALSE(overlay->shown());
    // Shown again by the user after it hid itself, it stays while no session runs.
    overlay->open();
    overlay->setSessionState(false, false, false);
    ASSERT_TRUE(test::waitUntil([&] { return !overlay->shown(); }, 5s));
    // toggle() reopens the hidden overlay, and with no session running it stays past the hide
    // delay.
    overlay->toggle();
    QTest::qWait(120);
    EXPECT_TRUE(overlay->shown());
}

TEST_F(Overlay, WhereTheDesktopWillNotKeepItAboveItSaysSoOnceAndIsAnOrdinaryWindow)
{
    // Support reported as absent makes the overlay an ordinary window that still never takes the
    // focus.
    auto overlay = make({false, QStringLiteral("test desktop")});
    EXPECT_EQ(stayOnTopAsked, 0) << "asked when it first opens";
    overlay->open();
    const auto flags = Qt::WindowFlags(overlay->windowFlags());
    EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(overlay->noticeText(), CaptionOverlay::noticeNotAbove());
    // The notice clears after its 50 ms; the reopen shows none, as support was asked just once.
    ASSERT_TRUE(test::waitUntil([&] { return overlay->noticeText().isEmpty(); }, 5s));
    overlay->close();
    overlay->open();
    EXPECT_EQ(overlay->noticeText(), QString());
    EXPECT_EQ(stayOnTopAsked, 1);

    // A default StayOnTopSupport gives a Tool window with the stay-on-top hint and no notice.
    auto above = make();
    above->open();
    const auto aboveFlags = Qt::WindowFlags(above->windowFlags());
    EXPECT_EQ(aboveFlags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(aboveFlags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(aboveFlags & Qt::FramelessWindowHint);
    EXPECT_TRUE(aboveFlags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(above->noticeText(), QString());
}

TEST_F(Overlay, OpensWhereItWasLeftWhileThatIsOnAScreen)
{
    auto overlay = make();
    // With nothing remembered it opens at the default for the first screen, horizontally centred
    // and above its 1040-pixel bottom.
    const QRect byDefault = overlay->openingGeometry();
    EXPECT_EQ(byDefault, defaultOverlayGeometry(QRect(0, 0, 1920, 1040)));
    EXPECT_EQ(byDefault.x(), 1920 - (byDefault.x() + byDefault.width())) << "centred";
    EXPECT_LE(byDefault.bottom(), 1040);

    struct Case
    {
        QRect remembered, expected;
    };
    // At x -520 with width 600, 80 pixels stay on screen and the rect is kept; at -560 only 40
    // remain, so the default returns. A rect larger than the screen shrinks to it; one below the
    // 240x80 minimum grows from its top-left corner.
    const Case cases[] = {
        {QRect(100, 100, 600, 150), QRect(100, 100, 600, 150)},
        {QRect(2000, 500, 700, 200), QRect(2000, 500, 700, 200)},   // on the second screen
        {QRect(-520, 100, 600, 150), QRect(-520, 100, 600, 150)},   // 80 pixels still on screen
        {QRect(-560, 100, 600, 150), byDefault},                     // too little left to grab
        {QRect(5000, 5000, 600, 150), byDefault},                    // its screen is gone
        {QRect(0, 0, 2500, 1200), QRect(0, 0, 1920, 1040)},          // larger than the screen now
        {QRect(10, 10, 50, 20), QRect(10, 10, 240, 80)},             // smaller than the minimum
    };
    for (const Case &c : cases) {
        overlay->rememberGeometry(c.remembered);
        // A fresh overlay for each case reads the rect just stored in the preferences.
        EXPECT_EQ(make()->openingGeometry(), c.expected) << c.remembered.x() << "," << c.remembered.y();
    }
}

TEST(OverlayGeometry, PressesNearAnEdgeResizeElsewhereMove)
{
    const QSizeF size(400, 200);
    struct Case
    {
        QPointF at;
        Qt::Edges edges;
    };
    // With a 10-pixel grip on a 400x200 item, a point within 10 pixels of an edge picks it and
    // corners pick two; (10, 189) is exactly 10 from the left and 11 from the bottom, so it moves.
    const Case cases[] = {
        {{200, 100}, {}},
        {{2, 100}, Qt::LeftEdge},
        {{395, 100}, Qt::RightEdge},
        {{200, 3}, Qt::TopEdge},
        {{200, 199}, Qt::BottomEdge},
        {{1, 1}, Qt::TopEdge | Qt::LeftEdge},
        {{399, 199}, Qt::BottomEdge | Qt::RightEdge},
        {{10, 189}, {}}, // the grip is 10 pixels wide
    };
    for (const Case &c : cases)
        EXPECT_EQ(resizeEdgesAt(c.at, size, 10), c.edges) << c.at.x() << "," << c.at.y();
}
