#include "sidebar/open_transcript_action.h"

#include "core/exception.h"
#include "core/guarded_task.h"
#include "player/inline_player.h"
#include "sidebar/sidebar_log.h"
#include "transcript/transcript_view.h"

#include <QPointer>

namespace nolv::sidebar {

OpenTranscriptAction::OpenTranscriptAction(transcript::TranscriptView &view, player::InlinePlayer &player, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_player(player)
    , m_hooks(std::move(hooks))
{
}

void OpenTranscriptAction::start(const QString &docId, std::shared_ptr<const cloud::FieldMap> fields)
{
    startGuarded(this, open(docId, std::move(fields)), [] {});
}

QCoro::Task<> OpenTranscriptAction::open(QString docId, cloud::FieldMap fields)
{
    return open(std::move(docId), std::make_shared<const cloud::FieldMap>(std::move(fields)));
}

QCoro::Task<> OpenTranscriptAction::open(QString docId, std::shared_ptr<const cloud::FieldMap> shared)
{
    const cloud::FieldMap &fields = *shared; // kept alive by `shared`, a parameter of this frame
    QPointer<OpenTranscriptAction> self(this);
    // Still ours: the action lives and no other transcription was opened meanwhile.
    const auto stillOpen = [&] { return self && self->m_view.currentDocIdValue() == docId; };

    m_view.setCurrentDocument(docId, fields);
    m_player.closeInlinePlayer();
    if (m_hooks.forceStopIfRunning) {
        auto forceStop = m_hooks.forceStopIfRunning;
        co_await forceStop();
        if (!stillOpen())
            co_return;
    }

    m_view.clearLiveText();
    if (m_hooks.enterReview)
        m_hooks.enterReview();
    m_view.showDocumentRows(fields);
    m_view.scrollToEnd();

    QString failure;
    try {
        co_await m_player.loadPlaybackForDoc(fields);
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
    if (!stillOpen())
        co_return;

    if (const std::optional<QString> uid = m_hooks.currentUid ? m_hooks.currentUid() : std::nullopt)
        m_view.watchCurrentDoc(*uid, docId);
    Q_EMIT finished(docId);
}

} // namespace nolv::sidebar
