/*
 * Tests TranscriptExport against a scripted SaveDialog and tests QuickSaveDialog on its own.
 * ScriptedDialog answers each chooseSaveLocation call as its answer field says and records the
 * suggested name and file type group. The tests can then check the names built from the fixed
 * clock, the exact bytes each format renders and the text of every notice. Exports are either
 * awaited directly or started through select and then waited on by counting notices. One test
 * builds rows through the transcript view from raw segment fields, so the files are checked
 * against what the screen shows.
 */
#include "export/quick_save_dialog.h"
#include "export/transcript_export.h"
#include "export/transcript_render.h"

#include "cloud/model/segments.h"
#include "core/exception.h"
#include "support/await.h"
#include "transcript/transcript_rows_model.h"
#include "transcript/transcript_view.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::exporting;
using nolv::test::await;

namespace {

// Answers every request as told and remembers what it was asked.
class ScriptedDialog : public SaveDialog
{
public:
    // Path yields the path field, Cancel yields no path, and Fail throws inside the coroutine, so
    // the exception surfaces where the exporter awaits the task and becomes a "Save failed:"
    // notice.
    enum class Answer { Path, Cancel, Fail };
    Answer answer = Answer::Cancel;
    QString path;
    int requests = 0;
    QString lastSuggestedName;
    FileTypeGroup lastGroup;

    QCoro::Task<std::optional<QString>> chooseSaveLocation(QString suggestedName, FileTypeGroup group) override
    {
        // The count rises before the answer is chosen, so canceled and failed requests count too;
        // the no-rows test relies on it staying at zero.
        ++requests;
        lastSuggestedName = suggestedName;
        lastGroup = group;
        if (answer == Answer::Fail)
            throw Exception(QStringLiteral("the dialog cannot open"));
        co_return answer == Answer::Path ? std::optional<QString>(path) : std::nullopt;
    }
};

// Returns an empty array when the file cannot be opened, so a missing file fails the comparison
// instead of aborting the test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ExportFixture : ::testing::Test
{
    QTemporaryDir dir;
    ScriptedDialog dialog;
    // The first row ends at 999 ms, has a trailing space and a speaker; the second has no speaker.
    // Between them they exercise trimming, second truncation in text files and speaker tags in
    // WebVTT.
    QList<TranscriptRow> rows{{0, 999, QStringLiteral("Hello "), QStringLiteral("A")}, {1000, 2500, QStringLiteral("World"), std::nullopt}};
    // The lambda captures the fixture, so the rows are read at export time and clearing them later
    // changes what is exported.
    TranscriptExport exporter{&dialog, [this] { return rows; }};
    QSignalSpy notices{&exporter, &TranscriptExport::notice};

    // Every suggested name below is nolv_ followed by this clock value, as in
    // nolv_1700000000123.txt.
    ExportFixture() { exporter.setClock([] { return qint64(1700000000123); }); }
    QString lastNotice() const { return notices.isEmpty() ? QString() : notices.last().at(0).toString(); }
};

} // namespace

TEST_F(ExportFixture, SavesEachFormatUnderTheSuggestedNameAndCopiesTheTranscript)
{
    dialog.answer = ScriptedDialog::Answer::Path;
    dialog.path = dir.filePath(QStringLiteral("out.txt"));
    await(exporter.exportTxt());
    EXPECT_EQ(dialog.lastSuggestedName, QStringLiteral("nolv_1700000000123.txt"));
    EXPECT_EQ(dialog.lastGroup.label, QStringLiteral("Text"));
    // 999 ms is shown as 00:00:00 and 2500 ms as 00:00:02, so the text format drops the
    // milliseconds. The trailing space of "Hello " is trimmed, and no speaker is shown.
    EXPECT_EQ(readAll(dialog.path), QByteArray("[00:00:00 \u2192 00:00:00] Hello\n[00:00:01 \u2192 00:00:02] World\n"));
    EXPECT_EQ(lastNotice(), QStringLiteral("Saved: ") + dialog.path);

    dialog.path = dir.filePath(QStringLiteral("out.srt"));
    await(exporter.exportSrt());
    EXPECT_EQ(dialog.lastSuggestedName, QStringLiteral("nolv_1700000000123.srt"));
    EXPECT_EQ(dialog.lastGroup.label, QStringLiteral("SubRip Subtitle"));
    // SubRip numbers the cues from 1, writes milliseconds after a comma, leaves the speaker out
    // and ends every cue with an empty line.
    EXPECT_EQ(readAll(dialog.path), QByteArray("1\n00:00:00,000 --> 00:00:00,999\nHello\n\n2\n00:00:01,000 --> 00:00:02,500\nWorld\n\n"));
    // Each successful save adds exactly one notice, so two saves leave two.
    EXPECT_EQ(notices.size(), 2);

    dialog.path = dir.filePath(QStringLiteral("out.vtt"));
    // select starts the export without returning a task, so completion is observed through the
    // third notice.
    exporter.select(QStringLiteral("vtt"));
    ASSERT_TRUE(nolv::test::waitUntil([&] { return notices.size() == 3; }));
    EXPECT_EQ(dialog.lastSuggestedName, QStringLiteral("nolv_1700000000123.vtt"));
    EXPECT_EQ(dialog.lastGroup.label, QStringLiteral("WebVTT Subtitle"));
    // WebVTT opens with its header, writes milliseconds after a dot and tags only the row that has
    // a speaker, as <v A>.
    EXPECT_EQ(readAll(dialog.path), QByteArray("WEBVTT\n\n00:00:00.000 --> 00:00:00.999\n<v A>Hello\n\n00:00:01.000 --> 00:00:02.500\nWorld\n\n"));

    // "Copy transcript" puts on the clipboard what the text file holds.
    exporter.select(QStringLiteral("copy"));
    // The copy is checked right after select with no wait, and it must equal the bytes of the text
    // file saved earlier.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(readAll(dir.filePath(QStringLiteral("out.txt")))));
    EXPECT_EQ(lastNotice(), QStringLiteral("Transcript copied"));
}

// The files hold what the view shows for an opened document (its segments as the library reads
// them), row by row: the view's time label (its no-break spaces made plain) and text; SubRip
// numbers the same rows.
TEST(ExportOfTheView, FilesMatchTheRowsOnScreen)
{
    // Start and end are passed as FieldValue so that each segment can carry an integer, a string,
    // a double or an empty value.
    auto segment = [](cloud::FieldValue start, cloud::FieldValue end, const char *text) {
        return cloud::FieldMap{{QStringLiteral("startMs"), std::move(start)}, {QStringLiteral("endMs"), std::move(end)},
                               {QStringLiteral("text"), QString::fromUtf8(text)}};
    };
    // The five entries mix well-formed times, a string start, a fractional start with an empty
    // end, a bare string and a map with no times. The view turns them into four rows.
    const cloud::FieldMap fields{{QStringLiteral("segments"),
                                  cloud::FieldArray{segment(0, 999, "Hello  "), segment(QStringLiteral("1"), 3723004, "no start"),
                                                    segment(3723004.9, cloud::FieldValue(), "two\nlines\n"), QStringLiteral("skipped"),
                                                    cloud::FieldMap{{QStringLiteral("speaker"), QStringLiteral("A")}, {QStringLiteral("text"), QStringLiteral("speaker left out")}}}}};
    transcript::TranscriptView view;
    view.showRows(cloud::model::readSegments(fields.at(QStringLiteral("segments"))));
    const transcript::TranscriptRowsModel &shown = *view.rows();
    ASSERT_EQ(shown.rowCount(), 4);

    QTemporaryDir dir;
    ScriptedDialog dialog;
    dialog.answer = ScriptedDialog::Answer::Path;
    // The exporter reads the model the view displays, so any row the view drops or reshapes is
    // dropped or reshaped in the files as well.
    TranscriptExport exporter(&dialog, [&view] { return view.rows()->rows(); });
    dialog.path = dir.filePath(QStringLiteral("view.txt"));
    await(exporter.exportTxt());
    const QString txt = QString::fromUtf8(readAll(dialog.path));
    dialog.path = dir.filePath(QStringLiteral("view.srt"));
    await(exporter.exportSrt());
    const QString srt = QString::fromUtf8(readAll(dialog.path));

    QString expectedTxt;
    QString expectedCueTexts;
    for (int i = 0; i < shown.rowCount(); ++i) {
        const QModelIndex at = shown.index(i);
        QString text = at.data(transcript::TranscriptRowsModel::TextRole).toString();
        // The exported text is trimmed at the end, so "Hello  " becomes "Hello" and "two\nlines\n"
        // becomes "two\nlines".
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        QString time = at.data(transcript::TranscriptRowsModel::TimeTextRole).toString();
        // The view's time label separates its parts with no-break spaces, while the file uses
        // plain spaces.
        time.replace(QChar(0x00A0), u' ');
        expectedTxt += u'[' + time + QStringLiteral("] ") + text + u'\n';
        // Each expected cue is recorded as "number|text|", matching how the parsed SubRip entries
        // are joined below.
        expectedCueTexts += QString::number(i + 1) + u'|' + text + u'|';
    }
    EXPECT_EQ(txt, expectedTxt);
    // 3723004 ms is 1 h 2 min 3.004 s, shown as 01:02:03. The string start "1" is not read as a
    // time and is shown as dashes.
    EXPECT_TRUE(txt.contains(QStringLiteral("[\u2014:\u2014:\u2014 \u2192 01:02:03] no start\n"))) << txt.toStdString();

    // Each SubRip entry: its number, a time line, the row's text, an empty line.
    QString cueTexts;
    const QStringList entries = srt.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const QStringList lines = entry.split(u'\n');
        ASSERT_GE(lines.size(), 2) << entry.toStdString();
        cueTexts += lines[0] + u'|' + lines.mid(2).join(u'\n') + u'|';
    }
    EXPECT_EQ(cueTexts, expectedCueTexts);
    EXPECT_TRUE(srt.endsWith(QStringLiteral("\n\n")));
}

TEST_F(ExportFixture, ReplacesAnExistingFile)
{
    dialog.answer = ScriptedDialog::Answer::Path;
    dialog.path = dir.filePath(QStringLiteral("old.txt"));
    {
        QFile old(dialog.path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old file is far longer than the new content, so any leftover tail would make the
        // equality below fail.
        old.write(QByteArray(10000, 'x'));
    }
    await(exporter.exportTxt());
    EXPECT_EQ(readAll(dialog.path), renderTxt(rows));
    EXPECT_EQ(lastNotice(), QStringLiteral("Saved: ") + dialog.path);
}

TEST_F(ExportFixture, OutcomesOfTheDialogAndTheWrite)
{
    // Each of the three outcomes below emits exactly one notice, checked by the final count.
    dialog.answer = ScriptedDialog::Answer::Cancel;
    await(exporter.exportSrt());
    EXPECT_EQ(lastNotice(), QStringLiteral("Export canceled"));

    dialog.answer = ScriptedDialog::Answer::Fail;
    await(exporter.exportSrt());
    EXPECT_EQ(lastNotice(), QStringLiteral("Save failed: the dialog cannot open"));

    // A folder that does not exist: nothing is written, the user is told why.
    dialog.answer = ScriptedDialog::Answer::Path;
    // The parent folder does not exist, so the write fails. The check at 263 shows that no file or
    // folder of any kind is left in the temporary directory.
    dialog.path = dir.filePath(QStringLiteral("missing/out.txt"));
    await(exporter.exportTxt());
    EXPECT_TRUE(lastNotice().startsWith(QStringLiteral("Save failed: cannot write ") + dialog.path + QStringLiteral(": "))) << lastNotice().toStdString();
    EXPECT_FALSE(QFile::exists(dialog.path));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
    EXPECT_EQ(notices.size(), 3);
}

TEST_F(ExportFixture, NoRowsNoDialogNoNotice)
{
    // With no rows, both exports return before asking the dialog and emit no notice.
    rows.clear();
    await(exporter.exportTxt());
    await(exporter.exportSrt());
    EXPECT_EQ(dialog.requests, 0);
    EXPECT_TRUE(notices.isEmpty());
}

// The menu is shown only while rows exist and no session runs. The changes are false to true
// (280), true to false (282), none at 284, false to true (285) and true to false (287), four in
// all.
TEST_F(ExportFixture, MenuShownOnlyWhenIdleWithRows)
{
    QSignalSpy shownChanged(&exporter, &TranscriptExport::shownChanged);
    EXPECT_FALSE(exporter.shown());
    exporter.setRowCount(2);
    EXPECT_TRUE(exporter.shown());
    exporter.setRunning(true);
    EXPECT_FALSE(exporter.shown());
    exporter.setRowCount(3);
    exporter.setRunning(false);
    EXPECT_TRUE(exporter.shown());
    exporter.setRowCount(0);
    EXPECT_FALSE(exporter.shown());
    EXPECT_EQ(shownChanged.size(), 4);

    // entries() is a static list of maps with a "text" label and a "value" key. The values are
    // what select accepts.
    const QVariantList entries = TranscriptExport::entries();
    QStringList texts, values;
    for (const QVariant &entry : entries) {
        texts.append(entry.toMap().value(QStringLiteral("text")).toString());
        values.append(entry.toMap().value(QStringLiteral("value")).toString());
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Export '.srt' file"), QStringLiteral("Export '.vtt' file"), QStringLiteral("Export '.txt' file"),
                                  QStringLiteral("Copy transcript")}));
    EXPECT_EQ(values, (QStringList{QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("txt"), QStringLiteral("copy")}));
    EXPECT_EQ(TranscriptExport::tooltip(), QStringLiteral("Export"));

    dialog.answer = ScriptedDialog::Answer::Cancel;
    exporter.select(QStringLiteral("srt"));
    // An unknown value such as "pdf" starts nothing, so only the "srt" request reaches the dialog.
    exporter.select(QStringLiteral("pdf"));
    EXPECT_TRUE(nolv::test::waitUntil([&] { return dialog.requests == 1 && notices.size() == 1; }));
    EXPECT_EQ(dialog.lastGroup.label, QStringLiteral("SubRip Subtitle"));
}

TEST(QuickSaveDialogTest, RequestsAndAnswers)
{
    QTemporaryDir dir;
    QuickSaveDialog dialog(dir.path());
    // The file type group is derived from the suggested name's extension, here .srt giving SubRip.
    const FileTypeGroup group = FileTypeGroup::forSuggestedName(QStringLiteral("nolv_5.srt"));

    // Without a view nothing can be asked.
    EXPECT_THROW(await(dialog.chooseSaveLocation(QStringLiteral("nolv_5.srt"), group)), Exception);

    dialog.setViewAttached(true);
    // The task stays pending and the request stays active until accept or reject answers it.
    auto accepted = dialog.chooseSaveLocation(QStringLiteral("nolv_5.srt"), group);
    EXPECT_TRUE(dialog.active());
    EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("SubRip Subtitle (*.srt)")});
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("srt"));
    // The suggested file is the suggested name placed in the folder given to the constructor.
    EXPECT_EQ(dialog.suggestedFile(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("nolv_5.srt"))));
    dialog.accept(QUrl::fromLocalFile(dir.filePath(QStringLiteral("chosen.srt"))));
    EXPECT_FALSE(dialog.active());
    EXPECT_EQ(await(std::move(accepted)), std::optional<QString>(dir.filePath(QStringLiteral("chosen.srt"))));

    auto rejected = dialog.chooseSaveLocation(QStringLiteral("nolv_6.txt"), FileTypeGroup::forSuggestedName(QStringLiteral("nolv_6.txt")));
    dialog.reject();
    EXPECT_EQ(await(std::move(rejected)), std::nullopt);

    auto remote = dialog.chooseSaveLocation(QStringLiteral("nolv_7.txt"), group);
    // Only local file URLs are accepted; a remote URL makes the pending request throw.
    dialog.accept(QUrl(QStringLiteral("https://example.invalid/x.txt")));
    EXPECT_THROW(await(std::move(remote)), Exception);

    // A second request cancels the first; closing the view fails the one still open.
    auto first = dialog.chooseSaveLocation(QStringLiteral("nolv_8.txt"), group);
    // Opening a second request resolves the first as canceled. Detaching the view then makes the
    // open one throw.
    auto second = dialog.chooseSaveLocation(QStringLiteral("nolv_9.txt"), group);
    EXPECT_EQ(await(std::move(first)), std::nullopt);
    dialog.setViewAttached(false);
    EXPECT_THROW(await(std::move(second)), Exception);
}

TEST(QuickSaveDialogTest, ExporterGoneWhileTheDialogIsOpen)
{
    QTemporaryDir dir;
    QuickSaveDialog dialog(dir.path());
    dialog.setViewAttached(true);
    QList<TranscriptRow> rows{{0, 1, QStringLiteral("x"), std::nullopt}};
    // Allocated on the heap so it can be deleted while its request is still open in the dialog.
    auto *exporter = new TranscriptExport(&dialog, [&] { return rows; });
    QSignalSpy notices(exporter, &TranscriptExport::notice);
    exporter->select(QStringLiteral("txt"));
    ASSERT_TRUE(dialog.active());
    delete exporter;
    const QString path = dir.filePath(QStringLiteral("after.txt"));
    // The file is still written after the exporter is deleted, so the save outlives the object
    // that started it.
    dialog.accept(QUrl::fromLocalFile(path));
    // The file is still written (the user chose it); nobody is left to be told.
    EXPECT_TRUE(nolv::test::waitUntil([&] { return QFile::exists(path); }));
}
