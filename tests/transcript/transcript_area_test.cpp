// The transcript area: playing from a row, following the playback, selecting and copying rows.
#include "transcript/transcript_view.h"

#include "support/await.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace nolv;
using namespace nolv::transcript;

// Rows are (start ms, end ms, text, speaker), with -1 for a missing time. A row is heard from its
// start up to, but not including, its end: 1999 gives row 1 and 2000 gives none. A row without an
// end lasts until the next row begins, so 3999 gives row 2 and 4000 gives row 3. Rows without a
// start never match, which is why 9000 gives -1 even though row "d" ends at 6000.
TEST(TranscriptRows, RowBeingHeard)
{
    TranscriptRowsModel rows;
    rows.replaceAll({{-1, -1, "no times", {}}, {1000, 2000, "a", {}}, {2500, -1, "b", {}}, {4000, 5000, "c", {}}, {-1, 6000, "d", {}}});
    struct Case { qint64 ms; int row; };
    for (const Case c : {Case{-1, -1}, {0, -1}, {999, -1}, {1000, 1}, {1999, 1}, {2000, -1}, {2500, 2}, {3999, 2}, {4000, 3}, {4999, 3}, {5000, -1}, {9000, -1}})
        EXPECT_EQ(rows.rowAt(c.ms), c.row) << c.ms;
}

TEST(TranscriptRows, CopiedLines)
{
    TranscriptRowsModel rows;
    // The second row's speaker is a single space and the third has none. Neither gets a header
    // line in the expected text; only "Speaker 1" does.
    rows.replaceAll({{0, 1500, " Hello there. ", QStringLiteral("Speaker 1")}, {3723000, -1, "No end", QStringLiteral(" ")}, {-1, -1, "No times", {}}});
    // Both bounds of copiedText are inclusive, so (0, 2) gives three lines. Times are whole
    // seconds, cut down: 1500 ms prints as 00:00:01 and 3723000 ms (1 h 2 min 3 s) as 01:02:03. A
    // missing time prints as dashes. Text is trimmed and follows the times after two spaces.
    EXPECT_EQ(rows.copiedText(0, 2), QStringLiteral("Speaker 1\n00:00:00 \u2192 00:00:01  Hello there.\n01:02:03 \u2192 \u2014:\u2014:\u2014  No end\n"
                                                    "\u2014:\u2014:\u2014 \u2192 \u2014:\u2014:\u2014  No times\n"));
    EXPECT_EQ(rows.copiedText(1, 1), QStringLiteral("01:02:03 \u2192 \u2014:\u2014:\u2014  No end\n"));
    // With three rows, a range that starts past the last row copies nothing.
    EXPECT_EQ(rows.copiedText(5, 9), QString());
}

namespace {

// Loads a TranscriptArea filling a 640×480 window. Its view is the fixture's TranscriptView,
// exposed to QML as viewState, and canPlay starts true.
struct AreaFixture : ::testing::Test
{
    TranscriptView view;
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
    QQuickItem *area = nullptr;
    QQuickItem *list = nullptr;

    void SetUp() override
    {
        QList<TranscriptRow> rows;
        // Row i runs from i·2000 to i·2000+1500 ms, and row 1 has no times. With 400 rows the list
        // must scroll far to reach row 300.
        for (int i = 0; i < 400; ++i)
            rows.append({i == 1 ? -1 : i * 2000LL, i == 1 ? -1 : i * 2000LL + 1500, QStringLiteral("Row %1").arg(i), std::nullopt});
        view.rows()->replaceAll(rows);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("viewState"), &view);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Nolv.Transcript
            Window {
                width: 640; height: 480; visible: true
                TranscriptArea { objectName: "area"; anchors.fill: parent; view: viewState; canPlay: true }
            })", QUrl(QStringLiteral("qrc:/PlayFromLineTest.qml")));
        root.reset(component.create());
        // If the inline QML fails to build, the component's errors are printed.
        ASSERT_TRUE(root) << component.errorString().toStdString();
        window = qobject_cast<QQuickWindow *>(root.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        area = root->findChild<QQuickItem *>(QStringLiteral("area"));
        list = root->findChild<QQuickItem *>(QStringLiteral("transcriptList"));
        ASSERT_TRUE(area && list);
    }

    // Looks through the list's content children for a visible delegate whose rowText matches. A
    // null result means no shown item stands for that row right now.
    QQuickItem *rowItem(int index)
    {
        for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems()) {
            if (item->property("rowText").toString() == QStringLiteral("Row %1").arg(index) && item->isVisible())
                return item;
        }
        return nullptr;
    }
    bool inView(int index)
    {
        QQuickItem *item = rowItem(index);
        if (!item)
            return false;
        const qreal top = item->mapToItem(list, QPointF(0, 0)).y();
        // The row counts as in view only if it fits wholly between the list's top and bottom. The
        // bottom edge gets half a pixel of slack for fractional heights.
        return top >= 0 && top + item->height() <= list->height() + 0.5;
    }
    // Clicks 20 px from the row's right edge, over its text rather than its time. Any modifiers
    // are passed on, so Shift can be used to extend a selection.
    void clickText(int index, Qt::KeyboardModifiers modifiers = {})
    {
        QQuickItem *item = rowItem(index);
        ASSERT_TRUE(item);
        QTest::mouseClick(window, Qt::LeftButton, modifiers, item->mapToScene(QPointF(item->width() - 20, 8)).toPoint());
    }
    QList<int> selectedRows()
    {
        QList<int> rows;
        // Only rows 0–9 are looked at, so a select-all can show at most these ten.
        for (int i = 0; i < 10; ++i) {
            if (QQuickItem *item = rowItem(i); item && item->property("selected").toBool())
                rows << i;
        }
        return rows;
    }
    // Clicks 20 px from the left edge, where the row's time is drawn.
    void clickTime(int index)
    {
        QQuickItem *item = rowItem(index);
        ASSERT_TRUE(item);
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(20, 8)).toPoint());
    }
};

} // namespace

// Row 3 starts at 3·2000 = 6000 ms and row 4 at 8000 ms, as the two emitted values show. Row 1,
// which has no start, and any click once canPlay is false leave the signal count unchanged.
TEST_F(AreaFixture, ARowsTimeOrEnterPlaysFromItsStart)
{
    QSignalSpy playFrom(area, SIGNAL(playFrom(double)));
    clickTime(3);
    ASSERT_EQ(playFrom.size(), 1);
    EXPECT_EQ(playFrom.last().at(0).toDouble(), 6000.0);

    // A row without a start plays nothing.
    clickTime(1);
    EXPECT_EQ(playFrom.size(), 1);

    rowItem(4)->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EQ(playFrom.size(), 2);
    EXPECT_EQ(playFrom.last().at(0).toDouble(), 8000.0);

    // Without a recording loaded, times are only text.
    area->setProperty("canPlay", false);
    clickTime(3);
    EXPECT_EQ(playFrom.size(), 2);
}

TEST_F(AreaFixture, TheRowBeingHeardIsMarkedAndFollowedUntilTheUserScrollsAway)
{
    QQuickItem *follow = root->findChild<QQuickItem *>(QStringLiteral("followPlaybackButton"));
    ASSERT_TRUE(follow);
    // 600500 ms falls inside row 300 (600000–601500). The list should scroll there by itself, mark
    // the row as heard and hide the follow button.
    area->setProperty("playbackPosition", 300 * 2000 + 500);
    ASSERT_TRUE(test::waitUntil([&] { return inView(300); }));
    EXPECT_TRUE(rowItem(300)->property("heard").toBool());
    // The heard row also reports itself as selected to assistive tools.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(rowItem(300))->state().selected);
    EXPECT_FALSE(follow->isVisible());

    // The user scrolls back up: the list stays there while the playback goes on.
    const double followedY = list->property("contentY").toDouble();
    // A flick, as a drag or the wheel makes one (synthesised drags go astray on a loaded machine).
    QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, 6000));
    // A flick with positive vertical velocity moves the content back toward the top. The first
    // wait needs it to move more than two list heights; the second waits for the motion to stop,
    // so the next position change lands on a list at rest.
    ASSERT_TRUE(test::waitUntil([&] { return std::abs(list->property("contentY").toDouble() - followedY) > 2 * list->height(); }));
    ASSERT_TRUE(test::waitUntil([&] { return !list->property("moving").toBool(); }));
    // 620500 ms is inside row 310. The list must not jump back to it, and the follow button must
    // appear.
    area->setProperty("playbackPosition", 310 * 2000 + 500);
    QTest::qWait(100);
    EXPECT_FALSE(inView(310));
    ASSERT_TRUE(follow->isVisible());

    // Clicking the button's centre brings the list back to the playing row and hides the button
    // again.
    QTest::mouseClick(window, Qt::LeftButton, {}, follow->mapToScene(QPointF(follow->width() / 2, follow->height() / 2)).toPoint());
    ASSERT_TRUE(test::waitUntil([&] { return inView(310); }));
    EXPECT_FALSE(follow->isVisible());
}

TEST_F(AreaFixture, RowsSelectedByClicksAreCopiedAsTimedLines)
{
    // A plain click selects row 2, and a Shift-click on row 4 extends the selection to include row
    // 3.
    clickText(2);
    clickText(4, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(), (QList<int>{2, 3, 4}));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(rowItem(3))->state().selected);
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    // Row 2 runs 4000–5500 ms, so it copies as 00:00:04 → 00:00:05. The rows have no speakers, so
    // there are no header lines.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("00:00:04 \u2192 00:00:05  Row 2\n00:00:06 \u2192 00:00:07  Row 3\n00:00:08 \u2192 00:00:09  Row 4\n"));

    clickText(0);
    EXPECT_EQ(selectedRows(), (QList<int>{0}));
    // A plain click replaces the selection, and Ctrl+A then selects every row. The copy gives one
    // line, and so one newline, for each of the 400 rows.
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selectedRows(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().count(u'\n'), 400);
}
