/*
 * Checks finding text in a transcript. The finder reads a rows model and a query and gives each
 * occurrence as a row, a start and a length, ignoring case and accents. It keeps one match
 * current, moves through the matches with wrap-around, and follows the model as rows are appended,
 * replaced or cleared. The last test drives the same finder through the find bar of a QML
 * TranscriptArea with 400 rows, using keys only.
 */
#include "transcript/row_match_marks.h"
#include "transcript/transcript_finder.h"
#include "transcript/transcript_rows_model.h"
#include "transcript/transcript_view.h"

#include "support/await.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::transcript;

namespace {

// Every row gets the same times, because finding only looks at the text.
TranscriptRow row(const char *text)
{
    return TranscriptRow{0, 1000, QString::fromUtf8(text), std::nullopt};
}

// Rows 0, 1 and 3 differ in case and accents; row 2 has no match. Row 3's brackets and quotes show
// the query is taken literally.
QList<TranscriptRow> library()
{
    return {row("L'École est fermée."), row("Une ecole, deux ÉCOLES."), row("Rien ici."), row("a.b (c) \"d\" école")};
}

} // namespace

TEST(TranscriptFinder, FindsEveryOccurrenceIgnoringCaseAndAccents)
{
    TranscriptRowsModel rows;
    rows.replaceAll(library());
    TranscriptFinder finder;
    finder.setRows(&rows);
    // A null countText marks a case where only the number of matches is checked.
    struct Case { const char *query; QList<TranscriptFinder::Match> matches; const char *countText; };
    // Matches are row, start and length. In "Une ecole, deux ÉCOLES.", "ecole" starts at 4 and
    // "ÉCOLE" at 16. In row 3, "école" starts at 12 and "(c) \"d\"" spans 7 characters from index
    // 4. An empty or blank query gives an empty count text, and a query that finds nothing gives
    // "No matches".
    const Case cases[] = {
        {"", {}, ""},
        {"   ", {}, ""},
        {"ecole", {{0, 2, 5}, {1, 4, 5}, {1, 16, 5}, {3, 12, 5}}, "1 of 4"},
        {"ÉCOLE", {{0, 2, 5}, {1, 4, 5}, {1, 16, 5}, {3, 12, 5}}, "1 of 4"},
        {"écoles.", {{1, 16, 7}}, "1 of 1"},
        {"(c) \"d\"", {{3, 4, 7}}, "1 of 1"},
        {"absent", {}, "No matches"},
        {"e", {}, nullptr}, // many: only the count is checked below
    };
    for (const Case &c : cases) {
        finder.setQuery(QString::fromUtf8(c.query));
        // A one-letter query matches in many places, so only the count is checked.
        if (!c.countText) {
            EXPECT_GT(finder.count(), 10);
            continue;
        }
        EXPECT_EQ(finder.matches(), c.matches) << c.query;
        EXPECT_EQ(finder.countText(), QString::fromUtf8(c.countText)) << c.query;
    }
}

TEST(TranscriptFinder, NextAndPreviousWrapAroundAndRowsFollow)
{
    TranscriptRowsModel rows;
    rows.replaceAll(library());
    TranscriptFinder finder;
    finder.setRows(&rows);
    finder.setQuery(QStringLiteral("ecole"));
    // The first match is current as soon as the query is set.
    QStringList seen{finder.countText()};
    for (int i = 0; i < 4; ++i) {
        finder.next();
        seen << finder.countText();
    }
    // The fourth next wraps from the last match back to the first.
    EXPECT_EQ(seen, (QStringList{"1 of 4", "2 of 4", "3 of 4", "4 of 4", "1 of 4"}));
    // previous from the first match wraps to the last one, in row 3.
    finder.previous();
    EXPECT_EQ(finder.countText(), QStringLiteral("4 of 4"));
    EXPECT_EQ(finder.currentRow(), 3);
    // Pairs of start and length for every match in row 1.
    EXPECT_EQ(finder.rangesInRow(1), (QList<int>{4, 5, 16, 5}));
    EXPECT_EQ(finder.currentStartInRow(3), 12);
    // -1 for a row that does not hold the current match.
    EXPECT_EQ(finder.currentStartInRow(1), -1);

    // A live row with a match adds to the count and leaves the current match where it is.
    finder.previous(); // 3 of 4: row 1, second occurrence
    // The new match is added at the end, so the current match keeps position 3 of the now 5.
    rows.append(row("Encore une école"));
    EXPECT_EQ(finder.countText(), QStringLiteral("3 of 5"));
    EXPECT_EQ(finder.currentRow(), 1);

    // Rows replaced (an opened transcript changed elsewhere): the same occurrence stays current.
    QList<TranscriptRow> changed = rows.rows();
    // Row 0 loses its match, so the same occurrence (row 1, start 16) moves from position 3 to 2.
    changed[0] = row("Plus rien");
    rows.replaceAll(changed);
    EXPECT_EQ(finder.countText(), QStringLiteral("2 of 4"));
    EXPECT_EQ(finder.currentRow(), 1);
    EXPECT_EQ(finder.currentStartInRow(1), 16);

    rows.clear();
    EXPECT_EQ(finder.countText(), QStringLiteral("No matches"));
    EXPECT_EQ(finder.currentRow(), -1);
    // With no matches, next leaves no current match.
    finder.next(); // nothing to go to
    EXPECT_EQ(finder.current(), -1);
}

// The find bar in the transcript area: Ctrl+F opens it with the focus in its field, Enter and
// F3 move through the matches, the current one is scrolled into view and exposed as selected,
// Escape closes it.
TEST(FindBar, KeyboardFindsAndScrollsToTheMatches)
{
    TranscriptView view;
    QList<TranscriptRow> many;
    // Only rows 0, 150 and 300 contain " needle", so the query finds 3 matches spread far beyond
    // the window.
    for (int i = 0; i < 400; ++i)
        many.append(TranscriptRow{i * 1000, i * 1000 + 900, QStringLiteral("Row number %1%2").arg(i).arg(i % 150 == 0 ? QStringLiteral(" needle") : QString()), std::nullopt});
    view.rows()->replaceAll(many);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("viewState"), &view);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Nolv.Transcript
        Window {
            width: 640; height: 480; visible: true
            TranscriptArea { anchors.fill: parent; view: viewState }
        })", QUrl(QStringLiteral("qrc:/FindBarTest.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->requestActivate();
    // Key clicks reach the window only once it is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    auto *bar = root->findChild<QQuickItem *>(QStringLiteral("findBar"));
    auto *field = root->findChild<QQuickItem *>(QStringLiteral("findField"));
    auto *count = root->findChild<QQuickItem *>(QStringLiteral("findCount"));
    auto *list = root->findChild<QQuickItem *>(QStringLiteral("transcriptList"));
    ASSERT_TRUE(bar && field && count && list);
    EXPECT_FALSE(bar->isVisible());

    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(field->hasActiveFocus());
    // Matching ignores case, so the upper-case letters still find the three lower-case "needle"
    // rows.
    for (const char c : {'N', 'E', 'E', 'D', 'L', 'E'})
        QTest::keyClick(window, c);
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("1 of 3"));
    // Return and F3 move to the next match, and Shift+Return moves back: 1, 2, 3, then 2, which is
    // row 150.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("2 of 3"));
    QTest::keyClick(window, Qt::Key_F3);
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("3 of 3"));
    QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("2 of 3"));

    // Row 150 holds the current match: it is on screen, marked, and selected for assistive tools.
    QQuickItem *current = nullptr;
    // The delegate of row 150 exists only once the list has scrolled to it, so this waits.
    ASSERT_TRUE(test::waitUntil([&] {
        for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems()) {
            // "Row number 150 " is 15 characters, so "needle" in this row starts at 15 and is 6
            // long.
            if (item->property("marked").toBool() && item->property("rowText").toString().startsWith(QLatin1String("Row number 150 ")))
                current = item;
        }
        return current != nullptr;
    }));
    // Fully on screen: the item's top and bottom both lie within the list.
    const QPointF top = current->mapToItem(list, QPointF(0, 0));
    EXPECT_GE(top.y(), 0);
    EXPECT_LE(top.y() + current->height(), list->height());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(current)->state().selected);
    auto *marks = current->findChild<RowMatchMarks *>();
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->ranges(), (QList<int>{15, 6}));
    EXPECT_EQ(marks->currentStart(), 15);
    // A screenshot is saved only when NOLV_SCREENSHOT_DIR is set.
    if (const QString dir = qEnvironmentVariable("NOLV_SCREENSHOT_DIR"); !dir.isEmpty())
        window->grabWindow().save(dir + QStringLiteral("/find-bar.png"));

    // Escape hides the bar and clears its count text.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(count->property("text").toString(), QString());
}
