#include "retranscribe/retranscribe_command.h"

#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "core/exception.h"
#include "core/guarded_task.h"
#include "player/inline_player.h"
#include "retranscribe/background_retranscriber.h"
#include "retranscribe/retranscribe_log.h"
#include "store/library.h"
#include "transcript/transcript_view.h"

namespace nolv::retranscribe {
namespace {

namespace fields = cloud::model::transcript;

// A text field trimmed; none when absent or not text.
std::optional<QString> trimmedText(const cloud::FieldMap &map, QLatin1StringView key)
{
    const cloud::FieldValue &value = cloud::fieldOf(map, key);
    if (!value.isString())
        return std::nullopt;
    return value.toString().trimmed();
}

} // namespace

// A class rather than a scope guard's lambda, for the reason given at detail::RemovedOnExit.
class RetranscribeCommand::PressUnderWay
{
public:
    explicit PressUnderWay(RetranscribeCommand *command)
        : m_command(command)
    {
        m_command->setPressUnderWay(true);
    }
    ~PressUnderWay()
    {
        if (m_command)
            m_command->setPressUnderWay(false);
    }
    PressUnderWay(const PressUnderWay &) = delete;
    PressUnderWay &operator=(const PressUnderWay &) = delete;

private:
    QPointer<RetranscribeCommand> m_command;
};

RetranscribeCommand::RetranscribeCommand(QObject *parent)
    : QObject(parent)
{
}

RetranscribeCommand::~RetranscribeCommand() = default;

void RetranscribeCommand::setRetranscriber(BackgroundRetranscriber *retranscriber)
{
    if (retranscriber == m_retranscriber)
        return;
    if (m_retranscriber)
        disconnect(m_retranscriber, nullptr, this, nullptr);
    m_retranscriber = retranscriber;
    if (retranscriber)
        connect(retranscriber, &QObject::destroyed, this, &RetranscribeCommand::stateChanged);
    Q_EMIT stateChanged();
}

void RetranscribeCommand::setView(transcript::TranscriptView *view)
{
    if (view == m_view)
        return;
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    m_view = view;
    if (view) {
        connect(view, &QObject::destroyed, this, &RetranscribeCommand::stateChanged);
        connect(view, &transcript::TranscriptView::reTxBusyChanged, this, &RetranscribeCommand::stateChanged);
    }
    Q_EMIT stateChanged();
}

void RetranscribeCommand::setPlayer(player::InlinePlayer *player)
{
    if (player == m_player)
        return;
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    if (player) {
        connect(player, &QObject::destroyed, this, &RetranscribeCommand::stateChanged);
        connect(player, &player::InlinePlayer::changed, this, &RetranscribeCommand::stateChanged);
    }
    Q_EMIT stateChanged();
}

void RetranscribeCommand::setApiKey(const QString &apiKey)
{
    if (apiKey == m_apiKey)
        return;
    m_apiKey = apiKey;
    Q_EMIT stateChanged();
}

bool RetranscribeCommand::shown() const
{
    return m_player && m_player->barShown();
}

bool RetranscribeCommand::busy() const
{
    return m_pressUnderWay || (m_view && m_view->reTxBusy());
}

void RetranscribeCommand::setPressUnderWay(bool underWay)
{
    if (underWay == m_pressUnderWay)
        return;
    m_pressUnderWay = underWay;
    Q_EMIT stateChanged();
}

bool RetranscribeCommand::enabled() const
{
    return m_retranscriber && m_view && !busy();
}

QString RetranscribeCommand::text()
{
    return QStringLiteral("Re-transcribe");
}

QString RetranscribeCommand::accessibleName() const
{
    return busy() ? QStringLiteral("Re-transcribing") : text();
}

void RetranscribeCommand::trigger()
{
    if (!enabled() || m_confirming)
        return;
    if (replacesEditedLines())
        setConfirming(true);
    else
        start();
}

void RetranscribeCommand::confirm()
{
    if (!m_confirming)
        return;
    setConfirming(false);
    if (enabled())
        start();
}

void RetranscribeCommand::cancelConfirmation()
{
    setConfirming(false);
}

QString RetranscribeCommand::confirmationTitle()
{
    return QStringLiteral("Edited lines will be replaced");
}

QString RetranscribeCommand::confirmationText()
{
    return QStringLiteral("Re-transcribing replaces every line of this transcription, the lines you corrected included.");
}

QString RetranscribeCommand::cancelText()
{
    return QStringLiteral("Cancel");
}

void RetranscribeCommand::setConfirming(bool confirming)
{
    if (confirming == m_confirming)
        return;
    m_confirming = confirming;
    Q_EMIT stateChanged();
}

bool RetranscribeCommand::replacesEditedLines() const
{
    // Without a user, a transcription or a key the press ends in nothing or a notice: no
    // question first.
    if (!m_retranscriber || !m_view || !m_retranscriber->signedInUid() || !m_view->currentDocIdValue() || !m_view->currentDocData()
        || m_apiKey.isEmpty())
        return false;
    store::Library *library = m_view->library();
    if (!library)
        return false;
    try {
        return library->hasEditedRows(*m_view->currentDocIdValue());
    } catch (...) {
        // Unknown: asking costs a click, not asking may cost the user's corrections.
        qCWarning(lcReTx).noquote() << "[reTx] could not read whether lines were corrected:" << describeException(std::current_exception());
        return true;
    }
}

void RetranscribeCommand::start()
{
    startGuarded(this, run(), {}, [this](const std::exception_ptr &error) {
        Q_EMIT notice(QStringLiteral("Could not start the re-transcription: ") + describeException(error), kNoticeMs);
    });
}

QCoro::Task<> RetranscribeCommand::run()
{
    // Everything the command needs after a wait is copied or guarded here.
    QPointer<BackgroundRetranscriber> retranscriber = m_retranscriber;
    QPointer<transcript::TranscriptView> view = m_view;
    if (!retranscriber || !view)
        co_return;
    const std::optional<QString> uid = retranscriber->signedInUid();
    const std::optional<QString> docId = view->currentDocIdValue();
    const std::optional<cloud::FieldMap> data = view->currentDocData();
    if (!uid || !docId || !data)
        co_return;
    const QString apiKey = m_apiKey;
    if (apiKey.isEmpty()) {
        Q_EMIT notice(QStringLiteral("Missing API key"), kNoticeMs);
        co_return;
    }
    // Busy from here, before the first wait, until the job is queued or the command gives up:
    // a second press meanwhile would queue a second paid job.
    if (m_pressUnderWay)
        co_return;
    const PressUnderWay pressUnderWay(this);

    const cloud::model::RecordingCandidates candidates = cloud::model::recordingCandidates(
        *uid, trimmedText(*data, fields::recordingStamp).value_or(QString()), trimmedText(*data, fields::recordingSrcPath).value_or(QString()));
    std::optional<QString> path;
    if (candidates.converted) {
        try {
            if (co_await retranscriber->recordings().exists(*candidates.converted))
                path = candidates.converted;
        } catch (...) {
            // Not converted (or not readable): the source recording is sent instead.
            qCDebug(lcReTx).noquote() << "[reTx] no converted recording:" << describeException(std::current_exception());
        }
        if (!retranscriber || !view)
            co_return;
    }
    if (!path)
        path = candidates.source;
    if (!path) {
        Q_EMIT notice(QStringLiteral("No audio file found for this item"), kNoticeMs);
        co_return;
    }

    // The spinner shows at once; the watcher keeps it in step with the document from now on.
    if (view->currentDocIdValue() == docId)
        view->setReTxBusy(true);
    const QString languageCode = trimmedText(*data, fields::languageCode).value_or(QStringLiteral("auto"));
    try {
        co_await retranscriber->enqueue(apiKey, *docId, languageCode, *path);
    } catch (...) {
        // Nothing was queued and no "queued" status will come back: the button would stay
        // disabled. It goes back to what the document itself says, and the failure is shown.
        if (view && view->currentDocIdValue() == docId && view->currentDocData())
            view->setReTxBusy(transcript::reTxInProgress(*view->currentDocData()));
        throw;
    }
}

} // namespace nolv::retranscribe
