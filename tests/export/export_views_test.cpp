/*
 * Checks that the QML export views, bound through context properties, follow a TranscriptExport
 * and a QuickSaveDialog. The exporter reads its rows from a lambda and names files from a fixed
 * clock, and the dialog suggests names inside a temporary folder. The test loads an inline
 * component, drives the state from C++ and answers the file dialog by invoking its reject and
 * accept slots. It waits on the exporter's notice signal for each outcome and finally destroys the
 * root to see the view detach from the dialog.
 */
#include "export/quick_save_dialog.h"
#include "export/transcript_export.h"

#include "support/await.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>

// Links the statically built export QML module into the test binary so that "import Nolv.Export"
// in the inline component resolves.
Q_IMPORT_QML_PLUGIN(Nolv_ExportPlugin)

using namespace nolv;
using namespace nolv::exporting;

// The QML views bind to the C++ state: the menu button follows `shown`, the file dialog opens
// for a request and its answer reaches the waiting export.
TEST(ExportViews, MenuButtonAndSaveDialogFollowTheirState)
{
    QTemporaryDir dir;
    QuickSaveDialog dialog(dir.path());
    QList<TranscriptRow> rows{{0, 1000, QStringLiteral("Hello"), std::nullopt}};
    TranscriptExport exporter(&dialog, [&] { return rows; });
    // A fixed clock of 42 makes the suggested name nolv_42.txt, which both the selectedFile check
    // and the "Saved:" notice rely on.
    exporter.setClock([] { return qint64(42); });
    QSignalSpy notices(&exporter, &TranscriptExport::notice);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml")); // where the static QML modules keep their qmldir
    engine.rootContext()->setContextProperty(QStringLiteral("exporterState"), &exporter);
    engine.rootContext()->setContextProperty(QStringLiteral("dialogState"), &dialog);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Nolv.Export
        Window {
            ExportMenuButton { exporter: exporterState }
            SaveFileDialog { request: dialogState }
        })", QUrl(QStringLiteral("qrc:/ExportViewsTest.qml")));
    // The component can finish loading later than setData returns, so create() is only called once
    // loading has ended.
    ASSERT_TRUE(nolv::test::waitUntil([&] { return !component.isLoading(); }));
    // The unique_ptr owns the created window, so the reset at the end destroys both views before
    // the dialog and exporter go out of scope.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();

    QObject *button = root->findChild<QObject *>(QStringLiteral("exportMenuButton"));
    QObject *fileDialog = root->findChild<QObject *>(QStringLiteral("saveFileDialog"));
    ASSERT_TRUE(button && fileDialog);
    EXPECT_TRUE(dialog.viewAttached());

    // With no rows reported yet the button is hidden; setRowCount(1) alone is what makes it
    // visible.
    EXPECT_FALSE(button->property("visible").toBool());
    exporter.setRowCount(1);
    EXPECT_TRUE(button->property("visible").toBool());

    exporter.select(QStringLiteral("txt"));
    ASSERT_TRUE(dialog.active());
    EXPECT_TRUE(fileDialog->property("visible").toBool());
    EXPECT_EQ(fileDialog->property("nameFilters").toStringList(), QStringList{QStringLiteral("Text (*.txt)")});
    EXPECT_EQ(fileDialog->property("selectedFile").toUrl(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("nolv_42.txt"))));

    // The answer comes from the QML side, and the notice is delivered asynchronously, so the test
    // waits for it instead of checking at once.
    QMetaObject::invokeMethod(fileDialog, "reject");
    ASSERT_TRUE(nolv::test::waitUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices.last().at(0).toString(), QStringLiteral("Export canceled"));
    EXPECT_FALSE(fileDialog->property("visible").toBool());

    // Accepting the suggested name saves there.
    exporter.select(QStringLiteral("txt"));
    ASSERT_TRUE(fileDialog->property("visible").toBool());
    QMetaObject::invokeMethod(fileDialog, "accept");
    ASSERT_TRUE(nolv::test::waitUntil([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices.last().at(0).toString(), QStringLiteral("Saved: ") + dir.filePath(QStringLiteral("nolv_42.txt")));

    root.reset();
    EXPECT_FALSE(dialog.viewAttached());
}
