#pragma once

#include "cloud/firestore/field_value.h"
#include "player/media_backend.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace nolv::player {

// The inline player of the home screen's playback row: finds an opened transcription's
// recording in Storage (the converted ".mp3" first, else the source WAV), loads it, and keeps
// what the player bar shows: play/pause, "MM:SS / MM:SS" and a seek slider in milliseconds.
//
// States: hidden (no address, not loading), loading (spinner), no recording, ready, playing.
// Position reports are shown only after a change of at least 250 ms; reaching the end
// rewinds to the start, paused. Every load and close supersedes the loads still under way:
// a lookup or load that finishes late changes nothing.
// The home screen makes one per screen (QtMediaBackend, or a test's own), keeps `reviewMode`
// up to date, closes it on "New transcription", sign-out and Start, and hands it to PlayerBar's
// `player` (PlayerSpinner shows while spinnerShown, PlayerBar while barShown).
class InlinePlayer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen")
    Q_PROPERTY(QUrl playbackUrl READ playbackUrl NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool playerLoading READ playerLoading NOTIFY changed)
    Q_PROPERTY(bool playerAvailable READ playerAvailable NOTIFY changed)
    Q_PROPERTY(qint64 position READ position NOTIFY changed)
    Q_PROPERTY(qint64 duration READ duration NOTIFY changed)
    // The playback row is shown in review mode only; the home screen keeps this up to date.
    Q_PROPERTY(bool reviewMode READ reviewMode WRITE setReviewMode NOTIFY changed)
    Q_PROPERTY(bool spinnerShown READ spinnerShown NOTIFY changed)
    Q_PROPERTY(bool barShown READ barShown NOTIFY changed)
    Q_PROPERTY(QString positionText READ positionText NOTIFY changed)
    Q_PROPERTY(double sliderMaximum READ sliderMaximum NOTIFY changed)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY changed)
    // "Pause" while playing, "Play" otherwise (tooltip and accessible name of the button).
    Q_PROPERTY(QString playPauseText READ playPauseText NOTIFY changed)
    Q_PROPERTY(bool playPauseEnabled READ playPauseEnabled NOTIFY changed)

public:
    // Who is signed in (none: nobody), and the download address of a storage object (throws
    // when there is none, e.g. "object-not-found").
    struct Services
    {
        std::function<std::optional<QString>()> currentUid;
        std::function<QCoro::Task<QUrl>(QString path)> downloadUrl;
    };

    InlinePlayer(std::unique_ptr<MediaBackend> backend, Services services, QObject *parent = nullptr);
    ~InlinePlayer() override;

    // Finds and loads the recording of a transcript document's fields. Does nothing while
    // nobody is signed in. A document without a recording (none, or only a stamp that is not
    // one, or a source path outside the user's storage) never shows a spinner. Throws when the
    // player cannot load the address found; then neither spinner nor bar is shown. A load
    // superseded by a later load or close ends quietly.
    QCoro::Task<> loadPlaybackForDoc(const cloud::FieldMap &data);
    // Stops and hides the player (opening a transcription, "New transcription", sign-out,
    // Start).
    Q_INVOKABLE void closeInlinePlayer();

    QUrl playbackUrl() const { return m_playbackUrl.value_or(QUrl()); }
    bool hasPlayback() const { return m_playbackUrl.has_value(); }
    bool playing() const { return m_playing; }
    bool playerLoading() const { return m_playerLoading; }
    bool playerAvailable() const { return m_playerAvailable; }
    qint64 position() const { return m_position; }
    qint64 duration() const { return m_duration; }
    qint64 lastPositionUiMs() const { return m_lastPositionUiMs; }
    bool reviewMode() const { return m_reviewMode; }
    void setReviewMode(bool reviewMode);
    bool spinnerShown() const { return m_reviewMode && m_playerLoading && m_playerAvailable; }
    bool barShown() const { return m_reviewMode && !spinnerShown() && m_playbackUrl.has_value(); }
    QString positionText() const;
    double sliderMaximum() const { return m_duration > 0 ? double(m_duration) : 1.0; }
    double sliderValue() const;
    QString playPauseText() const { return m_playing ? QStringLiteral("Pause") : QStringLiteral("Play"); }
    bool playPauseEnabled() const { return !m_playerLoading; }

    MediaBackend &backend() { return *m_backend; }

public Q_SLOTS:
    // Pauses while `playing`, plays otherwise (the field decides, not a fresh query).
    void togglePlayPause();
    // Seeks to the slider's value, rounded to whole milliseconds; every change seeks.
    void seek(double ms);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> load(std::optional<QString> converted, std::optional<QString> source);
    QCoro::Task<std::optional<QUrl>> lookUp(QString path);
    void onState(bool playing, bool endReached);
    void onDuration(qint64 ms);
    void onPosition(qint64 ms);

    std::unique_ptr<MediaBackend> m_backend;
    Services m_services;
    std::optional<QUrl> m_playbackUrl;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    qint64 m_lastPositionUiMs = 0;
    bool m_playing = false;
    bool m_playerLoading = false;
    bool m_playerAvailable = false;
    bool m_reviewMode = false;
    quint64 m_generation = 0; // bumped by every load and close
};

} // namespace nolv::player
