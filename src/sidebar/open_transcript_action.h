#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace nolv::transcript {
class TranscriptView;
}
namespace nolv::player {
class InlinePlayer;
}

namespace nolv::sidebar {

// The home screen's open action: shows a saved transcription picked in the sidebar, read from
// the view's library, loads its recording into the inline player and follows it. Strictly in
// this order, each step finished before the next:
//  1. the transcription becomes the opened one (from now on only its changes count);
//  2. the inline player is closed;
//  3. a running live session is stopped and saved;
//  4. the screen leaves the live session (no live text, no notes) for review mode and shows
//     the transcription's rows as the library holds them now;
//  5. the view is asked to scroll to the end;
//  6. the transcription is followed in the library;
//  7. the recording is looked up and loaded.
// When another transcription is opened (or a new one begun) during a wait, this one stops
// there. A transcription the library does not hold (deleted meanwhile) is not opened. A
// recording that cannot be played leaves the rows on screen and the player hidden, and says so
// through `notice`.
class OpenTranscriptAction : public QObject
{
    Q_OBJECT
public:
    // What the live session contributes.
    struct Hooks
    {
        // Stops and saves a running live session; done at once when none runs.
        std::function<QCoro::Task<>()> forceStopIfRunning;
        // Leaves the live session for review: not running, no live text, no notes, review mode.
        std::function<void()> enterReview;
    };

    // `view` and `player` must outlive the action.
    OpenTranscriptAction(transcript::TranscriptView &view, player::InlinePlayer &player, Hooks hooks, QObject *parent = nullptr);

    QCoro::Task<> open(QString docId);
    // The same, started from a click: runs on its own, nothing to wait for.
    void start(const QString &docId);

Q_SIGNALS:
    // A transient message for the user.
    void notice(const QString &text);
    // The open action has run to its end (tests, busy indicators).
    void finished(const QString &docId);

private:
    transcript::TranscriptView &m_view;
    player::InlinePlayer &m_player;
    Hooks m_hooks;
};

} // namespace nolv::sidebar
