#include "support/await.h"
#include "support/markup_probe.h"
#include "update/update_window_state.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Nolv_UpdatePlugin)

using namespace nolv::update;

namespace {

// The window over `state`, as the application makes it.
std::unique_ptr<QObject> makeWindow(QQmlEngine &engine, UpdateWindowState &state)
{
    engine.addImportPath(QStringLiteral("qrc:/")); // where static QML modules keep their qmldir (Qt 6.4)
    engine.rootContext()->setContextProperty(QStringLiteral("updateState"), &state);
    QQmlComponent component(&engine);
    component.setData("import Nolv.Update\nUpdateWindow { state: updateState }", QUrl(QStringLiteral("qrc:/UpdateWindowViewTest.qml")));
    nolv::test::waitUntil([&] { return !component.isLoading(); });
    std::unique_ptr<QObject> window(component.create());
    EXPECT_TRUE(window) << component.errorString().toStdString();
    return window;
}

} // namespace

// The window shows what its state says and hands its buttons back to it.
TEST(UpdateWindowView, FollowsItsState)
{
    UpdateWindowState state;
    int downloads = 0;
    state.setActions({.download = [&] { ++downloads; }});

    QQmlEngine engine;
    const std::unique_ptr<QObject> window = makeWindow(engine, state);
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->property("visible").toBool());

    state.showAvailable(QStringLiteral("0.2.0"), QStringLiteral("0.1.0"), QStringLiteral("Notes"), QUrl());
    EXPECT_TRUE(window->property("visible").toBool());
    EXPECT_EQ(window->property("title").toString(), QStringLiteral("Software Update"));
    QObject *heading = window->findChild<QObject *>(QStringLiteral("updateHeading"));
    QObject *primary = window->findChild<QObject *>(QStringLiteral("updatePrimary"));
    QObject *notes = window->findChild<QObject *>(QStringLiteral("updateReleaseNotes"));
    ASSERT_TRUE(heading && primary && notes);
    EXPECT_EQ(heading->property("text").toString(), QStringLiteral("A new version of nolv is available"));
    EXPECT_EQ(primary->property("text").toString(), QStringLiteral("Download"));
    EXPECT_EQ(notes->property("text").toString(), QStringLiteral("Notes"));
    QMetaObject::invokeMethod(primary, "clicked");
    EXPECT_EQ(downloads, 1);

    state.showUpToDate(QStringLiteral("0.2.0"));
    EXPECT_EQ(heading->property("text").toString(), QStringLiteral("You're up to date"));
    QMetaObject::invokeMethod(primary, "clicked"); // OK closes
    EXPECT_FALSE(state.visible());
    EXPECT_FALSE(window->property("visible").toBool());
}

// What the feed and a failed download say (a version, an error) is drawn as the characters it
// holds: markup in it is neither rendered nor followed (an image would be fetched).
TEST(UpdateWindowView, DrawsTheFeedsAndErrorsTextAsItIs)
{
    nolv::test::MarkupProbe probe;
    const QString markup = probe.markup(QStringLiteral("9.9"));
    UpdateWindowState state;
    QQmlEngine engine;
    const std::unique_ptr<QObject> window = makeWindow(engine, state);
    ASSERT_TRUE(window);

    const auto expectDrawnAsItIs = [&](const char *name) {
        auto *item = window->findChild<QQuickItem *>(QString::fromLatin1(name));
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->property("text").toString().contains(markup));
        EXPECT_TRUE(nolv::test::drawnAsItIs(item)) << name;
    };
    state.showAvailable(markup, QStringLiteral("0.1.0"), QStringLiteral("Notes"), QUrl());
    expectDrawnAsItIs("updateMessage");
    state.showDownloading(0, 100);
    expectDrawnAsItIs("updateHeading");
    state.showFailed(markup);
    expectDrawnAsItIs("updateMessage");
    nolv::test::waitUntil([] { return false; }, std::chrono::milliseconds(500)); // time for any fetch
    EXPECT_EQ(probe.requests(), 0);
}
