#pragma once

#include "cloud/firestore/field_value.h"
#include "store/library.h"
#include "transcript/transcript_rows_model.h"

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>

#include <functional>
#include <optional>

namespace nolv::transcript {

// The transcript on screen: the rows (live or of an opened transcription), the live line of
// not-yet-final text, and the opened transcription, followed in the signed-in user's library
// while it is open.
class TranscriptView : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen")
    Q_PROPERTY(nolv::transcript::TranscriptRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(QString liveText READ liveText NOTIFY liveTextChanged)
    Q_PROPERTY(bool showsReadyText READ showsReadyText NOTIFY showsReadyTextChanged)
    Q_PROPERTY(QString readyText READ readyText CONSTANT)
    Q_PROPERTY(QString liveTimeText READ liveTimeText CONSTANT)
    Q_PROPERTY(QFont timeFont READ timeFont CONSTANT)
    Q_PROPERTY(QString currentDocId READ currentDocId NOTIFY currentDocChanged)
    Q_PROPERTY(bool reTxBusy READ reTxBusy NOTIFY reTxBusyChanged)
    // Correcting a line in place (see beginEdit()).
    Q_PROPERTY(bool rowsEditable READ rowsEditable NOTIFY editingChanged)
    Q_PROPERTY(int editingRow READ editingRow NOTIFY editingChanged)
    Q_PROPERTY(bool canUndoEdit READ canUndoEdit NOTIFY editingChanged)
    Q_PROPERTY(QString editLineText READ editLineText CONSTANT)
    Q_PROPERTY(QString lineEditorName READ lineEditorName CONSTANT)

public:
    explicit TranscriptView(QObject *parent = nullptr);
    ~TranscriptView() override;

    // The library that opened transcriptions are followed in (not owned; none: nobody is
    // signed in).
    void setLibrary(store::Library *library);
    store::Library *library() const { return m_library; }

    TranscriptRowsModel *rows() { return &m_rows; }
    const TranscriptRowsModel *rows() const { return &m_rows; }

    const QString &liveText() const { return m_liveText; }
    bool showsReadyText() const { return m_rows.count() == 0 && m_liveText.isEmpty(); }
    static QString readyText();
    static QString liveTimeText();
    // The time column's font: digits of equal width, so the column does not wobble.
    static QFont timeFont();

    // Width of a row's time column (-1: the narrow form, time above the text).
    Q_INVOKABLE qreal timeColumnWidth(const QString &timeText, qreal maxWidth) const;
    // Width of the live row's "…" column, measured on the widest ordinary time text.
    Q_INVOKABLE qreal liveColumnWidth(qreal maxWidth) const;

    // ---- Correcting a line in place
    //
    // The rows of the opened transcription can be corrected one line at a time once they are
    // shown and followed (watchCurrentDoc()): not the rows of a live session, nor while a
    // re-transcription that will replace them is queued or running. A saved line goes to the
    // library (store::Library::editRow: applied here at once, queued for the cloud), and right
    // after it undoEdit() gives the line its earlier text back the same way.
    bool rowsEditable() const;
    // The row whose editor is open; -1 when none.
    int editingRow() const { return m_editingRow; }
    bool canUndoEdit() const;
    static QString editLineText() { return QStringLiteral("Edit line"); }
    static QString lineEditorName() { return QStringLiteral("Line text"); }

    // Opens the editor of `row` (closing another one unsaved); false when it cannot be edited.
    Q_INVOKABLE bool beginEdit(int row);
    // Saves the text of `row`'s open editor: true when the editor closes (saved, or the same
    // text). Text that is empty once trimmed is refused: the line keeps its text, the editor
    // stays open and the notice says why; so does a failure of the library. False, doing
    // nothing, when `row`'s editor is not the open one.
    Q_INVOKABLE bool saveEdit(int row, const QString &text);
    // `row`'s editor lost the focus: its text is saved as by saveEdit(), and when that is
    // refused the editor closes anyway, the line keeping its text (the notice says so).
    Q_INVOKABLE void editorFocusLost(int row, const QString &text);
    // Closes the editor; the line keeps its text.
    Q_INVOKABLE void cancelEdit();
    // Gives the line last corrected its earlier text back; refused, with a notice, when its rows
    // were replaced since. Only right after the edit: opening another transcription, clearing
    // the screen or another change of that line forgets it.
    Q_INVOKABLE bool undoEdit();

    // Live rows.
    void appendRow(TranscriptRow row);
    void appendLiveText(const QString &text);
    void clearLiveText();

    // The opened transcription: its id and fields as last seen (all but "segments", which are
    // the rows), and whether a re-transcription of it is queued or running.
    const std::optional<QString> &currentDocIdValue() const { return m_currentDocId; }
    QString currentDocId() const { return m_currentDocId.value_or(QString()); }
    const std::optional<cloud::FieldMap> &currentDocData() const { return m_currentDocData; }
    bool reTxBusy() const { return m_reTxBusy; }
    void setReTxBusy(bool busy);

    // First step of opening a saved transcription: from now on only its changes count.
    void setCurrentDocument(const QString &docId, const cloud::FieldMap &fields);
    // Shows `rows` in place of the current ones.
    void showRows(QList<TranscriptRow> rows);

    // Follows the transcription `docId` in the library: every committed change of it (here or,
    // through sync, elsewhere) replaces the rows, the fields and reTxBusy with what the library
    // then holds, while it is still the opened one; its removal is told through
    // openedDocumentDeleted() (the rows stay until the screen moves on). Never scrolls, never
    // touches the live line. Replaces the previous watch at once (no change reaches it
    // afterwards).
    void watchCurrentDoc(const QString &docId);
    void cancelWatch();

    // A fresh screen for a new live transcription: no rows, no live line, no document.
    void clearForNewTranscription();

    // After the next frame, the view jumps to the end of the transcript.
    void scrollToEnd() { Q_EMIT scrollToEndRequested(); }

Q_SIGNALS:
    void liveTextChanged();
    void showsReadyTextChanged();
    void currentDocChanged();
    void reTxBusyChanged();
    void scrollToEndRequested();
    // A change of the opened transcription arrived; its rows are shown in the next turn, if
    // it is still the opened one then.
    void snapshotArrived(const QString &docId);
    // The opened transcription's document was deleted (here or on another computer), while it
    // is still the opened one. Told once per opening, in a later turn of the event loop.
    void openedDocumentDeleted(const QString &docId);
    void editingChanged();
    // A transient message for the user (a line that could not be saved or restored).
    void notice(const QString &text);

private:
    void setLiveText(QString text);
    void onLibraryChanged(const QString &docId, const store::TranscriptChanges &changes);
    void applyChange(const QString &docId);
    void updateShowsReadyText();
    void setEditingRow(int row);
    // After a change of what rowsEditable() depends on: an open editor of rows that can no
    // longer be edited closes; editingChanged() is emitted.
    void refreshEditing();
    std::optional<store::RowEdit> writeLine(const std::function<std::optional<store::RowEdit>(store::Library &)> &write,
                                            const QString &failurePrefix, bool *ok);

    TranscriptRowsModel m_rows;
    QString m_liveText;
    std::optional<QString> m_currentDocId;
    std::optional<cloud::FieldMap> m_currentDocData;
    bool m_reTxBusy = false;
    bool m_showsReadyText = true;
    QPointer<store::Library> m_library;
    QMetaObject::Connection m_watch;
    QMetaObject::Connection m_watchEnd;
    quint64 m_watchGeneration = 0; // a new value at every watch and cancel
    std::optional<QString> m_watchedDocId; // the transcription whose rows are shown and followed
    int m_editingRow = -1;
    std::optional<store::RowEdit> m_lastEdit; // what undoEdit() undoes
};

// A re-transcription of the document is queued or running.
bool reTxInProgress(const cloud::FieldMap &fields);

} // namespace nolv::transcript
