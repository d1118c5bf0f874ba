/*
 * Keeps the state of the transcript screen: the rows model, the live line of not-yet-final text,
 * the opened transcription's id and fields, and whether its rows can be corrected. Opening a saved
 * transcription goes through setCurrentDocument, then watchCurrentDoc, which subscribes to the
 * library's change signal. Each matching change waits one event-loop turn and is then applied by
 * applyChange, which reads the document again. A generation counter, bumped by every watch and
 * every cancel, makes callbacks left over from an earlier watch do nothing. Editing state (the
 * open editor row and the last edit kept for undo) is rechecked through refreshEditing whenever
 * something rowsEditable depends on changes.
 */
#include "transcript/transcript_view.h"

#include "cloud/model/fields.h"
#include "cloud/model/retx_status.h"
#include "core/exception.h"
#include "transcript/time_format.h"
#include "transcript/transcript_log.h"
#include "transcript/ts_box_width.h"

namespace nolv::transcript {

bool reTxInProgress(const cloud::FieldMap &fields)
{
    // Reads the reTx field through fieldOf and lets ReTxStatus decide whether it describes a
    // re-transcription that is still queued or running.
    return cloud::model::ReTxStatus::decode(cloud::fieldOf(fields, cloud::model::transcript::reTx)).inProgress();
}

TranscriptView::TranscriptView(QObject *parent)
    : QObject(parent)
{
    // The ready text depends on the row count as well as on the live line, so every change of the
    // count rechecks it.
    connect(&m_rows, &TranscriptRowsModel::countChanged, this, &TranscriptView::updateShowsReadyText);
}

TranscriptView::~TranscriptView()
{
    // Disconnects from the library and bumps the generation, so no library signal reaches this
    // view after it is gone.
    cancelWatch();
}

QString TranscriptView::readyText()
{
    return QStringLiteral("Ready.\nPress Start to transcribe. If needed, select a sound source.\n"
                          "Selecting a language makes transcriptions more accurate.");
}

QString TranscriptView::liveTimeText()
{
    return QString(kEllipsis);
}

QFont TranscriptView::timeFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    return font;
}

qreal TranscriptView::timeColumnWidth(const QString &timeText, qreal maxWidth) const
{
    // Both width methods measure in the font exposed as timeFont, so the measured column matches
    // the font the time is drawn in.
    return computeTsBoxWidth(timeFont(), timeText, maxWidth);
}

qreal TranscriptView::liveColumnWidth(qreal maxWidth) const
{
    return computeTsBoxWidth(timeFont(), liveTimeSample(), maxWidth);
}

void TranscriptView::appendRow(TranscriptRow row)
{
    // A live final: these rows are a session's, not the opened transcription's.
    if (m_watchedDocId) {
        m_watchedDocId.reset();
        // Clearing the watched id makes rowsEditable false, so refreshEditing closes any open
        // editor and no edit applies to live rows.
        refreshEditing();
    }
    m_rows.append(std::move(row));
}

void TranscriptView::appendLiveText(const QString &text)
{
    // setLiveText emits only when the text actually changes, so appending an empty string emits
    // nothing.
    setLiveText(m_liveText + text);
}

void TranscriptView::clearLiveText()
{
    setLiveText({});
}

void TranscriptView::setLiveText(QString text)
{
    if (text == m_liveText)
        return;
    const bool hadLiveText = !m_liveText.isEmpty();
    m_liveText = std::move(text);
    Q_EMIT liveTextChanged();
    updateShowsReadyText();
    // rowsEditable depends only on whether the live text is empty, so editing is refreshed only
    // when the text goes from empty to non-empty or back; going from "ab" to "abc" refreshes
    // nothing.
    if (hadLiveText != !m_liveText.isEmpty())
        refreshEditing();
}

void TranscriptView::updateShowsReadyText()
{
    const bool shows = showsReadyText();
    // The last value is cached in m_showsReadyText, so the signal fires only when the value
    // actually flips.
    if (shows == m_showsReadyText)
        return;
    m_showsReadyText = shows;
    Q_EMIT showsReadyTextChanged();
}

void TranscriptView::setReTxBusy(bool busy)
{
    if (busy == m_reTxBusy)
        return;
    m_reTxBusy = busy;
    Q_EMIT reTxBusyChanged();
    // A running re-transcription makes rowsEditable false, so an open editor closes when busy
    // becomes true.
    refreshEditing();
}

void TranscriptView::setCurrentDocument(const QString &docId, const cloud::FieldMap &fields)
{
    // Switching to another document forgets the old one's undoable edit and watched id. Setting
    // the same id again keeps both and only replaces the fields.
    if (m_currentDocId != docId) {
        m_lastEdit.reset();
        m_watchedDocId.reset();
    }
    m_currentDocId = docId;
    m_currentDocData = fields;
    Q_EMIT currentDocChanged();
    refreshEditing();
}

void TranscriptView::showRows(QList<TranscriptRow> rows)
{
    // Replaces only the rows; the watch, the document id and the editing state are left as they
    // are.
    m_rows.replaceAll(std::move(rows));
}

void TranscriptView::setLibrary(store::Library *library)
{
    if (library == m_library)
        return;
    // The old library's connections are dropped before the pointer changes, because their lambdas
    // would otherwise keep reacting to the old library's changes.
    cancelWatch();
    m_library = library;
}

void TranscriptView::watchCurrentDoc(const QString &docId)
{
    cancelWatch();
    if (!m_library)
        return;
    // Captured by value. cancelWatch bumps m_watchGeneration, so a signal still in flight for an
    // older watch sees a different value and is ignored.
    const quint64 generation = m_watchGeneration;
    m_watch = connect(m_library, &store::Library::transcriptsChanged, this, [this, docId, generation](const store::TranscriptChanges &changes) {
        // Only changes that touch this document are passed on; other documents' changes are
        // dropped here.
        if (generation == m_watchGeneration && changes.touches(docId))
            onLibraryChanged(docId, changes);
    });
    // The library closing (sign-out) ends the watch, and with it the editing.
    m_watchEnd = connect(m_library, &QObject::destroyed, this, &TranscriptView::cancelWatch);
    // Only now is the document followed. rowsEditable also requires it to equal m_currentDocId.
    m_watchedDocId = docId;
    refreshEditing();
}

void TranscriptView::cancelWatch()
{
    // Invalidates the generation captured by the current watch and by any applyChange already
    // queued, because disconnecting alone does not stop calls that are already queued.
    ++m_watchGeneration;
    disconnect(m_watch);
    disconnect(m_watchEnd);
    // The watched id is cleared only when it is set, so a second cancel emits nothing.
    if (m_watchedDocId) {
        m_watchedDocId.reset();
        refreshEditing();
    }
}

void TranscriptView::onLibraryChanged(const QString &docId, const store::TranscriptChanges &)
{
    // A transcription that is no longer the opened one never replaces the rows of the one now
    // shown.
    if (m_currentDocId != docId)
        return;
    // Read and shown in the next turn, as one screen update, with what the library holds then;
    // the identity is checked again there, since another transcription may have been opened in
    // between.
    const quint64 generation = m_watchGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, docId, generation] {
            if (generation == m_watchGeneration)
                applyChange(docId);
        },
        Qt::QueuedConnection);
    // Emitted right away, before the rows are replaced in the queued call.
    Q_EMIT snapshotArrived(docId);
}

void TranscriptView::applyChange(const QString &docId)
{
    // By the time this queued call runs, the library may be gone (m_library is a QPointer) or
    // another document may have been opened.
    if (m_currentDocId != docId || !m_library)
        return;
    std::optional<store::StoredTranscript> transcript;
    try {
        transcript = m_library->transcript(docId);
    } catch (...) {
        // The view keeps what it shows; the next change or opening reads it again.
        qCWarning(lcTranscript).noquote() << "[transcript] reading" << docId << "failed:" << describeException(std::current_exception());
        return;
    }
    if (!transcript) {
        // Gone (deleted here or elsewhere): told once; the watch ends.
        cancelWatch();
        Q_EMIT openedDocumentDeleted(docId);
        return;
    }
    m_rows.replaceAll(std::move(transcript->rows));
    // The line last corrected was changed again (here, or its rows replaced): nothing to undo.
    if (m_lastEdit && m_rows.rows().value(m_lastEdit->position).text != m_lastEdit->after)
        m_lastEdit.reset();
    // Closes an editor that is open on a row beyond the new row count; the refreshEditing call
    // below emits editingChanged.
    if (m_editingRow >= m_rows.count())
        m_editingRow = -1;
    // reTxBusy is derived from the freshly read fields before they are moved into
    // m_currentDocData, and it may close the editor.
    setReTxBusy(reTxInProgress(transcript->fields));
    refreshEditing();
    m_currentDocData = std::move(transcript->fields);
    Q_EMIT currentDocChanged();
}

void TranscriptView::clearForNewTranscription()
{
    cancelWatch();
    m_rows.clear();
    setLiveText({});
    setReTxBusy(false);
    // currentDocChanged is emitted only if a document was open before, but editingChanged is
    // always emitted.
    const bool hadDocument = m_currentDocId.has_value();
    m_currentDocId.reset();
    m_currentDocData.reset();
    m_lastEdit.reset();
    if (hadDocument)
        Q_EMIT currentDocChanged();
    refreshEditing();
}

// ---- correcting a line

bool TranscriptView::rowsEditable() const
{
    // All five conditions must hold: there is a library, a document is watched, the watched
    // document is the opened one, no re-transcription is running, and there is no live text. A
    // live session's rows fail the watched test because appendRow clears the watched id.
    return m_library && m_watchedDocId && m_watchedDocId == m_currentDocId && !m_reTxBusy && m_liveText.isEmpty();
}

bool TranscriptView::canUndoEdit() const
{
    // Undo is offered only while no editor is open, and only for an edit made in the document that
    // is open now.
    return rowsEditable() && m_editingRow < 0 && m_lastEdit && m_lastEdit->transcriptId == m_currentDocId;
}

void TranscriptView::refreshEditing()
{
    // Only an editor that can no longer edit is closed. editingChanged is emitted either way,
    // because canUndoEdit may have changed too.
    if (m_editingRow >= 0 && !rowsEditable())
        m_editingRow = -1;
    Q_EMIT editingChanged();
}

void TranscriptView::setEditingRow(int row)
{
    if (row == m_editingRow)
        return;
    // No range check is done here; beginEdit checks the row against the model before it calls
    // this.
    m_editingRow = row;
    Q_EMIT editingChanged();
}

bool TranscriptView::beginEdit(int row)
{
    if (!rowsEditable() || row < 0 || row >= m_rows.count())
        return false;
    setEditingRow(row);
    return true;
}

void TranscriptView::cancelEdit()
{
    setEditingRow(-1);
}

// Runs one write of a line in the library; a refusal or failure becomes a notice.
std::optional<store::RowEdit> TranscriptView::writeLine(const std::function<std::optional<store::RowEdit>(store::Library &)> &write,
                                                        const QString &failurePrefix, bool *ok)
{
    *ok = false;
    // With no library, ok stays false and no notice is sent.
    if (!m_library)
        return std::nullopt;
    try {
        // ok is set only after write returns, so an exception leaves it false. A write that
        // returns nullopt still counts as a success.
        std::optional<store::RowEdit> edit = write(*m_library);
        *ok = true;
        return edit;
    } catch (...) {
        const QString why = describeException(std::current_exception());
        qCWarning(lcTranscript).noquote() << "[transcript]" << failurePrefix + why;
        // The same prefixed message goes to the log and to the user.
        Q_EMIT notice(failurePrefix + why);
        return std::nullopt;
    }
}

bool TranscriptView::saveEdit(int row, const QString &text)
{
    // Only the row whose editor is open can be saved, and only while a document is opened.
    if (row < 0 || row != m_editingRow || !m_currentDocId)
        return false;
    // For example, "   " trims to empty: the notice is sent and the editor stays open, because
    // m_editingRow is left unchanged.
    if (text.trimmed().isEmpty()) {
        Q_EMIT notice(QStringLiteral("A line cannot be left empty"));
        return false;
    }
    const QString docId = *m_currentDocId;
    bool ok = false;
    const std::optional<store::RowEdit> edit =
        writeLine([&](store::Library &library) { return library.editRow(docId, row, text); }, QStringLiteral("The line could not be saved: "), &ok);
    if (!ok)
        return false;
    // Without a RowEdit, the row and the previous undoable edit are left as they were, but the
    // editor still closes.
    if (edit) {
        m_lastEdit = edit;
        // Shown at once; the library's change, read in the next turn, brings the same text.
        m_rows.setText(row, edit->after);
    }
    m_editingRow = -1;
    // Emitted directly, which also tells the view that canUndoEdit may now be true.
    Q_EMIT editingChanged();
    return true;
}

void TranscriptView::editorFocusLost(int row, const QString &text)
{
    // When saving is refused (empty text or a library failure), the editor is closed here instead
    // of staying open as it would after saveEdit alone.
    if (row >= 0 && row == m_editingRow && !saveEdit(row, text))
        cancelEdit();
}

bool TranscriptView::undoEdit()
{
    if (!canUndoEdit())
        return false;
    // The edit is copied and forgotten before the write, so undo happens at most once, even when
    // the write fails.
    const store::RowEdit edit = *m_lastEdit;
    m_lastEdit.reset();
    bool ok = false;
    writeLine(
        [&](store::Library &library) {
            library.undoRowEdit(edit);
            // The lambda returns no RowEdit; only ok tells whether the write succeeded.
            return std::nullopt;
        },
        QStringLiteral("The line could not be restored: "), &ok);
    if (ok)
        m_rows.setText(edit.position, edit.before);
    Q_EMIT editingChanged();
    return ok;
}

} // namespace nolv::transcript
