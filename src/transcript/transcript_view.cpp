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

void TranscriptView::showRows(QList<TranscriptRow> rows)
{
    m_rows.replaceAll(std::move(rows));
}

void TranscriptView::setLibrary(store::Library *library)
{
    if (library == m_library)
        return;
    cancelWatch();
    m_library = library;
}

void TranscriptView::watchCurrentDoc(const QString &docId)
{
    cancelWatch();
    if (!m_library)
        return;
    const quint64 generation = m_watchGeneration;
    m_watch = connect(m_library, &store::Library::transcriptsChanged, this, [this, docId, generation](const store::TranscriptChanges &changes) {
        if (generation == m_watchGeneration && changes.touches(docId))
            onLibraryChanged(docId, changes);
    });
}

void TranscriptView::cancelWatch()
{
    ++m_watchGeneration;
    disconnect(m_watch);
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
    Q_EMIT snapshotArrived(docId);
}

void TranscriptView::applyChange(const QString &docId)
{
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
    setReTxBusy(reTxInProgress(transcript->fields));
    m_currentDocData = std::move(transcript->fields);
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
