#include "transcript/transcript_view.h"

#include "cloud/firestore/firestore.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/retx_status.h"
#include "cloud/model/segments.h"
#include "transcript/time_format.h"
#include "transcript/transcript_log.h"
#include "transcript/ts_box_width.h"

namespace nolv::transcript {

QList<TranscriptRow> rowsOfDocument(const cloud::FieldMap &fields)
{
    return cloud::model::readSegments(cloud::fieldOf(fields, cloud::model::transcript::segments));
}

bool reTxInProgress(const cloud::FieldMap &fields)
{
    return cloud::model::ReTxStatus::decode(cloud::fieldOf(fields, cloud::model::transcript::reTx)).inProgress();
}

TranscriptView::TranscriptView(QObject *parent)
    : QObject(parent)
{
    connect(&m_rows, &TranscriptRowsModel::countChanged, this, &TranscriptView::updateShowsReadyText);
}

TranscriptView::~TranscriptView()
{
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
    return computeTsBoxWidth(timeFont(), timeText, maxWidth);
}

qreal TranscriptView::liveColumnWidth(qreal maxWidth) const
{
    return computeTsBoxWidth(timeFont(), liveTimeSample(), maxWidth);
}

void TranscriptView::appendRow(TranscriptRow row)
{
    m_rows.append(std::move(row));
}

void TranscriptView::appendLiveText(const QString &text)
{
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
    m_liveText = std::move(text);
    Q_EMIT liveTextChanged();
    updateShowsReadyText();
}

void TranscriptView::updateShowsReadyText()
{
    const bool shows = showsReadyText();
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
}

void TranscriptView::setCurrentDocument(const QString &docId, const cloud::FieldMap &fields)
{
    m_currentDocId = docId;
    m_currentDocData = fields;
    Q_EMIT currentDocChanged();
}

void TranscriptView::showDocumentRows(const cloud::FieldMap &fields)
{
    m_rows.replaceAll(rowsOfDocument(fields));
}

void TranscriptView::watchCurrentDoc(const QString &uid, const QString &docId)
{
    cancelWatch();
    if (!m_firestore)
        return;
    QPointer<TranscriptView> self(this);
    m_docSubscription = m_firestore->listenDocument(
        cloud::model::transcriptDocPath(uid, docId),
        [self, docId](const cloud::Document &document) {
            if (self)
                self->onSnapshot(docId, document);
        },
        [docId](const cloud::CloudError &error) {
            // The view keeps what it shows; the next open follows the document again.
            qCWarning(lcTranscript).noquote() << "[transcript] listening to" << docId << "ended:" << error.toString();
        });
}

void TranscriptView::cancelWatch()
{
    if (auto subscription = std::move(m_docSubscription))
        subscription->remove();
}

void TranscriptView::onSnapshot(const QString &docId, const cloud::Document &document)
{
    // A document that is no longer the opened one never replaces the rows of the one now shown.
    if (m_currentDocId != docId)
        return;
    if (!document.exists) {
        // Gone: told in the next turn, once, if the screen still shows it then; the listener
        // (whose callback this is) is removed there too.
        QMetaObject::invokeMethod(
            this,
            [this, docId] {
                if (m_currentDocId != docId || !m_docSubscription)
                    return;
                cancelWatch();
                Q_EMIT openedDocumentDeleted(docId);
            },
            Qt::QueuedConnection);
        return;
    }
    QList<TranscriptRow> rows = rowsOfDocument(document.fields);
    // Applied in the next turn, as one screen update; the identity is checked again there,
    // since another transcription may have been opened in between.
    QMetaObject::invokeMethod(
        this, [this, docId, rows = std::move(rows), fields = document.fields]() mutable { applySnapshot(docId, std::move(rows), std::move(fields)); },
        Qt::QueuedConnection);
    Q_EMIT snapshotArrived(docId);
}

void TranscriptView::applySnapshot(const QString &docId, QList<TranscriptRow> rows, cloud::FieldMap fields)
{
    if (m_currentDocId != docId)
        return;
    m_rows.replaceAll(std::move(rows));
    setReTxBusy(reTxInProgress(fields));
    m_currentDocData = std::move(fields);
    Q_EMIT currentDocChanged();
}

void TranscriptView::clearForNewTranscription()
{
    cancelWatch();
    m_rows.clear();
    setLiveText({});
    setReTxBusy(false);
    const bool hadDocument = m_currentDocId.has_value();
    m_currentDocId.reset();
    m_currentDocData.reset();
    if (hadDocument)
        Q_EMIT currentDocChanged();
}

} // namespace nolv::transcript
