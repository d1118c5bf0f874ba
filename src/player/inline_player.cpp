/*
 * Drives the playback row. loadPlaybackForDoc() turns a transcript's fields into candidate storage
 * paths for load(). load() asks for the MP3's download address, then the WAV's, through lookUp()
 * and loads the first address found into the MediaBackend. A generation counter, bumped by each
 * load and close, lets a coroutine that resumes late see that it was superseded and leave the
 * state alone. Backend reports update the fields behind the QML properties, and each change emits
 * changed().
 */
#include "player/inline_player.h"

#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "core/exception.h"
#include "player/player_log.h"
#include "transcript/time_format.h"

#include <QPointer>

#include <algorithm>
#include <cstdlib>

namespace nolv::player {
namespace {

// A text field of the document as stored, or empty.
QString textOf(const cloud::FieldMap &fields, QLatin1StringView key)
{
    const cloud::FieldValue &value = cloud::fieldOf(fields, key);
    // A value that is not text reads as empty.
    return value.isString() ? value.toString() : QString();
}

} // namespace

InlinePlayer::InlinePlayer(std::unique_ptr<MediaBackend> backend, Services services, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_services(std::move(services))
{
    connect(m_backend.get(), &MediaBackend::stateReported, this, &InlinePlayer::onState);
    connect(m_backend.get(), &MediaBackend::durationReported, this, &InlinePlayer::onDuration);
    connect(m_backend.get(), &MediaBackend::positionReported, this, &InlinePlayer::onPosition);
}

InlinePlayer::~InlinePlayer()
{
    // Reports of a backend being torn down reach nobody.
    m_backend->disconnect(this);
}

void InlinePlayer::setReviewMode(bool reviewMode)
{
    if (reviewMode == m_reviewMode)
        return;
    m_reviewMode = reviewMode;
    Q_EMIT changed();
}

QString InlinePlayer::positionText() const
{
    return transcript::fmtMmSs(m_position) + QStringLiteral(" / ") + transcript::fmtMmSs(m_duration);
}

double InlinePlayer::sliderValue() const
{
    // With no known duration the slider sits at 0 against a maximum of 1.
    if (m_duration <= 0)
        return 0.0;
    // Clamped so a position past the duration cannot overshoot the slider: position 5100 with
    // duration 5000 gives 5000.
    return double(std::clamp<qint64>(m_position, 0, m_duration));
}

QCoro::Task<std::optional<QUrl>> InlinePlayer::lookUp(QString path)
{
    // A failed request counts as a missing object: the next candidate is tried.
    auto request = m_services.downloadUrl; // a copy: `this` may be gone when it finishes
    try {
        const QUrl url = co_await request(path);
        co_return url;
    } catch (...) {
        qCDebug(lcPlayer).noquote() << "[player] no download address for" << path << "-" << describeException(std::current_exception());
        co_return std::nullopt;
    }
}

QCoro::Task<> InlinePlayer::loadPlaybackForDoc(const cloud::FieldMap &data)
{
    // Not a coroutine: only the two fields it needs are read, before anything is awaited.
    const std::optional<QString> uid = m_services.currentUid ? m_services.currentUid() : std::nullopt;
    if (!uid)
        return []() -> QCoro::Task<> { co_return; }();
    namespace transcript = cloud::model::transcript;
    const cloud::model::RecordingCandidates candidates =
        cloud::model::recordingCandidates(*uid, textOf(data, transcript::recordingStamp), textOf(data, transcript::recordingSrcPath));
    // With neither candidate path, load() clears the row at once and never shows a spinner.
    return load(candidates.converted, candidates.source);
}

QCoro::Task<> InlinePlayer::load(std::optional<QString> converted, std::optional<QString> source)
{
    // Records this call's generation; a later load or close bumps m_generation, which turns
    // current() false.
    const quint64 generation = ++m_generation;
    // QPointer lets current() notice that the player was destroyed during an await, without
    // touching the freed object.
    QPointer<InlinePlayer> self(this);
    const auto current = [&] { return self && self->m_generation == generation; };

    // State is reset and announced before the first await, so the old bar goes at once; loading is
    // shown only when there is a path to look up.
    m_backend->stop();
    const bool hasRecording = converted || source;
    m_playerLoading = hasRecording;
    m_playerAvailable = hasRecording;
    m_playbackUrl.reset();
    Q_EMIT changed();

    std::optional<QUrl> url;
    if (converted) {
        const QString path = *converted;
        url = co_await lookUp(path);
        if (!current())
            co_return;
    }
    // The source WAV is tried only when there is no converted path or its lookup found nothing.
    if (!url && source) {
        const QString path = *source;
        url = co_await lookUp(path);
        if (!current())
            co_return;
    }

    // Both lookups came back empty: this is the no-recording state, with neither spinner nor bar.
    if (!url) {
        m_playbackUrl.reset();
        m_playerAvailable = false;
        m_playerLoading = false;
        Q_EMIT changed();
        co_return;
    }

    // The failure is held rather than thrown at once, so the loading flag is cleared and announced
    // before the exception propagates.
    std::exception_ptr failure;
    try {
        const QUrl address = *url;
        co_await m_backend->load(address);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current())
        co_return; // superseded: whatever it came to, it is no longer wanted
    if (!failure) {
        m_playbackUrl = url;
        m_playerAvailable = true;
    }
    m_playerLoading = false;
    Q_EMIT changed();
    if (failure)
        std::rethrow_exception(failure);
}

void InlinePlayer::closeInlinePlayer()
{
    // Bumping the generation makes any load still under way drop its result.
    ++m_generation;
    try {
        m_backend->stop();
    } catch (...) {
        // Closing goes on whatever the player says.
    }
    m_playbackUrl.reset();
    m_duration = 0;
    m_position = 0;
    m_playing = false;
    m_playerLoading = false;
    m_playerAvailable = false;
    Q_EMIT changed();
}

void InlinePlayer::togglePlayPause()
{
    // Ignored while loading or with nothing loaded, so play is only asked of an address that
    // loaded.
    if (m_playerLoading || !m_playbackUrl)
        return;
    if (m_playing)
        m_backend->pause();
    else
        m_backend->play();
}

void InlinePlayer::seek(double ms)
{
    if (!m_playbackUrl)
        return;
    m_backend->seek(qRound64(ms));
}

void InlinePlayer::onState(bool playing, bool endReached)
{
    if (playing != m_playing) {
        m_playing = playing;
        Q_EMIT changed();
    }
    if (!endReached)
        return;
    // Back to the start, paused.
    try {
        // If the backend throws here, the position stays as last reported.
        m_backend->seek(0);
        m_backend->pause();
    } catch (...) {
        return;
    }
    m_position = 0;
    Q_EMIT changed();
}

void InlinePlayer::onDuration(qint64 ms)
{
    if (ms == m_duration)
        return;
    m_duration = ms;
    Q_EMIT changed();
}

void InlinePlayer::onPosition(qint64 ms)
{
    // Reports within 250 ms of the last shown one are dropped: after 1000, a report of 1200 is
    // ignored and 1250 is shown. The difference is absolute, so a backward jump of 250 ms or more
    // shows too.
    if (std::abs(ms - m_lastPositionUiMs) < 250)
        return;
    m_lastPositionUiMs = ms;
    m_position = ms;
    Q_EMIT changed();
}

} // namespace nolv::player
