// Correcting a line of the opened transcription in place: which rows can be edited, saving,
// refusing, undoing right after, and the same through the transcript area's keys and pointer.
#include "support/await.h"
#include "support/quick_find.h"
#include "support/test_library.h"

#include "cloud/model/retx_status.h"
#include "transcript/transcript_view.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::test;

namespace {

// The fields of the transcript "t1". UndoIsForgottenOnceTheLineChangedAgain puts the same fields
// back with other rows, so only the rows differ.
FieldMap document()
{
    return FieldMap{{QStringLiteral("title"), QStringLiteral("Standup")}, {QStringLiteral("createdAt"), Timestamp{1'700'000'000, 0}}};
}

// Row 0 holds the misspelled word that the tests correct, row 1 carries a speaker, and row 2 holds
// markup that must stay literal text.
QList<TranscriptRow> heardRows()
{
    return {{0, 1500, QStringLiteral("the whether is fine"), std::nullopt},
            {2000, 3500, QStringLiteral("see you tomorrow"), QStringLiteral("B")},
            {4000, 5000, QStringLiteral("<b>not bold</b>"), std::nullopt}};
}

// The opened transcription "t1" of a library, shown and followed as the open action does it.
class EditLine : public ::testing::Test
{
protected:
    // Notices are collected from the start, so each test can check exactly what the view told the
    // user, including that it said nothing.
    void SetUp() override
    {
        view.setLibrary(&library.library());
        library.putRemote(QStringLiteral("t1"), document(), heardRows());
        QObject::connect(&view, &transcript::TranscriptView::notice, &view, [this](const QString &text) { notices << text; });
        open();
    }

    // The view first reads the stored transcript, then shows its fields and rows, then follows
    // "t1" in the library so that later changes are read back into it. A failed ASSERT_TRUE here
    // only leaves this helper, not the test.
    void open()
    {
        const std::optional<store::StoredTranscript> transcript = library->transcript(QStringLiteral("t1"));
        ASSERT_TRUE(transcript);
        view.setCurrentDocument(QStringLiteral("t1"), transcript->fields);
        view.showRows(transcript->rows);
        view.watchCurrentDoc(QStringLiteral("t1"));
    }

    // QList::value gives a default row past the end, so a missing row reads as empty text.
    QString shown(int row) const { return view.rows()->rows().value(row).text; }
    // Reads the library again on each call, so it shows what was written and not what the view
    // shows.
    QString stored(int row) { return library->transcript(QStringLiteral("t1"))->rows.value(row).text; }
    // The library's change has been read back and shown.
    void settle() { waitUntil([] { return false; }, std::chrono::milliseconds(50)); }

    TestLibrary library;
    transcript::TranscriptView view;
    // Checks the rows model's signals and data after every change; any breach stops the test at
    // once.
    QAbstractItemModelTester tester{view.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal};
    // Every text of the view's notice signal, in the order it came.
    QStringList notices;
};

} // namespace

// Covers the whole path: open the editor, save (trimmed), show at once, write one pending change,
// then a single undo that is a second write.
TEST_F(EditLine, ASavedLineGoesToTheLibraryAndUndoRightAfterBringsItBack)
{
    ASSERT_TRUE(view.rowsEditable());
    ASSERT_TRUE(view.beginEdit(0));
    EXPECT_EQ(view.editingRow(), 0);
    EXPECT_FALSE(view.canUndoEdit());
    // The editor is open on row 0, so a save for row 1 is refused.
    EXPECT_FALSE(view.saveEdit(1, QStringLiteral("not this editor")));

    // Leading and trailing whitespace is trimmed: "  the weather is fine " becomes "the weather is
    // fine".
    ASSERT_TRUE(view.saveEdit(0, QStringLiteral("  the weather is fine ")));
    EXPECT_EQ(view.editingRow(), -1);
    EXPECT_EQ(shown(0), QStringLiteral("the weather is fine")); // at once, before the change comes back
    EXPECT_EQ(stored(0), QStringLiteral("the weather is fine"));
    // The edit is one change waiting to be pushed.
    EXPECT_EQ(library->pendingCount(), 1);
    // The predicate never holds, so this runs events for the full 50 ms. The read-back change must
    // not bring the old text back.
    settle();
    EXPECT_EQ(shown(0), QStringLiteral("the weather is fine"));
    ASSERT_TRUE(view.canUndoEdit());

    ASSERT_TRUE(view.undoEdit());
    EXPECT_EQ(shown(0), QStringLiteral("the whether is fine"));
    EXPECT_EQ(stored(0), QStringLiteral("the whether is fine"));
    EXPECT_FALSE(library->hasEditedRows(QStringLiteral("t1")));
    // Undo is written as a new change, not by dropping the first: pending goes from 1 to 2, and
    // the row no longer counts as edited.
    EXPECT_EQ(library->pendingCount(), 2);
    EXPECT_FALSE(view.canUndoEdit()); // one step, right after the edit
    EXPECT_FALSE(view.undoEdit());
    EXPECT_TRUE(notices.isEmpty());
}

// Each failed attempt leaves the stored row untouched. Only the refusals that keep the editor open
// also send a notice.
TEST_F(EditLine, AnEmptyLineOrAFailedWriteKeepsTheLineAndTellsWhy)
{
    // Enter on an empty line: refused, the editor stays open.
    ASSERT_TRUE(view.beginEdit(1));
    // Whitespace only counts as empty.
    EXPECT_FALSE(view.saveEdit(1, QStringLiteral(" \t ")));
    EXPECT_EQ(view.editingRow(), 1);
    EXPECT_EQ(notices, QStringList{QStringLiteral("A line cannot be left empty")});
    // Leaving it: closed, the line as it was.
    view.editorFocusLost(1, QString());
    // Losing focus closes the editor without a save.
    EXPECT_EQ(view.editingRow(), -1);
    EXPECT_EQ(stored(1), QStringLiteral("see you tomorrow"));

    // The library cannot write: the editor stays open with what was typed.
    library.failWritesTo(QStringLiteral("rows"));
    ASSERT_TRUE(view.beginEdit(1));
    // The write fails, so the editor stays on row 1 and the notice gives the reason after a fixed
    // prefix.
    EXPECT_FALSE(view.saveEdit(1, QStringLiteral("see you Monday")));
    EXPECT_EQ(view.editingRow(), 1);
    EXPECT_TRUE(notices.last().startsWith(QStringLiteral("The line could not be saved: "))) << notices.last().toStdString();
    library.stopFailing();
    // The editor is still open on row 1, so the same save works without a new beginEdit.
    EXPECT_TRUE(view.saveEdit(1, QStringLiteral("see you Monday")));
    EXPECT_EQ(stored(1), QStringLiteral("see you Monday"));

    // Escape: nothing written.
    ASSERT_TRUE(view.beginEdit(2));
    // Cancel closes the editor and writes nothing.
    view.cancelEdit();
    EXPECT_EQ(view.editingRow(), -1);
    EXPECT_EQ(stored(2), QStringLiteral("<b>not bold</b>"));
}

// Once the rows are no longer the shown and followed rows of a saved transcription with
// nothing that will replace them, they cannot be edited, and an open editor closes.
struct NotEditableCase
{
    // Used as the test name's suffix and printed by PrintTo, so gtest shows it instead of the
    // struct's bytes.
    const char *name;
    // Changes the view or the library so that the open rows stop being editable.
    std::function<void(transcript::TranscriptView &view, TestLibrary &library)> make;

    friend void PrintTo(const NotEditableCase &c, std::ostream *out) { *out << c.name; }
};

class EditLineNotEditable : public EditLine, public ::testing::WithParamInterface<NotEditableCase>
{
};

// The editor is opened first, so the test shows both effects: the open editor closes and a new
// edit is refused.
TEST_P(EditLineNotEditable, ClosesTheEditorAndRefusesToEdit)
{
    ASSERT_TRUE(view.beginEdit(0));
    GetParam().make(view, library);
    // Waits because some cases act on the library, and the view learns of them only once it reads
    // the change back.
    ASSERT_TRUE(waitUntil([&] { return !view.rowsEditable(); }));
    EXPECT_EQ(view.editingRow(), -1);
    EXPECT_FALSE(view.beginEdit(0));
}

// Seven ways to leave the editable state: live rows or live text, a queued re-transcription
// written to "t1", another or a new transcription, removal elsewhere, and following no user. The
// last lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    When, EditLineNotEditable,
    ::testing::Values(
        NotEditableCase{"ALiveRowArrived", [](auto &view, auto &) { view.appendRow({6000, 7000, QStringLiteral("live"), std::nullopt}); }},
        NotEditableCase{"ALiveLineIsHeard", [](auto &view, auto &) { view.appendLiveText(QStringLiteral("still talking")); }},
        NotEditableCase{"AReTranscriptionIsQueued",
                        [](auto &, auto &library) { library->write({cloud::model::reTxQueuedWrite(library.uid(), QStringLiteral("t1"))}); }},
        NotEditableCase{"AnotherTranscriptionIsBeingOpened", [](auto &view, auto &) { view.setCurrentDocument(QStringLiteral("t2"), {}); }},
        NotEditableCase{"ANewTranscription", [](auto &view, auto &) { view.clearForNewTranscription(); }},
        NotEditableCase{"DeletedElsewhere", [](auto &, auto &library) { library.removeRemote(QStringLiteral("t1")); }},
        NotEditableCase{"SignOut", [](auto &, auto &library) { library.hub.follow(std::nullopt); }}),
    [](const auto &info) { return std::string(info.param.name); });

// Shows that undo only holds right after the edit: rows replaced from elsewhere take it away.
TEST_F(EditLine, UndoIsForgottenOnceTheLineChangedAgain)
{
    ASSERT_TRUE(view.beginEdit(0));
    ASSERT_TRUE(view.saveEdit(0, QStringLiteral("corrected")));
    // Acknowledges each pending entry by its seq until none is left, so the library holds no local
    // change still waiting to be pushed when the remote rows arrive.
    while (const auto pending = library->nextPending())
        library->acknowledgePending(pending->seq);
    // Another computer replaced the rows.
    QList<TranscriptRow> elsewhere = heardRows();
    elsewhere[0].text = QStringLiteral("changed elsewhere");
    // The same fields with row 0 changed, as another computer would write them.
    library.putRemote(QStringLiteral("t1"), document(), elsewhere);
    // Waits until the replacement has been read back and shown before checking undo.
    ASSERT_TRUE(waitUntil([&] { return shown(0) == QStringLiteral("changed elsewhere"); }));
    EXPECT_FALSE(view.canUndoEdit());
    EXPECT_FALSE(library->hasEditedRows(QStringLiteral("t1")));
}

// ---- the transcript area, as the user works it

namespace {

// Puts the same view into a real window, so keys, pointer and accessibility drive the state that
// EditLine tests directly.
class EditLineOnScreen : public EditLine
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so "t1" is already open when the QML binds to the view.
        EditLine::SetUp();
        // Resolves modules compiled into resources under qrc:/qt/qml, which "import
        // Nolv.Transcript" needs.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("viewState"), &view);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls.Material
            import Nolv.Transcript
            ApplicationWindow {
                width: 640; height: 480; visible: true
                TranscriptArea { anchors.fill: parent; view: viewState }
            })", QUrl(QStringLiteral("qrc:/EditLineTest.qml")));
        root.reset(component.create());
        // Prints the QML errors when the window could not be created.
        ASSERT_TRUE(root) << component.errorString().toStdString();
        window = qobject_cast<QQuickWindow *>(root.get());
        // Key and mouse events need the window to be shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        list = root->findChild<QQuickItem *>(QStringLiteral("transcriptList"));
        ASSERT_TRUE(list);
        // The list creates its delegates after layout, so row 0 may not exist right away.
        ASSERT_TRUE(waitUntil([&] { return rowItem(0) != nullptr; }));
    }

    // Delegates are children of the list's contentItem. A row is found by its rowIndex property,
    // hidden items are skipped, and null means no item exists for it yet.
    QQuickItem *rowItem(int index)
    {
        for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems()) {
            if (item->property("rowIndex").toInt() == index && item->isVisible())
                return item;
        }
        return nullptr;
    }
    // Null while no line is being edited.
    QQuickItem *editor() { return findVisible<QQuickItem>(root.get(), QStringLiteral("lineEditor")); }
    QString rowText(int index) { return rowItem(index)->property("rowText").toString(); }
    // Sends each Latin-1 character as one key click, so it only suits plain ASCII text.
    void type(const QString &text)
    {
        for (const char c : text.toLatin1())
            QTest::keyClick(window, c);
    }
    // Ctrl+A selects all of the editor's text first, so the typing replaces it.
    void typeOver(const QString &text)
    {
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        type(text);
    }

    // Declared before root, so root and its window are destroyed before the engine.
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    // window and list point into root's tree and own nothing.
    QQuickWindow *window = nullptr;
    QQuickItem *list = nullptr;
};

} // namespace

TEST_F(EditLineOnScreen, F2EditsEnterSavesEscapeCancelsCtrlZUndoes)
{
    // F2 acts on the row that has the focus.
    rowItem(1)->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_F2);
    EXPECT_EQ(view.editingRow(), 1);
    ASSERT_TRUE(waitUntil([&] { return editor() && editor()->hasActiveFocus(); }));
    EXPECT_EQ(editor()->property("text").toString(), QStringLiteral("see you tomorrow"));
    typeOver(QStringLiteral("see you on Monday"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !editor(); }));
    EXPECT_EQ(rowText(1), QStringLiteral("see you on Monday"));
    EXPECT_EQ(stored(1), QStringLiteral("see you on Monday"));
    // The focus returns to the row after saving.
    EXPECT_TRUE(rowItem(1)->hasActiveFocus()); // the keyboard is back on the row

    // Ctrl+Z right after: the earlier text, here and in the library.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    // Waits because the row's text changes only once the undo has reached the view.
    ASSERT_TRUE(waitUntil([&] { return rowText(1) == QStringLiteral("see you tomorrow"); }));
    EXPECT_EQ(stored(1), QStringLiteral("see you tomorrow"));

    // Escape: the line as it was, nothing written.
    const int pending = library->pendingCount();
    // The focus stayed on row 1 after Ctrl+Z, so F2 opens its editor again.
    QTest::keyClick(window, Qt::Key_F2);
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    typeOver(QStringLiteral("thrown away"));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !editor(); }));
    EXPECT_EQ(rowText(1), QStringLiteral("see you tomorrow"));
    // Escape added no pending write.
    EXPECT_EQ(library->pendingCount(), pending);
}

TEST_F(EditLineOnScreen, ADoubleClickEditsTheWordUnderThePointerAsPlainText)
{
    // The word "whether" of the first row, double-clicked, is selected in the editor.
    QQuickItem *row = rowItem(0);
    // QML subclasses of TextEdit carry derived class names, so the name is matched by prefix. If
    // more than one visible item matches, the last one wins.
    QQuickItem *text = nullptr;
    for (QQuickItem *item : row->findChildren<QQuickItem *>()) {
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickTextEdit") && item->isVisible())
            text = item;
    }
    ASSERT_TRUE(text);
    QRectF word;
    // In "the whether is fine" the word "whether" covers indexes 4 to 10, so index 6 lies inside
    // it.
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, word), Q_ARG(int, 6));
    // The rectangle is in the text item's coordinates, so it is mapped to the scene before
    // clicking.
    QTest::mouseDClick(window, Qt::LeftButton, {}, text->mapToScene(word.center()).toPoint());
    ASSERT_TRUE(waitUntil([&] { return editor() && editor()->hasActiveFocus(); }));
    // The double click selects the whole word, so the typing below replaces just "whether".
    EXPECT_EQ(editor()->property("selectedText").toString(), QStringLiteral("whether"));
    type(QStringLiteral("weather"));
    // The keypad Enter saves just as Return does.
    QTest::keyClick(window, Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return !editor(); }));
    EXPECT_EQ(stored(0), QStringLiteral("the weather is fine"));

    // Markup stays text, in the row and in its editor.
    rowItem(2)->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_F2);
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    // With plain text format the markup is shown literally, not rendered.
    EXPECT_EQ(editor()->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(editor()->property("text").toString(), QStringLiteral("<b>not bold</b>"));
    QTest::keyClick(window, Qt::Key_End);
    type(QStringLiteral(" <i>"));
    QTest::keyClick(window, Qt::Key_Return);
    // Read right after Return without waiting: the save reaches the library during the key press.
    EXPECT_EQ(stored(2), QStringLiteral("<b>not bold</b> <i>"));
}

TEST_F(EditLineOnScreen, TheEditButtonAndTheEditorAreNamed)
{
    // If more than one child carries the name, the last one found is kept.
    QQuickItem *button = nullptr;
    for (QQuickItem *item : rowItem(0)->findChildren<QQuickItem *>(QStringLiteral("editLineButton")))
        button = item;
    ASSERT_TRUE(button && button->isVisible());
    QAccessibleInterface *buttonA11y = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(buttonA11y);
    EXPECT_EQ(buttonA11y->text(QAccessible::Name), QStringLiteral("Edit line"));
    ASSERT_TRUE(buttonA11y->actionInterface());
    // Presses the button through its accessibility action, as assistive tools do.
    buttonA11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    QAccessibleInterface *editorA11y = QAccessible::queryAccessibleInterface(editor());
    ASSERT_TRUE(editorA11y);
    // The editor is exposed as editable text under its own name.
    EXPECT_EQ(editorA11y->text(QAccessible::Name), QStringLiteral("Line text"));
    EXPECT_EQ(editorA11y->role(), QAccessible::EditableText);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !editor(); }));

    // Rows that cannot be edited offer no button.
    view.appendLiveText(QStringLiteral("live"));
    // Live text makes the rows not editable, so the button hides in the same delegate.
    EXPECT_TRUE(waitUntil([&] { return !button->isVisible(); }));
}
