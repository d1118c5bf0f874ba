// The rows model under Qt's model tester: live appends, replacement by a document's rows.
#include "transcript/transcript_rows_model.h"
#include "transcript/transcript_view.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::transcript;

namespace {

TranscriptRow row(qint64 start, qint64 end, const QString &text, std::optional<QString> speaker = std::nullopt)
{
    return TranscriptRow{start, end, text, std::move(speaker)};
}

// The spies record each signal of the model, and the tester checks every change, so a test can
// demand that nothing at all was sent.
class RowsModel : public ::testing::Test
{
protected:
    TranscriptRowsModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    QSignalSpy reset{&model, &QAbstractItemModel::modelReset};
};

} // namespace

// Each live row is one insert of exactly that row, and nothing is reset. lastEnd is the last row's
// end: 4 * 1000 + 900 = 4900.
TEST_F(RowsModel, EachLiveRowIsOneInsertAtTheEnd)
{
    for (int i = 0; i < 5; ++i)
        model.append(row(i * 1000, i * 1000 + 900, QStringLiteral("row %1").arg(i)));
    ASSERT_EQ(inserted.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(inserted[i][1].toInt(), i);
        EXPECT_EQ(inserted[i][2].toInt(), i);
    }
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(model.lastEnd(), 4900);
    const QModelIndex last = model.index(4);
    EXPECT_EQ(last.data(TranscriptRowsModel::TextRole).toString(), QStringLiteral("row 4"));
    // 4000 and 4900 ms both show as 00:00:04: seconds are cut off, not rounded.
    EXPECT_EQ(last.data(TranscriptRowsModel::TimeTextRole).toString(), QString::fromUtf16(u"00:00:04\u00A0\u2192\u00A000:00:04"));
    EXPECT_EQ(last.data(TranscriptRowsModel::StartMsRole).toLongLong(), 4000);
}

// A speaker of spaces is shown as no speaker.
TEST_F(RowsModel, SpeakerIsShownOnlyWhenNotBlank)
{
    model.replaceAll({row(0, 1, QStringLiteral("a"), QStringLiteral("A")), row(1, 2, QStringLiteral("b"), QStringLiteral("  ")),
                      row(2, 3, QStringLiteral("c"))});
    EXPECT_EQ(model.index(0).data(TranscriptRowsModel::SpeakerRole).toString(), QStringLiteral("A"));
    EXPECT_EQ(model.index(1).data(TranscriptRowsModel::SpeakerRole).toString(), QString());
    EXPECT_EQ(model.index(2).data(TranscriptRowsModel::SpeakerRole).toString(), QString());
}

TEST_F(RowsModel, ReplacementTouchesOnlyWhatChanged)
{
    model.replaceAll({row(0, 1000, QStringLiteral("one")), row(1000, 2000, QStringLiteral("two")), row(2000, 3000, QStringLiteral("three"))});
    // Drops the signals of the first fill, so only the later replacements are counted.
    inserted.clear();

    // The same rows again (a rename of the document): nothing at all.
    model.replaceAll(model.rows());
    // Identical rows send no signal at all.
    EXPECT_EQ(inserted.size() + removed.size() + changed.size(), 0);

    // Re-transcribed: the second row changes, one row is added.
    model.replaceAll({row(0, 1000, QStringLiteral("one")), row(1000, 2000, QStringLiteral("TWO"), QStringLiteral("B")),
                      row(2000, 3000, QStringLiteral("three")), row(3000, 4000, QStringLiteral("four"))});
    // Row 1 changed its text and speaker, which gives one dataChanged for that row only. The added
    // fourth row is one insert at 3.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 3);

    // Shorter: the tail goes.
    model.replaceAll({row(0, 1000, QStringLiteral("one"))});
    // Rows 1 to 3 go in a single remove.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 3);
    EXPECT_EQ(model.count(), 1);

    // Clearing also brings lastEnd back to 0, and the whole test sends no modelReset.
    model.clear();
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(model.lastEnd(), 0);
    EXPECT_EQ(reset.size(), 0);
}

TEST(TranscriptViewState, ReadyTextShowsOnlyWithoutRowsAndLiveText)
{
    TranscriptView view;
    QSignalSpy shows(&view, &TranscriptView::showsReadyTextChanged);
    EXPECT_TRUE(view.showsReadyText());
    EXPECT_EQ(view.readyText(), QStringLiteral("Ready.\nPress Start to transcribe. If needed, select a sound source.\n"
                                               "Selecting a language makes transcriptions more accurate."));
    view.appendLiveText(QStringLiteral("hel"));
    EXPECT_FALSE(view.showsReadyText());
    view.appendLiveText(QStringLiteral("lo"));
    EXPECT_EQ(view.liveText(), QStringLiteral("hello"));
    view.clearLiveText();
    EXPECT_TRUE(view.showsReadyText());
    view.appendRow(row(0, 1, QStringLiteral("x")));
    EXPECT_FALSE(view.showsReadyText());
    view.clearForNewTranscription();
    EXPECT_TRUE(view.showsReadyText());
    // Four changes: false at the first live text, true when it is cleared, false at the row, true
    // after clearing. The second piece of live text sends nothing.
    EXPECT_EQ(shows.size(), 4);
}

TEST(TranscriptViewState, ReTxStatusIsReadTolerantly)
{
    using namespace nolv::cloud;
    // The status is trimmed before it is compared, so " running " counts as in progress.
    EXPECT_TRUE(reTxInProgress({{QStringLiteral("reTx"), FieldMap{{QStringLiteral("status"), QStringLiteral(" running ")}}}}));
    // A map without reTx is not in progress, and neither is a finished status.
    EXPECT_FALSE(reTxInProgress({}));
    EXPECT_FALSE(reTxInProgress({{QStringLiteral("reTx"), FieldMap{{QStringLiteral("status"), QStringLiteral("succeeded")}}}}));
}
