#pragma once

#include "cloud/firestore/firestore.h"
#include "cloud/firestore/field_value.h"
#include "transcript/transcript_rows_model.h"

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>

#include <memory>
#include <optional>


namespace nolv::transcript {

// The transcript on screen: the rows (live or of an opened transcription), the live line of
// not-yet-final text, and the opened transcription's document, followed while it is open.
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

public:
    explicit TranscriptView(QObject *parent = nullptr);
    ~TranscriptView() override;

    // The document store that opened transcriptions are followed in (not owned).
    void setFirestore(cloud::Firestore *firestore) { m_firestore = firestore; }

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

    // Live rows.
    void appendRow(TranscriptRow row);
    void appendLiveText(const QString &text);
    void clearLiveText();

    // The opened transcription: its id and fields as last seen, and whether a
    // re-transcription of it is queued or running.
    const std::optional<QString> &currentDocIdValue() const { return m_currentDocId; }
    QString currentDocId() const { return m_currentDocId.value_or(QString()); }
    const std::optional<cloud::FieldMap> &currentDocData() const { return m_currentDocData; }
    bool reTxBusy() const { return m_reTxBusy; }
    void setReTxBusy(bool busy);

    // First step of opening a saved transcription: from now on only its snapshots count.
    void setCurrentDocument(const QString &docId, const cloud::FieldMap &fields);
    // Shows the rows of a document's fields in place of the current ones.
    void showDocumentRows(const cloud::FieldMap &fields);

    // Follows "users/<uid>/transcriptions/<docId>": every snapshot of an existing document
    // replaces the rows, the fields and reTxBusy while that document is still the opened one;
    // a snapshot saying it no longer exists is told through openedDocumentDeleted() (the rows
    // stay until the screen moves on). Never scrolls, never touches the live line. Replaces
    // the previous listener.
    // The previous listener is removed at once (no callback of it runs afterwards).
    void watchCurrentDoc(const QString &uid, const QString &docId);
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
    // A snapshot of the opened document arrived; its rows are shown in the next turn, if it
    // is still the opened one then.
    void snapshotArrived(const QString &docId);
    // The opened transcription's document was deleted (here or on another computer), while it
    // is still the opened one. Told once per opening, in a later turn of the event loop.
    void openedDocumentDeleted(const QString &docId);

private:
    void setLiveText(QString text);
    void onSnapshot(const QString &docId, const cloud::Document &document);
    void applySnapshot(const QString &docId, QList<TranscriptRow> rows, cloud::FieldMap fields);
    void updateShowsReadyText();

    TranscriptRowsModel m_rows;
    QString m_liveText;
    std::optional<QString> m_currentDocId;
    std::optional<cloud::FieldMap> m_currentDocData;
    bool m_reTxBusy = false;
    bool m_showsReadyText = true;
    QPointer<cloud::Firestore> m_firestore;
    std::unique_ptr<cloud::ListenerRegistration> m_docSubscription;
};

// The rows of a transcript document's fields (its "segments"; none when missing).
QList<TranscriptRow> rowsOfDocument(const cloud::FieldMap &fields);
// A re-transcription of the document is queued or running.
bool reTxInProgress(const cloud::FieldMap &fields);

} // namespace nolv::transcript
