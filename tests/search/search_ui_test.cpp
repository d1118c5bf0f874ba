// The search field and the results list on screen (Xvfb): typing shows the results with their
// marked lines, the field is named and announces the count, a click asks to open the
// transcript at its line, and Escape clears the search.
#include "search/library_search_model.h"

#include "search_fixture.h"
#include "support/markup_probe.h"
#include "support/quick_find.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

// Imports the statically linked QML plugins so that the scene's "import Nolv.Search" resolves.
Q_IMPORT_QML_PLUGIN(Nolv_SearchPlugin)
Q_IMPORT_QML_PLUGIN(Nolv_UiPlugin)

using namespace nolv;
using namespace nolv::search;
using namespace nolv::test;

namespace {

// The visible result delegates, top to bottom.
QList<QQuickItem *> resultItems(QQuickItem *list)
{
    QList<QQuickItem *> items;
    // Delegates are children of the list's contentItem. Hidden children and children without a
    // transcriptId are skipped. The rest are sorted by y because child order need not match the
    // order on screen.
    for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems()) {
        if (item->isVisible() && !item->property("transcriptId").toString().isEmpty())
            items << item;
    }
    std::sort(items.begin(), items.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return items;
}

// Types `text` key by key into the window's focused item.
void type(QWindow *window, const char *text)
{
    // One key click per byte, so only ASCII text types as written.
    for (const char *c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

using SearchUiTest = SearchLibraryTest;

} // namespace

TEST_F(SearchUiTest, TypingShowsResultsAClickOpensAtTheLineAndEscapeClears)
{
    // Its markup is used as a title below, and requests() counts anything drawing that title tries
    // to load.
    MarkupProbe probe;
    auto library = open();
    put(*library, {
                      {QStringLiteral("old"), QStringLiteral("Budget review"), 1'700'000'000, {QStringLiteral("hello"), QStringLiteral("the budget is <b>tight</b>")}},
                      {QStringLiteral("new"), QStringLiteral("Weekly sync"), 1'700'100'000, {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("a budget line")}},
                      {QStringLiteral("other"), probe.markup(QStringLiteral("Other")), 1'700'200'000, {QStringLiteral("nothing")}},
                  });
    LibrarySearchModel search;
    search.setLibrary(library.get());

    QQmlEngine engine;
    // The QML modules are registered under qrc:/qt/qml.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Both the field and the list bind to this one model through librarySearch.
    engine.rootContext()->setContextProperty(QStringLiteral("librarySearch"), &search);
    QQmlComponent component(&engine);
    // The scene stores the last openAt as "id@row" in the window's opened property, so the test
    // can read the request.
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import Nolv.Search
        ApplicationWindow {
            width: 320; height: 600; visible: true
            property string opened: ""
            Column {
                anchors.fill: parent
                LibrarySearchField { id: field; objectName: "field"; width: parent.width; search: librarySearch }
                SearchResultsList {
                    objectName: "results"; width: parent.width; height: 500; search: librarySearch
                    onOpenAt: (id, rowPosition) => opened = id + "@" + rowPosition
                }
            }
            Component.onCompleted: field.focusField()
        })",
                      QUrl(QStringLiteral("qrc:/SearchUiTest.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Looks up the inner item named "searchField", not the wrapper the scene names "field".
    QQuickItem *field = findVisible<QQuickItem>(window, QStringLiteral("searchField"));
    QQuickItem *list = findVisible<QQuickItem>(window, QStringLiteral("results"));
    ASSERT_TRUE(field && list);
    // Focus arrives through Component.onCompleted, so the test polls for it.
    QTRY_VERIFY(field->hasActiveFocus());

    QAccessibleInterface *fieldAccessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_TRUE(fieldAccessible);
    EXPECT_EQ(fieldAccessible->text(QAccessible::Name), QStringLiteral("Search transcripts"));

    type(window, "budg");
    EXPECT_EQ(search.query(), QStringLiteral("budg"));
    // Polls because the results arrive asynchronously and the delegates appear only at the next
    // layout.
    QTRY_COMPARE(resultItems(list).size(), 2);
    const QList<QQuickItem *> shown = resultItems(list);
    // "new" is the newer transcript, so it comes first. Its match is row 2, which starts at 10 s.
    EXPECT_EQ(shown[0]->property("transcriptId").toString(), QStringLiteral("new"));
    EXPECT_EQ(shown[1]->property("snippet").toString(), QStringLiteral("the budget is <b>tight</b>"));
    EXPECT_EQ(shown[0]->property("timeText").toString(), QStringLiteral("00:00:10"));
    // The field's accessible description carries the same count as the status text.
    EXPECT_EQ(fieldAccessible->text(QAccessible::Description), QStringLiteral("2 transcripts match"));
    QAccessibleInterface *resultAccessible = QAccessible::queryAccessibleInterface(shown[1]);
    ASSERT_TRUE(resultAccessible);
    EXPECT_TRUE(resultAccessible->text(QAccessible::Name).contains(QStringLiteral("Budget review")));

    // Clicks the centre of the second delegate, "old", whose best row is 1.
    QTest::mouseClick(window, Qt::LeftButton, {}, shown[1]->mapToScene(QPointF(shown[1]->width() / 2, shown[1]->height() / 2)).toPoint());
    QTRY_COMPARE(root->property("opened").toString(), QStringLiteral("old@1"));

    // Nothing matches: the label says so.
    field->forceActiveFocus();
    // The field still holds "budg", so the query becomes "budgzzz", which matches nothing.
    type(window, "zzz");
    const auto statusText = [&] {
        QQuickItem *status = findVisible<QQuickItem>(window, QStringLiteral("searchStatus"));
        return status ? status->property("text").toString() : QString();
    };
    QTRY_COMPARE(statusText(), QStringLiteral("No transcripts match"));
    QTRY_VERIFY(resultItems(list).isEmpty()); // the view drops its delegates at its next layout

    // Escape clears the query, the field's text, the rows and the status text in one step.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(search.query(), QString());
    EXPECT_EQ(field->property("text").toString(), QString());
    EXPECT_EQ(search.count(), 0);
    EXPECT_EQ(statusText(), QString());

    // Typing again after Escape searches again.
    type(window, "nothing");
    QTRY_COMPARE(resultItems(list).size(), 1);
    // A title that looks like markup is drawn as the characters it holds: nothing is fetched.
    EXPECT_EQ(resultItems(list)[0]->property("title").toString(), probe.markup(QStringLiteral("Other")));
    // Gives any load the title might start time to reach the probe before its requests are
    // counted.
    QTest::qWait(300);
    EXPECT_EQ(probe.requests(), 0);
}
