#include "sidebar/open_transcript_action.h"

#include "core/exception.h"
#include "core/guarded_task.h"
#include "player/inline_player.h"
#include "sidebar/sidebar_log.h"
#include "store/library.h"
#include "transcript/transcript_view.h"

#include <QPointer>

namespace nolv::sidebar {
namespace {

// Reads from the library; none when there is no library or it cannot be read (logged).
template<typename Read>
auto readFrom(store::Library *library, const QString &docId, Read read) -> decltype(read(*library))
{
    if (!library)
        return std::nullopt;
    try {
        return read(*library);
    } catch (...) {
        qCWarning(lcSidebar).noquote() << "[sidebar] reading" << docId << "failed:" << describeException(std::current_exception());
        return std::nullopt;
    }
}

} // namespace

OpenTranscriptAction::OpenTranscriptAction(transcript::TranscriptView &view, player::InlinePlayer &player, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_player(player)
    , m_hooks(std::move(hooks))
{
}

void OpenTranscriptAction::start(const QString &docId)
{
    startGuarded(this, open(docId), [] {});
}

QCoro::Task<> OpenTranscriptAction::open(QString docId)
{
    QPointer<OpenTranscriptAction> self(this);
    // Still ours: the action lives and no other transcription was opened meanwhile.
    const auto stillOpen = [&] { return self && self->m_view.currentDocIdValue() == docId; };

    // The fields only (no rows) until the session is stopped: the rows are read once, after.
    const std::optional<cloud::FieldMap> fields =
        readFrom(m_view.library(), docId, [&](store::Library &library) { return library.fields(docId); });
    if (!fields)
        co_return;
    m_view.setCurrentDocument(docId, *fields);
    m_player.closeInlinePlayer();
    if (m_hooks.forceStopIfRunning) {
        auto forceStop = m_hooks.forceStopIfRunning;
        co_await forceStop();
        if (!stillOpen())
            co_return;
    }
    // As the library holds it now (a change may have come in during the stop).
    std::optional<store::StoredTranscript> transcript =
        readFrom(m_view.library(), docId, [&](store::Library &library) { return library.transcript(docId); });
    if (!transcript || transcript->draft)
        co_return;
    m_view.setCurrentDocument(docId, transcript->fields);

    m_view.clearLiveText();
    if (m_hooks.enterReview)
        m_hooks.enterReview();
    m_view.showRows(std::move(transcript->rows));
    m_view.scrollToEnd();
    m_view.watchCurrentDoc(docId);

    const cloud::FieldMap shown = transcript->fields;
    QString failure;
    try {
        co_await m_player.loadPlaybackForDoc(shown);
    } catch (const Exception &error) {
        failure = error.message();
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!failure.isEmpty()) {
        const QString why = failure;
        if (self) {
            qCWarning(lcSidebar).noquote() << "[sidebar] the recording of" << docId << "could not be played:" << why;
            Q_EMIT notice(QStringLiteral("The recording could not be played: ") + why);
        }
    }
    if (stillOpen())
        Q_EMIT finished(docId);
}

} // namespace nolv::sidebar
